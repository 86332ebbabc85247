<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it">
<context>
    <name>SettingsDialog</name>
    <message>
        <source>常规设置</source>
        <translation>Impostazioni generali</translation>
    </message>
    <message>
        <source>文件管理</source>
        <translation>Gestione file</translation>
    </message>
    <message>
        <source>设置开机自启动</source>
        <translation>Avvio automatico all'accesso</translation>
    </message>
    <message>
        <source>界面语言</source>
        <translation>Lingua dell'interfaccia</translation>
    </message>
    <message>
        <source>存储位置</source>
        <translation>Posizione di archiviazione</translation>
    </message>
    <message>
        <source>清除缓存</source>
        <translation>Svuota cache</translation>
    </message>
    <message>
        <source>当前版本</source>
        <translation>Versione attuale</translation>
    </message>
    <message>
        <source>前 往</source>
        <translation>Apri</translation>
    </message>
    <message>
        <source>立即清理</source>
        <translation>Svuota ora</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Verifica aggiornamenti</translation>
    </message>
    <message>
        <source>软件设置</source>
        <translation>Impostazioni del programma</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Avviso</translation>
    </message>
    <message>
        <source>存储目录不存在：
%1</source>
        <translation>La cartella di archiviazione non esiste:
%1</translation>
    </message>
    <message>
        <source>修改生效需要重启程序，是否重启?</source>
        <translation>La modifica avrà effetto dopo il riavvio del programma. Riavviare ora?</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>显示</source>
        <translation>Mostra</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Controlla aggiornamenti</translation>
    </message>
    <message>
        <source>重启</source>
        <translation>Riavvia</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Esci</translation>
    </message>
    <message>
        <source>A new version has been detected!</source>
        <translation>È disponibile una nuova versione!</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Versione</translation>
    </message>
    <message>
        <source>Changelog</source>
        <translation>Novità</translation>
    </message>
    <message>
        <source>Update software</source>
        <translation>Aggiorna software</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aggiorna</translation>
    </message>
    <message>
        <source>Don't update</source>
        <translation>Non aggiornare</translation>
    </message>
    <message>
        <source>It is already the latest version now!</source>
        <translation>È già l'ultima versione!</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>The updater could not be started.</source>
        <translation>Impossibile avviare il programma di aggiornamento.</translation>
    </message>
    <message>
        <source>Please check your network connection.</source>
        <translation>Controlla la connessione di rete.</translation>
    </message>
</context>
<context>
    <name>AIMain</name>
    <message>
        <source>Save File</source>
        <translation>Salva file</translation>
    </message>
    <message>
        <source>Changing the file extension will make the file unusable.</source>
        <translation>Modificare l'estensione del file lo renderà inutilizzabile.</translation>
    </message>
    <message>
        <source>The archive could not be saved as %1.</source>
        <translation>Impossibile salvare l'archivio come %1.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Informazioni</translation>
    </message>
    <message>
        <source>The content of the meeting is empty.</source>
        <translation>Il contenuto della riunione è vuoto.</translation>
    </message>
    <message>
        <source>Save the meeting</source>
        <translation>Salva la riunione</translation>
    </message>
    <message>
        <source>Speaker</source>
        <translation>Relatore</translation>
    </message>
    <message>
        <source>The link failed to open. Please try again.</source>
        <translation>Impossibile aprire il link. Riprova.</translation>
    </message>
    <message>
        <source>Zephrin</source>
        <translation>Zephrin</translation>
    </message>
    <message>
        <source>AI Chat</source>
        <translation>Chat IA</translation>
    </message>
    <message>
        <source>No device</source>
        <translation>Nessun dispositivo</translation>
    </message>
    <message>
        <source>请选择录制文件保存目录</source>
        <translation>Scegli la cartella delle registrazioni salvate</translation>
    </message>
</context>
<context>
    <name>DeviceDisconnectWidget</name>
    <message>
        <source>未检测到设备连接</source>
        <translation>Nessun dispositivo rilevato</translation>
    </message>
    <message>
        <source>请确保您的设备已通过蓝牙正确连接</source>
        <translation>Assicurati che il dispositivo sia collegato tramite Bluetooth</translation>
    </message>
    <message>
        <source>蓝牙模式</source>
        <translation>Modalità Bluetooth</translation>
    </message>
    <message>
        <source>1.拨动设备底部蓝牙开关启动设备</source>
        <translation>1. Accendi il dispositivo con l'interruttore Bluetooth sul lato inferiore</translation>
    </message>
    <message>
        <source>2.系统蓝牙选项，选择"Zephrin"</source>
        <translation>2. Nelle impostazioni Bluetooth del sistema, scegli "Zephrin"</translation>
    </message>
</context>
<context>
    <name>SubtitleBar</name>
    <message>
        <source>等待字幕内容...</source>
        <translation>In attesa dei sottotitoli...</translation>
    </message>
</context>
<context>
    <name>TrackCursorWidget</name>
    <message>
        <source>普通话</source>
        <translation>Mandarino</translation>
    </message>
    <message>
        <source>英语</source>
        <translation>Inglese</translation>
    </message>
    <message>
        <source>粤语</source>
        <translation>Cantonese</translation>
    </message>
    <message>
        <source>日语</source>
        <translation>Giapponese</translation>
    </message>
    <message>
        <source>韩语</source>
        <translation>Coreano</translation>
    </message>
    <message>
        <source>法语</source>
        <translation>Francese</translation>
    </message>
    <message>
        <source>西班牙语</source>
        <translation>Spagnolo</translation>
    </message>
    <message>
        <source>德语</source>
        <translation>Tedesco</translation>
    </message>
    <message>
        <source>俄语</source>
        <translation>Russo</translation>
    </message>
    <message>
        <source>意大利语</source>
        <translation>Italiano</translation>
    </message>
    <message>
        <source>葡萄牙语</source>
        <translation>Portoghese</translation>
    </message>
</context>
</TS>

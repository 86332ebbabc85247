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
</TS>

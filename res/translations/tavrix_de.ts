<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>SettingsDialog</name>
    <message>
        <source>常规设置</source>
        <translation>Allgemeine Einstellungen</translation>
    </message>
    <message>
        <source>文件管理</source>
        <translation>Dateiverwaltung</translation>
    </message>
    <message>
        <source>设置开机自启动</source>
        <translation>Beim Anmelden automatisch starten</translation>
    </message>
    <message>
        <source>界面语言</source>
        <translation>Sprache der Oberfläche</translation>
    </message>
    <message>
        <source>存储位置</source>
        <translation>Speicherort</translation>
    </message>
    <message>
        <source>清除缓存</source>
        <translation>Cache leeren</translation>
    </message>
    <message>
        <source>当前版本</source>
        <translation>Aktuelle Version</translation>
    </message>
    <message>
        <source>前 往</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>立即清理</source>
        <translation>Jetzt leeren</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Nach Updates suchen</translation>
    </message>
    <message>
        <source>软件设置</source>
        <translation>Programmeinstellungen</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Hinweis</translation>
    </message>
    <message>
        <source>存储目录不存在：
%1</source>
        <translation>Der Speicherordner existiert nicht:
%1</translation>
    </message>
    <message>
        <source>修改生效需要重启程序，是否重启?</source>
        <translation>Die Änderung wird nach einem Neustart des Programms wirksam. Jetzt neu starten?</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>显示</source>
        <translation>Anzeigen</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Nach Updates suchen</translation>
    </message>
    <message>
        <source>重启</source>
        <translation>Neu starten</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>A new version has been detected!</source>
        <translation>Eine neue Version wurde gefunden!</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Changelog</source>
        <translation>Änderungen</translation>
    </message>
    <message>
        <source>Update software</source>
        <translation>Software aktualisieren</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Don't update</source>
        <translation>Nicht aktualisieren</translation>
    </message>
    <message>
        <source>It is already the latest version now!</source>
        <translation>Dies ist bereits die neueste Version!</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>The updater could not be started.</source>
        <translation>Das Aktualisierungsprogramm konnte nicht gestartet werden.</translation>
    </message>
    <message>
        <source>Please check your network connection.</source>
        <translation>Bitte prüfen Sie Ihre Netzwerkverbindung.</translation>
    </message>
</context>
<context>
    <name>AIMain</name>
    <message>
        <source>Save File</source>
        <translation>Datei speichern</translation>
    </message>
    <message>
        <source>Changing the file extension will make the file unusable.</source>
        <translation>Eine Änderung der Dateiendung macht die Datei unbrauchbar.</translation>
    </message>
    <message>
        <source>The archive could not be saved as %1.</source>
        <translation>Das Archiv konnte nicht als %1 gespeichert werden.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>Information</translation>
    </message>
    <message>
        <source>The content of the meeting is empty.</source>
        <translation>Der Inhalt der Besprechung ist leer.</translation>
    </message>
    <message>
        <source>Save the meeting</source>
        <translation>Besprechung speichern</translation>
    </message>
    <message>
        <source>Speaker</source>
        <translation>Sprecher</translation>
    </message>
    <message>
        <source>The link failed to open. Please try again.</source>
        <translation>Der Link konnte nicht geöffnet werden. Bitte versuchen Sie es erneut.</translation>
    </message>
    <message>
        <source>Zephrin</source>
        <translation>Zephrin</translation>
    </message>
    <message>
        <source>AI Chat</source>
        <translation>KI-Chat</translation>
    </message>
    <message>
        <source>No device</source>
        <translation>Kein Gerät</translation>
    </message>
    <message>
        <source>请选择录制文件保存目录</source>
        <translation>Ordner für gespeicherte Aufnahmen wählen</translation>
    </message>
</context>
<context>
    <name>DeviceDisconnectWidget</name>
    <message>
        <source>未检测到设备连接</source>
        <translation>Kein Gerät erkannt</translation>
    </message>
    <message>
        <source>请确保您的设备已通过蓝牙正确连接</source>
        <translation>Stellen Sie sicher, dass Ihr Gerät über Bluetooth verbunden ist</translation>
    </message>
    <message>
        <source>蓝牙模式</source>
        <translation>Bluetooth-Modus</translation>
    </message>
    <message>
        <source>1.拨动设备底部蓝牙开关启动设备</source>
        <translation>1. Schalten Sie das Gerät mit dem Bluetooth-Schalter an der Unterseite ein</translation>
    </message>
    <message>
        <source>2.系统蓝牙选项，选择"Zephrin"</source>
        <translation>2. Wählen Sie in den Bluetooth-Einstellungen des Systems "Zephrin"</translation>
    </message>
</context>
<context>
    <name>SubtitleBar</name>
    <message>
        <source>等待字幕内容...</source>
        <translation>Warten auf Untertitel...</translation>
    </message>
</context>
<context>
    <name>TrackCursorWidget</name>
    <message>
        <source>普通话</source>
        <translation>Mandarin</translation>
    </message>
    <message>
        <source>英语</source>
        <translation>Englisch</translation>
    </message>
    <message>
        <source>粤语</source>
        <translation>Kantonesisch</translation>
    </message>
    <message>
        <source>日语</source>
        <translation>Japanisch</translation>
    </message>
    <message>
        <source>韩语</source>
        <translation>Koreanisch</translation>
    </message>
    <message>
        <source>法语</source>
        <translation>Französisch</translation>
    </message>
    <message>
        <source>西班牙语</source>
        <translation>Spanisch</translation>
    </message>
    <message>
        <source>德语</source>
        <translation>Deutsch</translation>
    </message>
    <message>
        <source>俄语</source>
        <translation>Russisch</translation>
    </message>
    <message>
        <source>意大利语</source>
        <translation>Italienisch</translation>
    </message>
    <message>
        <source>葡萄牙语</source>
        <translation>Portugiesisch</translation>
    </message>
</context>
</TS>

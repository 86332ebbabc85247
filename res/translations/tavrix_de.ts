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
</TS>

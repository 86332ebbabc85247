<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>SettingsDialog</name>
    <message>
        <source>常规设置</source>
        <translation>General settings</translation>
    </message>
    <message>
        <source>文件管理</source>
        <translation>File management</translation>
    </message>
    <message>
        <source>设置开机自启动</source>
        <translation>Start automatically at login</translation>
    </message>
    <message>
        <source>界面语言</source>
        <translation>Interface language</translation>
    </message>
    <message>
        <source>存储位置</source>
        <translation>Storage location</translation>
    </message>
    <message>
        <source>清除缓存</source>
        <translation>Clear cache</translation>
    </message>
    <message>
        <source>当前版本</source>
        <translation>Current version</translation>
    </message>
    <message>
        <source>前 往</source>
        <translation>Go</translation>
    </message>
    <message>
        <source>立即清理</source>
        <translation>Clean now</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>软件设置</source>
        <translation>Software settings</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
    <message>
        <source>存储目录不存在：
%1</source>
        <translation>The storage folder does not exist:
%1</translation>
    </message>
    <message>
        <source>修改生效需要重启程序，是否重启?</source>
        <translation>The change takes effect after the program restarts. Restart now?</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>显示</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>重启</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>A new version has been detected!</source>
        <translation>A new version has been detected!</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Changelog</source>
        <translation>Changelog</translation>
    </message>
    <message>
        <source>Update software</source>
        <translation>Update software</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>Don't update</source>
        <translation>Don't update</translation>
    </message>
    <message>
        <source>It is already the latest version now!</source>
        <translation>It is already the latest version now!</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>The updater could not be started.</source>
        <translation>The updater could not be started.</translation>
    </message>
    <message>
        <source>Please check your network connection.</source>
        <translation>Please check your network connection.</translation>
    </message>
</context>
</TS>

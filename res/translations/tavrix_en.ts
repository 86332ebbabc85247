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
<context>
    <name>AIMain</name>
    <message>
        <source>Save File</source>
        <translation>Save File</translation>
    </message>
    <message>
        <source>Changing the file extension will make the file unusable.</source>
        <translation>Changing the file extension will make the file unusable.</translation>
    </message>
    <message>
        <source>The archive could not be saved as %1.</source>
        <translation>The archive could not be saved as %1.</translation>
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
        <translation>The content of the meeting is empty.</translation>
    </message>
    <message>
        <source>Save the meeting</source>
        <translation>Save the meeting</translation>
    </message>
    <message>
        <source>Speaker</source>
        <translation>Speaker</translation>
    </message>
    <message>
        <source>The link failed to open. Please try again.</source>
        <translation>The link failed to open. Please try again.</translation>
    </message>
    <message>
        <source>Zephrin</source>
        <translation>Zephrin</translation>
    </message>
    <message>
        <source>AI Chat</source>
        <translation>AI Chat</translation>
    </message>
    <message>
        <source>No device</source>
        <translation>No device</translation>
    </message>
    <message>
        <source>请选择录制文件保存目录</source>
        <translation>Choose the folder for saved recordings</translation>
    </message>
</context>
<context>
    <name>DeviceDisconnectWidget</name>
    <message>
        <source>未检测到设备连接</source>
        <translation>No device detected</translation>
    </message>
    <message>
        <source>请确保您的设备已通过蓝牙正确连接</source>
        <translation>Make sure your device is connected over Bluetooth</translation>
    </message>
    <message>
        <source>蓝牙模式</source>
        <translation>Bluetooth mode</translation>
    </message>
    <message>
        <source>1.拨动设备底部蓝牙开关启动设备</source>
        <translation>1. Turn the device on with the Bluetooth switch on its underside</translation>
    </message>
    <message>
        <source>2.系统蓝牙选项，选择"Zephrin"</source>
        <translation>2. In the system's Bluetooth settings, choose "Zephrin"</translation>
    </message>
</context>
<context>
    <name>SubtitleBar</name>
    <message>
        <source>等待字幕内容...</source>
        <translation>Waiting for subtitles...</translation>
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
        <translation>English</translation>
    </message>
    <message>
        <source>粤语</source>
        <translation>Cantonese</translation>
    </message>
    <message>
        <source>日语</source>
        <translation>Japanese</translation>
    </message>
    <message>
        <source>韩语</source>
        <translation>Korean</translation>
    </message>
    <message>
        <source>法语</source>
        <translation>French</translation>
    </message>
    <message>
        <source>西班牙语</source>
        <translation>Spanish</translation>
    </message>
    <message>
        <source>德语</source>
        <translation>German</translation>
    </message>
    <message>
        <source>俄语</source>
        <translation>Russian</translation>
    </message>
    <message>
        <source>意大利语</source>
        <translation>Italian</translation>
    </message>
    <message>
        <source>葡萄牙语</source>
        <translation>Portuguese</translation>
    </message>
</context>
</TS>

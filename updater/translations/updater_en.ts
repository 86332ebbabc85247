<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Downloader</name>
    <message>
        <source>Update software</source>
        <translation>Update software</translation>
    </message>
    <message>
        <source>下载进度</source>
        <translation>Download progress</translation>
    </message>
    <message>
        <source>剩余时间: 0 minutes</source>
        <translation>Time remaining: 0 minutes</translation>
    </message>
    <message>
        <source>下载文件:</source>
        <translation>Download file:</translation>
    </message>
    <message>
        <source>Start update</source>
        <translation>Start update</translation>
    </message>
    <message>
        <source>Cancel update</source>
        <translation>Cancel update</translation>
    </message>
    <message>
        <source>The software update failed. Please check the network</source>
        <translation>The software update failed. Please check the network</translation>
    </message>
    <message>
        <source>The software update failed. Please try again.</source>
        <translation>The software update failed. Please try again.</translation>
    </message>
    <message>
        <source>Another software update is already running. Please wait until it has finished.</source>
        <translation>Another software update is already running. Please wait until it has finished.</translation>
    </message>
    <message>
        <source>A total of </source>
        <translation>A total of </translation>
    </message>
    <message>
        <source> tasks</source>
        <translation> tasks</translation>
    </message>
    <message>
        <source>Currently is the </source>
        <translation>Currently is the </translation>
    </message>
    <message>
        <source> task</source>
        <translation> task</translation>
    </message>
    <message>
        <source>Download file: </source>
        <translation>Download file: </translation>
    </message>
    <message>
        <source>Current download progress</source>
        <translation>Current download progress</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 bytes</translation>
    </message>
    <message>
        <source>%1 KB</source>
        <translation>%1 KB</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation>%1 MB</translation>
    </message>
    <message>
        <source>Are you sure you want to cancel the software update?</source>
        <translation>Are you sure you want to cancel the software update?</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Update software</source>
        <translation>Update software</translation>
    </message>
    <message>
        <source>The software update was successful. You can now reopen it.</source>
        <translation>The software update was successful. You can now reopen it.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
</TS>

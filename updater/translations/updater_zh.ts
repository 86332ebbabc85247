<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Downloader</name>
    <message>
        <source>Update software</source>
        <translation>软件更新</translation>
    </message>
    <message>
        <source>下载进度</source>
        <translation>下载进度</translation>
    </message>
    <message>
        <source>剩余时间: 0 minutes</source>
        <translation>剩余时间: 0 分钟</translation>
    </message>
    <message>
        <source>下载文件:</source>
        <translation>下载文件:</translation>
    </message>
    <message>
        <source>Start update</source>
        <translation>开始更新</translation>
    </message>
    <message>
        <source>Cancel update</source>
        <translation>取消更新</translation>
    </message>
    <message>
        <source>The software update failed. Please check the network</source>
        <translation>软件更新失败，请检查网络</translation>
    </message>
    <message>
        <source>The software update failed. Please try again.</source>
        <translation>软件更新失败，请重试。</translation>
    </message>
    <message>
        <source>Another software update is already running. Please wait until it has finished.</source>
        <translation>另一个软件更新正在进行，请等待其完成。</translation>
    </message>
    <message>
        <source>A total of </source>
        <translation>共 </translation>
    </message>
    <message>
        <source> tasks</source>
        <translation> 个任务</translation>
    </message>
    <message>
        <source>Currently is the </source>
        <translation>当前是第 </translation>
    </message>
    <message>
        <source> task</source>
        <translation> 个任务</translation>
    </message>
    <message>
        <source>Download file: </source>
        <translation>下载文件: </translation>
    </message>
    <message>
        <source>Current download progress</source>
        <translation>当前下载进度</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 字节</translation>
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
        <translation>确定要取消软件更新吗？</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Update software</source>
        <translation>软件更新</translation>
    </message>
    <message>
        <source>The software update was successful. You can now reopen it.</source>
        <translation>软件更新成功，现在可以重新打开软件。</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>确定</translation>
    </message>
</context>
</TS>

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fil_PH">
<context>
    <name>Downloader</name>
    <message>
        <source>Update software</source>
        <translation>I-update ang software</translation>
    </message>
    <message>
        <source>下载进度</source>
        <translation>Progreso ng pag-download</translation>
    </message>
    <message>
        <source>剩余时间: 0 minutes</source>
        <translation>Natitirang oras: 0 minuto</translation>
    </message>
    <message>
        <source>下载文件:</source>
        <translation>File na dina-download:</translation>
    </message>
    <message>
        <source>Start update</source>
        <translation>Simulan ang update</translation>
    </message>
    <message>
        <source>Cancel update</source>
        <translation>Kanselahin ang update</translation>
    </message>
    <message>
        <source>The software update failed. Please check the network</source>
        <translation>Nabigo ang pag-update ng software. Pakisuri ang network</translation>
    </message>
    <message>
        <source>The software update failed. Please try again.</source>
        <translation>Nabigo ang pag-update ng software. Pakisubukang muli.</translation>
    </message>
    <message>
        <source>Another software update is already running. Please wait until it has finished.</source>
        <translation>May isa pang update ng software na tumatakbo na. Pakihintay hanggang matapos ito.</translation>
    </message>
    <message>
        <source>A total of </source>
        <translation>Kabuuang </translation>
    </message>
    <message>
        <source> tasks</source>
        <translation> gawain</translation>
    </message>
    <message>
        <source>Currently is the </source>
        <translation>Kasalukuyang gawain: ika-</translation>
    </message>
    <message>
        <source> task</source>
        <translation> </translation>
    </message>
    <message>
        <source>Download file: </source>
        <translation>Dina-download na file: </translation>
    </message>
    <message>
        <source>Current download progress</source>
        <translation>Kasalukuyang progreso ng pag-download</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 byte</translation>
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
        <translation>Sigurado ka bang gusto mong kanselahin ang pag-update ng software?</translation>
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
        <translation>I-update ang software</translation>
    </message>
    <message>
        <source>The software update was successful. You can now reopen it.</source>
        <translation>Matagumpay ang pag-update ng software. Maaari mo na itong buksan muli.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
</TS>

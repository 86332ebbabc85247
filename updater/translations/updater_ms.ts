<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ms_MY">
<context>
    <name>Downloader</name>
    <message>
        <source>Update software</source>
        <translation>Kemas kini perisian</translation>
    </message>
    <message>
        <source>下载进度</source>
        <translation>Kemajuan muat turun</translation>
    </message>
    <message>
        <source>剩余时间: 0 minutes</source>
        <translation>Masa berbaki: 0 minit</translation>
    </message>
    <message>
        <source>下载文件:</source>
        <translation>Fail muat turun:</translation>
    </message>
    <message>
        <source>Start update</source>
        <translation>Mula kemas kini</translation>
    </message>
    <message>
        <source>Cancel update</source>
        <translation>Batal kemas kini</translation>
    </message>
    <message>
        <source>The software update failed. Please check the network</source>
        <translation>Kemas kini perisian gagal. Sila semak rangkaian</translation>
    </message>
    <message>
        <source>The software update failed. Please try again.</source>
        <translation>Kemas kini perisian gagal. Sila cuba lagi.</translation>
    </message>
    <message>
        <source>Another software update is already running. Please wait until it has finished.</source>
        <translation>Satu lagi kemas kini perisian sedang berjalan. Sila tunggu sehingga ia selesai.</translation>
    </message>
    <message>
        <source>A total of </source>
        <translation>Sejumlah </translation>
    </message>
    <message>
        <source> tasks</source>
        <translation> tugas</translation>
    </message>
    <message>
        <source>Currently is the </source>
        <translation>Kini tugas ke-</translation>
    </message>
    <message>
        <source> task</source>
        <translation> </translation>
    </message>
    <message>
        <source>Download file: </source>
        <translation>Memuat turun fail: </translation>
    </message>
    <message>
        <source>Current download progress</source>
        <translation>Kemajuan muat turun semasa</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 bait</translation>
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
        <translation>Adakah anda pasti mahu membatalkan kemas kini perisian?</translation>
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
        <translation>Kemas kini perisian</translation>
    </message>
    <message>
        <source>The software update was successful. You can now reopen it.</source>
        <translation>Kemas kini perisian berjaya. Anda boleh membukanya semula sekarang.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
</TS>

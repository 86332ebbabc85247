<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="id_ID">
<context>
    <name>Downloader</name>
    <message>
        <source>Update software</source>
        <translation>Perbarui perangkat lunak</translation>
    </message>
    <message>
        <source>下载进度</source>
        <translation>Kemajuan unduhan</translation>
    </message>
    <message>
        <source>剩余时间: 0 minutes</source>
        <translation>Sisa waktu: 0 menit</translation>
    </message>
    <message>
        <source>下载文件:</source>
        <translation>File unduhan:</translation>
    </message>
    <message>
        <source>Start update</source>
        <translation>Mulai pembaruan</translation>
    </message>
    <message>
        <source>Cancel update</source>
        <translation>Batalkan pembaruan</translation>
    </message>
    <message>
        <source>The software update failed. Please check the network</source>
        <translation>Pembaruan perangkat lunak gagal. Periksa jaringan</translation>
    </message>
    <message>
        <source>The software update failed. Please try again.</source>
        <translation>Pembaruan perangkat lunak gagal. Silakan coba lagi.</translation>
    </message>
    <message>
        <source>Another software update is already running. Please wait until it has finished.</source>
        <translation>Pembaruan perangkat lunak lain sedang berjalan. Harap tunggu hingga selesai.</translation>
    </message>
    <message>
        <source>A total of </source>
        <translation>Total </translation>
    </message>
    <message>
        <source> tasks</source>
        <translation> tugas</translation>
    </message>
    <message>
        <source>Currently is the </source>
        <translation>Saat ini tugas ke-</translation>
    </message>
    <message>
        <source> task</source>
        <translation> </translation>
    </message>
    <message>
        <source>Download file: </source>
        <translation>Mengunduh file: </translation>
    </message>
    <message>
        <source>Current download progress</source>
        <translation>Kemajuan unduhan saat ini</translation>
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
        <translation>Yakin ingin membatalkan pembaruan perangkat lunak?</translation>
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
        <translation>Perbarui perangkat lunak</translation>
    </message>
    <message>
        <source>The software update was successful. You can now reopen it.</source>
        <translation>Pembaruan perangkat lunak berhasil. Sekarang Anda dapat membukanya kembali.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
</TS>

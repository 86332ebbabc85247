<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="tr_TR">
<context>
    <name>Downloader</name>
    <message>
        <source>Update software</source>
        <translation>Yazılım güncelleme</translation>
    </message>
    <message>
        <source>下载进度</source>
        <translation>İndirme durumu</translation>
    </message>
    <message>
        <source>剩余时间: 0 minutes</source>
        <translation>Kalan süre: 0 dakika</translation>
    </message>
    <message>
        <source>下载文件:</source>
        <translation>İndirilen dosya:</translation>
    </message>
    <message>
        <source>Start update</source>
        <translation>Güncellemeyi başlat</translation>
    </message>
    <message>
        <source>Cancel update</source>
        <translation>Güncellemeyi iptal et</translation>
    </message>
    <message>
        <source>The software update failed. Please check the network</source>
        <translation>Yazılım güncellemesi başarısız oldu. Lütfen ağı kontrol edin</translation>
    </message>
    <message>
        <source>The software update failed. Please try again.</source>
        <translation>Yazılım güncellemesi başarısız oldu. Lütfen tekrar deneyin.</translation>
    </message>
    <message>
        <source>Another software update is already running. Please wait until it has finished.</source>
        <translation>Başka bir yazılım güncellemesi zaten çalışıyor. Lütfen bitmesini bekleyin.</translation>
    </message>
    <message>
        <source>A total of </source>
        <translation>Toplam </translation>
    </message>
    <message>
        <source> tasks</source>
        <translation> görev</translation>
    </message>
    <message>
        <source>Currently is the </source>
        <translation>Şu an </translation>
    </message>
    <message>
        <source> task</source>
        <translation>. görev</translation>
    </message>
    <message>
        <source>Download file: </source>
        <translation>İndirilen dosya: </translation>
    </message>
    <message>
        <source>Current download progress</source>
        <translation>Geçerli indirme durumu</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 bayt</translation>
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
        <translation>Yazılım güncellemesini iptal etmek istediğinizden emin misiniz?</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Tamam</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Update software</source>
        <translation>Yazılım güncelleme</translation>
    </message>
    <message>
        <source>The software update was successful. You can now reopen it.</source>
        <translation>Yazılım başarıyla güncellendi. Şimdi yeniden açabilirsiniz.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Tamam</translation>
    </message>
</context>
</TS>

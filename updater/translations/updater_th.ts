<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="th_TH">
<context>
    <name>Downloader</name>
    <message>
        <source>Update software</source>
        <translation>อัปเดตซอฟต์แวร์</translation>
    </message>
    <message>
        <source>下载进度</source>
        <translation>ความคืบหน้าการดาวน์โหลด</translation>
    </message>
    <message>
        <source>剩余时间: 0 minutes</source>
        <translation>เวลาที่เหลือ: 0 นาที</translation>
    </message>
    <message>
        <source>下载文件:</source>
        <translation>ไฟล์ที่ดาวน์โหลด:</translation>
    </message>
    <message>
        <source>Start update</source>
        <translation>เริ่มอัปเดต</translation>
    </message>
    <message>
        <source>Cancel update</source>
        <translation>ยกเลิกการอัปเดต</translation>
    </message>
    <message>
        <source>The software update failed. Please check the network</source>
        <translation>อัปเดตซอฟต์แวร์ไม่สำเร็จ โปรดตรวจสอบเครือข่าย</translation>
    </message>
    <message>
        <source>The software update failed. Please try again.</source>
        <translation>อัปเดตซอฟต์แวร์ไม่สำเร็จ โปรดลองอีกครั้ง</translation>
    </message>
    <message>
        <source>Another software update is already running. Please wait until it has finished.</source>
        <translation>มีการอัปเดตซอฟต์แวร์อื่นกำลังทำงานอยู่ โปรดรอจนกว่าจะเสร็จสิ้น</translation>
    </message>
    <message>
        <source>A total of </source>
        <translation>ทั้งหมด </translation>
    </message>
    <message>
        <source> tasks</source>
        <translation> งาน</translation>
    </message>
    <message>
        <source>Currently is the </source>
        <translation>ขณะนี้เป็นงานที่ </translation>
    </message>
    <message>
        <source> task</source>
        <translation> </translation>
    </message>
    <message>
        <source>Download file: </source>
        <translation>ไฟล์ที่ดาวน์โหลด: </translation>
    </message>
    <message>
        <source>Current download progress</source>
        <translation>ความคืบหน้าการดาวน์โหลดปัจจุบัน</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 ไบต์</translation>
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
        <translation>คุณแน่ใจหรือไม่ว่าต้องการยกเลิกการอัปเดตซอฟต์แวร์</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ตกลง</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Update software</source>
        <translation>อัปเดตซอฟต์แวร์</translation>
    </message>
    <message>
        <source>The software update was successful. You can now reopen it.</source>
        <translation>อัปเดตซอฟต์แวร์สำเร็จแล้ว คุณสามารถเปิดใหม่ได้แล้ว</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ตกลง</translation>
    </message>
</context>
</TS>

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="vi_VN">
<context>
    <name>Downloader</name>
    <message>
        <source>Update software</source>
        <translation>Cập nhật phần mềm</translation>
    </message>
    <message>
        <source>下载进度</source>
        <translation>Tiến độ tải xuống</translation>
    </message>
    <message>
        <source>剩余时间: 0 minutes</source>
        <translation>Thời gian còn lại: 0 phút</translation>
    </message>
    <message>
        <source>下载文件:</source>
        <translation>Tệp tải xuống:</translation>
    </message>
    <message>
        <source>Start update</source>
        <translation>Bắt đầu cập nhật</translation>
    </message>
    <message>
        <source>Cancel update</source>
        <translation>Hủy cập nhật</translation>
    </message>
    <message>
        <source>The software update failed. Please check the network</source>
        <translation>Cập nhật phần mềm thất bại. Vui lòng kiểm tra mạng</translation>
    </message>
    <message>
        <source>The software update failed. Please try again.</source>
        <translation>Cập nhật phần mềm thất bại. Vui lòng thử lại.</translation>
    </message>
    <message>
        <source>Another software update is already running. Please wait until it has finished.</source>
        <translation>Một bản cập nhật phần mềm khác đang chạy. Vui lòng đợi cho đến khi hoàn tất.</translation>
    </message>
    <message>
        <source>A total of </source>
        <translation>Tổng cộng </translation>
    </message>
    <message>
        <source> tasks</source>
        <translation> tác vụ</translation>
    </message>
    <message>
        <source>Currently is the </source>
        <translation>Hiện tại là tác vụ thứ </translation>
    </message>
    <message>
        <source> task</source>
        <translation> </translation>
    </message>
    <message>
        <source>Download file: </source>
        <translation>Tệp tải xuống: </translation>
    </message>
    <message>
        <source>Current download progress</source>
        <translation>Tiến độ tải xuống hiện tại</translation>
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
        <translation>Bạn có chắc muốn hủy cập nhật phần mềm không?</translation>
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
        <translation>Cập nhật phần mềm</translation>
    </message>
    <message>
        <source>The software update was successful. You can now reopen it.</source>
        <translation>Cập nhật phần mềm thành công. Bây giờ bạn có thể mở lại.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
</TS>

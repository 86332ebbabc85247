<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ar">
<context>
    <name>SettingsDialog</name>
    <message>
        <source>常规设置</source>
        <translation>الإعدادات العامة</translation>
    </message>
    <message>
        <source>文件管理</source>
        <translation>إدارة الملفات</translation>
    </message>
    <message>
        <source>设置开机自启动</source>
        <translation>التشغيل التلقائي عند تسجيل الدخول</translation>
    </message>
    <message>
        <source>界面语言</source>
        <translation>لغة الواجهة</translation>
    </message>
    <message>
        <source>存储位置</source>
        <translation>موقع التخزين</translation>
    </message>
    <message>
        <source>清除缓存</source>
        <translation>مسح ذاكرة التخزين المؤقت</translation>
    </message>
    <message>
        <source>当前版本</source>
        <translation>الإصدار الحالي</translation>
    </message>
    <message>
        <source>前 往</source>
        <translation>فتح</translation>
    </message>
    <message>
        <source>立即清理</source>
        <translation>مسح الآن</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>التحقق من وجود تحديثات</translation>
    </message>
    <message>
        <source>软件设置</source>
        <translation>إعدادات البرنامج</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>تنبيه</translation>
    </message>
    <message>
        <source>存储目录不存在：
%1</source>
        <translation>مجلد التخزين غير موجود:
%1</translation>
    </message>
    <message>
        <source>修改生效需要重启程序，是否重启?</source>
        <translation>يسري التغيير بعد إعادة تشغيل البرنامج. هل تريد إعادة التشغيل الآن؟</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>显示</source>
        <translation>إظهار</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>التحقق من التحديثات</translation>
    </message>
    <message>
        <source>重启</source>
        <translation>إعادة التشغيل</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>خروج</translation>
    </message>
    <message>
        <source>A new version has been detected!</source>
        <translation>تم اكتشاف إصدار جديد!</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>الإصدار</translation>
    </message>
    <message>
        <source>Changelog</source>
        <translation>سجل التغييرات</translation>
    </message>
    <message>
        <source>Update software</source>
        <translation>تحديث البرنامج</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>تحديث</translation>
    </message>
    <message>
        <source>Don't update</source>
        <translation>عدم التحديث</translation>
    </message>
    <message>
        <source>It is already the latest version now!</source>
        <translation>هذا هو أحدث إصدار بالفعل!</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>موافق</translation>
    </message>
    <message>
        <source>The updater could not be started.</source>
        <translation>تعذر تشغيل برنامج التحديث.</translation>
    </message>
    <message>
        <source>Please check your network connection.</source>
        <translation>يرجى التحقق من اتصال الشبكة.</translation>
    </message>
</context>
<context>
    <name>AIMain</name>
    <message>
        <source>Save File</source>
        <translation>حفظ الملف</translation>
    </message>
    <message>
        <source>Changing the file extension will make the file unusable.</source>
        <translation>تغيير امتداد الملف سيجعله غير قابل للاستخدام.</translation>
    </message>
    <message>
        <source>The archive could not be saved as %1.</source>
        <translation>تعذر حفظ الأرشيف باسم %1.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>موافق</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>معلومات</translation>
    </message>
    <message>
        <source>The content of the meeting is empty.</source>
        <translation>محتوى الاجتماع فارغ.</translation>
    </message>
    <message>
        <source>Save the meeting</source>
        <translation>حفظ الاجتماع</translation>
    </message>
    <message>
        <source>Speaker</source>
        <translation>المتحدث</translation>
    </message>
    <message>
        <source>The link failed to open. Please try again.</source>
        <translation>تعذر فتح الرابط. يرجى المحاولة مرة أخرى.</translation>
    </message>
    <message>
        <source>Zephrin</source>
        <translation>Zephrin</translation>
    </message>
    <message>
        <source>AI Chat</source>
        <translation>دردشة الذكاء الاصطناعي</translation>
    </message>
    <message>
        <source>No device</source>
        <translation>لا يوجد جهاز</translation>
    </message>
    <message>
        <source>请选择录制文件保存目录</source>
        <translation>اختر مجلد حفظ التسجيلات</translation>
    </message>
</context>
<context>
    <name>DeviceDisconnectWidget</name>
    <message>
        <source>未检测到设备连接</source>
        <translation>لم يتم اكتشاف أي جهاز متصل</translation>
    </message>
    <message>
        <source>请确保您的设备已通过蓝牙正确连接</source>
        <translation>تأكد من أن جهازك متصل عبر البلوتوث بشكل صحيح</translation>
    </message>
    <message>
        <source>蓝牙模式</source>
        <translation>وضع البلوتوث</translation>
    </message>
    <message>
        <source>1.拨动设备底部蓝牙开关启动设备</source>
        <translation>1. شغّل الجهاز بمفتاح البلوتوث الموجود في أسفله</translation>
    </message>
    <message>
        <source>2.系统蓝牙选项，选择"Zephrin"</source>
        <translation>2. في إعدادات البلوتوث في النظام، اختر "Zephrin"</translation>
    </message>
</context>
<context>
    <name>SubtitleBar</name>
    <message>
        <source>等待字幕内容...</source>
        <translation>في انتظار الترجمة المصاحبة...</translation>
    </message>
</context>
<context>
    <name>TrackCursorWidget</name>
    <message>
        <source>普通话</source>
        <translation>الماندرين</translation>
    </message>
    <message>
        <source>英语</source>
        <translation>الإنجليزية</translation>
    </message>
    <message>
        <source>粤语</source>
        <translation>الكانتونية</translation>
    </message>
    <message>
        <source>日语</source>
        <translation>اليابانية</translation>
    </message>
    <message>
        <source>韩语</source>
        <translation>الكورية</translation>
    </message>
    <message>
        <source>法语</source>
        <translation>الفرنسية</translation>
    </message>
    <message>
        <source>西班牙语</source>
        <translation>الإسبانية</translation>
    </message>
    <message>
        <source>德语</source>
        <translation>الألمانية</translation>
    </message>
    <message>
        <source>俄语</source>
        <translation>الروسية</translation>
    </message>
    <message>
        <source>意大利语</source>
        <translation>الإيطالية</translation>
    </message>
    <message>
        <source>葡萄牙语</source>
        <translation>البرتغالية</translation>
    </message>
</context>
</TS>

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
</TS>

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
</TS>

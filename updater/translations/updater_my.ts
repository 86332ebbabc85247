<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="my_MM">
<context>
    <name>Downloader</name>
    <message>
        <source>Update software</source>
        <translation>ဆော့ဖ်ဝဲ အပ်ဒိတ်</translation>
    </message>
    <message>
        <source>下载进度</source>
        <translation>ဒေါင်းလုဒ် တိုးတက်မှု</translation>
    </message>
    <message>
        <source>剩余时间: 0 minutes</source>
        <translation>ကျန်ချိန်: 0 မိနစ်</translation>
    </message>
    <message>
        <source>下载文件:</source>
        <translation>ဒေါင်းလုဒ်ဖိုင်:</translation>
    </message>
    <message>
        <source>Start update</source>
        <translation>အပ်ဒိတ် စတင်ရန်</translation>
    </message>
    <message>
        <source>Cancel update</source>
        <translation>အပ်ဒိတ် ပယ်ဖျက်ရန်</translation>
    </message>
    <message>
        <source>The software update failed. Please check the network</source>
        <translation>ဆော့ဖ်ဝဲ အပ်ဒိတ် မအောင်မြင်ပါ။ ကွန်ရက်ကို စစ်ဆေးပါ</translation>
    </message>
    <message>
        <source>The software update failed. Please try again.</source>
        <translation>ဆော့ဖ်ဝဲ အပ်ဒိတ် မအောင်မြင်ပါ။ ထပ်ကြိုးစားပါ။</translation>
    </message>
    <message>
        <source>Another software update is already running. Please wait until it has finished.</source>
        <translation>အခြားဆော့ဖ်ဝဲ အပ်ဒိတ်တစ်ခု လုပ်ဆောင်နေပါသည်။ ပြီးဆုံးသည်အထိ စောင့်ပါ။</translation>
    </message>
    <message>
        <source>A total of </source>
        <translation>စုစုပေါင်း </translation>
    </message>
    <message>
        <source> tasks</source>
        <translation> လုပ်ငန်း</translation>
    </message>
    <message>
        <source>Currently is the </source>
        <translation>လက်ရှိ လုပ်ငန်း </translation>
    </message>
    <message>
        <source> task</source>
        <translation> </translation>
    </message>
    <message>
        <source>Download file: </source>
        <translation>ဒေါင်းလုဒ်ဖိုင်: </translation>
    </message>
    <message>
        <source>Current download progress</source>
        <translation>လက်ရှိ ဒေါင်းလုဒ် တိုးတက်မှု</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 ဘိုက်</translation>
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
        <translation>ဆော့ဖ်ဝဲ အပ်ဒိတ်ကို ပယ်ဖျက်မှာ သေချာပါသလား။</translation>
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
        <translation>ဆော့ဖ်ဝဲ အပ်ဒိတ်</translation>
    </message>
    <message>
        <source>The software update was successful. You can now reopen it.</source>
        <translation>ဆော့ဖ်ဝဲ အပ်ဒိတ် အောင်မြင်ပါပြီ။ ယခု ပြန်ဖွင့်နိုင်ပါပြီ။</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
</TS>

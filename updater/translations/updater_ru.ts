<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru_RU">
<context>
    <name>Downloader</name>
    <message>
        <source>Update software</source>
        <translation>Обновление программы</translation>
    </message>
    <message>
        <source>下载进度</source>
        <translation>Ход загрузки</translation>
    </message>
    <message>
        <source>剩余时间: 0 minutes</source>
        <translation>Осталось: 0 минут</translation>
    </message>
    <message>
        <source>下载文件:</source>
        <translation>Загружаемый файл:</translation>
    </message>
    <message>
        <source>Start update</source>
        <translation>Начать обновление</translation>
    </message>
    <message>
        <source>Cancel update</source>
        <translation>Отменить обновление</translation>
    </message>
    <message>
        <source>The software update failed. Please check the network</source>
        <translation>Не удалось обновить программу. Проверьте сеть</translation>
    </message>
    <message>
        <source>The software update failed. Please try again.</source>
        <translation>Не удалось обновить программу. Попробуйте ещё раз.</translation>
    </message>
    <message>
        <source>Another software update is already running. Please wait until it has finished.</source>
        <translation>Уже выполняется другое обновление программы. Дождитесь его завершения.</translation>
    </message>
    <message>
        <source>A total of </source>
        <translation>Всего </translation>
    </message>
    <message>
        <source> tasks</source>
        <translation> задач(и)</translation>
    </message>
    <message>
        <source>Currently is the </source>
        <translation>Выполняется </translation>
    </message>
    <message>
        <source> task</source>
        <translation>-я задача</translation>
    </message>
    <message>
        <source>Download file: </source>
        <translation>Загружаемый файл: </translation>
    </message>
    <message>
        <source>Current download progress</source>
        <translation>Ход текущей загрузки</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 байт</translation>
    </message>
    <message>
        <source>%1 KB</source>
        <translation>%1 КБ</translation>
    </message>
    <message>
        <source>%1 MB</source>
        <translation>%1 МБ</translation>
    </message>
    <message>
        <source>Are you sure you want to cancel the software update?</source>
        <translation>Отменить обновление программы?</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Update software</source>
        <translation>Обновление программы</translation>
    </message>
    <message>
        <source>The software update was successful. You can now reopen it.</source>
        <translation>Программа успешно обновлена. Теперь её можно открыть снова.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>ОК</translation>
    </message>
</context>
</TS>

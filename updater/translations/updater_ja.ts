<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja_JP">
<context>
    <name>Downloader</name>
    <message>
        <source>Update software</source>
        <translation>ソフトウェアの更新</translation>
    </message>
    <message>
        <source>下载进度</source>
        <translation>ダウンロードの進行状況</translation>
    </message>
    <message>
        <source>剩余时间: 0 minutes</source>
        <translation>残り時間: 0 分</translation>
    </message>
    <message>
        <source>下载文件:</source>
        <translation>ダウンロードファイル:</translation>
    </message>
    <message>
        <source>Start update</source>
        <translation>更新を開始</translation>
    </message>
    <message>
        <source>Cancel update</source>
        <translation>更新をキャンセル</translation>
    </message>
    <message>
        <source>The software update failed. Please check the network</source>
        <translation>ソフトウェアの更新に失敗しました。ネットワークを確認してください</translation>
    </message>
    <message>
        <source>The software update failed. Please try again.</source>
        <translation>ソフトウェアの更新に失敗しました。もう一度お試しください。</translation>
    </message>
    <message>
        <source>Another software update is already running. Please wait until it has finished.</source>
        <translation>別のソフトウェア更新が実行中です。終了するまでお待ちください。</translation>
    </message>
    <message>
        <source>A total of </source>
        <translation>合計 </translation>
    </message>
    <message>
        <source> tasks</source>
        <translation> 件のタスク</translation>
    </message>
    <message>
        <source>Currently is the </source>
        <translation>現在 </translation>
    </message>
    <message>
        <source> task</source>
        <translation> 件目</translation>
    </message>
    <message>
        <source>Download file: </source>
        <translation>ダウンロードファイル: </translation>
    </message>
    <message>
        <source>Current download progress</source>
        <translation>現在のダウンロードの進行状況</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 バイト</translation>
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
        <translation>ソフトウェアの更新をキャンセルしますか？</translation>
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
        <translation>ソフトウェアの更新</translation>
    </message>
    <message>
        <source>The software update was successful. You can now reopen it.</source>
        <translation>ソフトウェアの更新に成功しました。もう一度開いてください。</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
</context>
</TS>

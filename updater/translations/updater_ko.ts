<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko_KR">
<context>
    <name>Downloader</name>
    <message>
        <source>Update software</source>
        <translation>소프트웨어 업데이트</translation>
    </message>
    <message>
        <source>下载进度</source>
        <translation>다운로드 진행률</translation>
    </message>
    <message>
        <source>剩余时间: 0 minutes</source>
        <translation>남은 시간: 0분</translation>
    </message>
    <message>
        <source>下载文件:</source>
        <translation>다운로드 파일:</translation>
    </message>
    <message>
        <source>Start update</source>
        <translation>업데이트 시작</translation>
    </message>
    <message>
        <source>Cancel update</source>
        <translation>업데이트 취소</translation>
    </message>
    <message>
        <source>The software update failed. Please check the network</source>
        <translation>소프트웨어 업데이트에 실패했습니다. 네트워크를 확인하세요</translation>
    </message>
    <message>
        <source>The software update failed. Please try again.</source>
        <translation>소프트웨어 업데이트에 실패했습니다. 다시 시도하세요.</translation>
    </message>
    <message>
        <source>Another software update is already running. Please wait until it has finished.</source>
        <translation>다른 소프트웨어 업데이트가 이미 실행 중입니다. 끝날 때까지 기다려 주십시오.</translation>
    </message>
    <message>
        <source>A total of </source>
        <translation>총 </translation>
    </message>
    <message>
        <source> tasks</source>
        <translation>개 작업</translation>
    </message>
    <message>
        <source>Currently is the </source>
        <translation>현재 </translation>
    </message>
    <message>
        <source> task</source>
        <translation>번째 작업</translation>
    </message>
    <message>
        <source>Download file: </source>
        <translation>다운로드 파일: </translation>
    </message>
    <message>
        <source>Current download progress</source>
        <translation>현재 다운로드 진행률</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <translation>%1 바이트</translation>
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
        <translation>소프트웨어 업데이트를 취소하시겠습니까?</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>확인</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Update software</source>
        <translation>소프트웨어 업데이트</translation>
    </message>
    <message>
        <source>The software update was successful. You can now reopen it.</source>
        <translation>소프트웨어 업데이트에 성공했습니다. 이제 다시 열 수 있습니다.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>확인</translation>
    </message>
</context>
</TS>

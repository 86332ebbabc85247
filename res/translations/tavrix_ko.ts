<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ko">
<context>
    <name>SettingsDialog</name>
    <message>
        <source>常规设置</source>
        <translation>일반 설정</translation>
    </message>
    <message>
        <source>文件管理</source>
        <translation>파일 관리</translation>
    </message>
    <message>
        <source>设置开机自启动</source>
        <translation>로그인 시 자동 시작</translation>
    </message>
    <message>
        <source>界面语言</source>
        <translation>인터페이스 언어</translation>
    </message>
    <message>
        <source>存储位置</source>
        <translation>저장 위치</translation>
    </message>
    <message>
        <source>清除缓存</source>
        <translation>캐시 지우기</translation>
    </message>
    <message>
        <source>当前版本</source>
        <translation>현재 버전</translation>
    </message>
    <message>
        <source>前 往</source>
        <translation>열기</translation>
    </message>
    <message>
        <source>立即清理</source>
        <translation>지금 정리</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>업데이트 확인</translation>
    </message>
    <message>
        <source>软件设置</source>
        <translation>소프트웨어 설정</translation>
    </message>
    <message>
        <source>提示</source>
        <translation>알림</translation>
    </message>
    <message>
        <source>存储目录不存在：
%1</source>
        <translation>저장 폴더가 없습니다:
%1</translation>
    </message>
    <message>
        <source>修改生效需要重启程序，是否重启?</source>
        <translation>변경 사항을 적용하려면 프로그램을 다시 시작해야 합니다. 다시 시작할까요?</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>显示</source>
        <translation>표시</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>업데이트 확인</translation>
    </message>
    <message>
        <source>重启</source>
        <translation>다시 시작</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>종료</translation>
    </message>
    <message>
        <source>A new version has been detected!</source>
        <translation>새 버전이 감지되었습니다!</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>버전</translation>
    </message>
    <message>
        <source>Changelog</source>
        <translation>변경 사항</translation>
    </message>
    <message>
        <source>Update software</source>
        <translation>소프트웨어 업데이트</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>업데이트</translation>
    </message>
    <message>
        <source>Don't update</source>
        <translation>업데이트 안 함</translation>
    </message>
    <message>
        <source>It is already the latest version now!</source>
        <translation>이미 최신 버전입니다!</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>The updater could not be started.</source>
        <translation>업데이트 프로그램을 시작할 수 없습니다.</translation>
    </message>
    <message>
        <source>Please check your network connection.</source>
        <translation>네트워크 연결을 확인하세요.</translation>
    </message>
</context>
<context>
    <name>AIMain</name>
    <message>
        <source>Save File</source>
        <translation>파일 저장</translation>
    </message>
    <message>
        <source>Changing the file extension will make the file unusable.</source>
        <translation>파일 확장자를 변경하면 파일을 사용할 수 없게 됩니다.</translation>
    </message>
    <message>
        <source>The archive could not be saved as %1.</source>
        <translation>아카이브를 %1(으)로 저장할 수 없습니다.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>확인</translation>
    </message>
    <message>
        <source>Information</source>
        <translation>정보</translation>
    </message>
    <message>
        <source>The content of the meeting is empty.</source>
        <translation>회의 내용이 비어 있습니다.</translation>
    </message>
    <message>
        <source>Save the meeting</source>
        <translation>회의 저장</translation>
    </message>
    <message>
        <source>Speaker</source>
        <translation>화자</translation>
    </message>
    <message>
        <source>The link failed to open. Please try again.</source>
        <translation>링크를 열지 못했습니다. 다시 시도해 주세요.</translation>
    </message>
    <message>
        <source>Zephrin</source>
        <translation>Zephrin</translation>
    </message>
    <message>
        <source>AI Chat</source>
        <translation>AI 채팅</translation>
    </message>
    <message>
        <source>No device</source>
        <translation>장치 없음</translation>
    </message>
    <message>
        <source>请选择录制文件保存目录</source>
        <translation>녹음 파일을 저장할 폴더를 선택하세요</translation>
    </message>
</context>
<context>
    <name>DeviceDisconnectWidget</name>
    <message>
        <source>未检测到设备连接</source>
        <translation>장치 연결이 감지되지 않았습니다</translation>
    </message>
    <message>
        <source>请确保您的设备已通过蓝牙正确连接</source>
        <translation>장치가 블루투스로 올바르게 연결되어 있는지 확인하세요</translation>
    </message>
    <message>
        <source>蓝牙模式</source>
        <translation>블루투스 모드</translation>
    </message>
    <message>
        <source>1.拨动设备底部蓝牙开关启动设备</source>
        <translation>1. 장치 밑면의 블루투스 스위치를 켜서 장치를 시작하세요</translation>
    </message>
    <message>
        <source>2.系统蓝牙选项，选择"Zephrin"</source>
        <translation>2. 시스템 블루투스 설정에서 "Zephrin"을(를) 선택하세요</translation>
    </message>
</context>
<context>
    <name>SubtitleBar</name>
    <message>
        <source>等待字幕内容...</source>
        <translation>자막을 기다리는 중...</translation>
    </message>
</context>
<context>
    <name>TrackCursorWidget</name>
    <message>
        <source>普通话</source>
        <translation>중국어(표준어)</translation>
    </message>
    <message>
        <source>英语</source>
        <translation>영어</translation>
    </message>
    <message>
        <source>粤语</source>
        <translation>광둥어</translation>
    </message>
    <message>
        <source>日语</source>
        <translation>일본어</translation>
    </message>
    <message>
        <source>韩语</source>
        <translation>한국어</translation>
    </message>
    <message>
        <source>法语</source>
        <translation>프랑스어</translation>
    </message>
    <message>
        <source>西班牙语</source>
        <translation>스페인어</translation>
    </message>
    <message>
        <source>德语</source>
        <translation>독일어</translation>
    </message>
    <message>
        <source>俄语</source>
        <translation>러시아어</translation>
    </message>
    <message>
        <source>意大利语</source>
        <translation>이탈리아어</translation>
    </message>
    <message>
        <source>葡萄牙语</source>
        <translation>포르투갈어</translation>
    </message>
</context>
</TS>

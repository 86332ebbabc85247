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
</TS>

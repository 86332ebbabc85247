// The hub while its login session leaves the screen and comes back, with a simulated logind on
// a private system bus and stand-ins for the mouse's transport, the keyboard and the clock:
// what is under way ends (a recording kept, a voice input dropped), events on their way when
// the session leaves go nowhere, the other session's presses are not followed, nothing is
// written to the mouse meanwhile, and back at the screen the mouse is asked for its state and
// used at once.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "kits/platform/session_activity.h"
#include "speech/realtime_asr_i.h"
#include "speech/voice_record_manager.h"
#include "tests/fakes/logind/simulated_logind.h"
#include "tests/fakes/sbc_encoder/sbc_encoder.h"
#include "tests/fakes/system_bus/private_system_bus.h"
#include "tests/fixtures/files_named.h"
#include "tests/shell/hub_rig.h"

namespace {

using fixtures::filesNamed;

const QString kSession = QStringLiteral("c7");
constexpr int kVoiceDown = 4;

QByteArray keyPacket(uint8_t key) {
    QByteArray packet(16, '\0');
    packet[0] = 0x0A;
    packet[5] = static_cast<char>(key);
    return packet;
}
const QByteArray kVoiceKeyPressed = keyPacket(0x21);
const QByteArray kRecordKey = keyPacket(0x42);

QList<QByteArray> audioPayloads(int count) {
    SbcEncoder encoder;
    return encoder.encodePayloads(QVector<int16_t>(count * 80, 1000));
}

QJsonObject finalResult(const QString& text) {
    return QJsonObject{{"errCode", "0"}, {"result", text}};
}

}  // namespace

class TestMainWindowSession : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void recordingIsEndedAndKept();
    void voiceInputEndsWithoutText_data();
    void voiceInputEndsWithoutText();
    void eventsOnTheirWayGoNowhere_data();
    void eventsOnTheirWayGoNowhere();
    void theOtherSessionsPressesAreNotFollowed();
    void backAtTheScreenTheMouseIsAskedAndUsed();

  private:
    std::unique_ptr<HubRig> linkedHub();
    bool leave();
    bool comeBack();

    QTemporaryDir home_;
    QTemporaryDir records_;
    PrivateSystemBus bus_;
    SimulatedLogind logind_;
    std::unique_ptr<HubRig> rig_;
};

void TestMainWindowSession::initTestCase() {
    QVERIFY(home_.isValid() && records_.isValid());
    useTemporaryHome(home_.path());
    for (const char* key :
         {Endpoints::kSpeechAuthHost, Endpoints::kSpeechFileHost, Endpoints::kSpeechStreamHost}) {
        Endpoints::instance().set(QString::fromLatin1(key), QStringLiteral("127.0.0.1:9"));
    }
    QLoggingCategory::setFilterRules("*.info=false\n*.warning=false");
    QString error;
    QVERIFY2(bus_.start(&error), qPrintable(error));
    QVERIFY2(logind_.start(bus_.address(), &error), qPrintable(error));
    QVERIFY(!logind_.addSession(kSession, true).isEmpty());
    QVERIFY(logind_.mapProcess(QCoreApplication::applicationPid(), kSession));
}

void TestMainWindowSession::init() {
    rig_.reset();
    AppSettings& s = AppSettings::instance();
    s.setInt(s.voice_mode, 2);
    QVERIFY(logind_.setActive(kSession, true));
}

// A hub at the screen with a voice-capable mouse linked and a record folder.
std::unique_ptr<HubRig> TestMainWindowSession::linkedHub() {
    auto rig = std::make_unique<HubRig>();
    SessionActivity* session = rig->hub->sessionActivity();
    if (!QTest::qWaitFor([session] { return session->isActive(); }, 10000) || !rig->linkBle(5)) {
        return nullptr;
    }
    emit rig->factory->web->SendWriteRecordSavePath(records_.path());
    return rig;
}

bool TestMainWindowSession::leave() {
    SessionActivity* session = rig_->hub->sessionActivity();
    return logind_.setActive(kSession, false) &&
           QTest::qWaitFor([session] { return !session->isActive(); }, 10000);
}

bool TestMainWindowSession::comeBack() {
    SessionActivity* session = rig_->hub->sessionActivity();
    return logind_.setActive(kSession, true, true) &&
           QTest::qWaitFor([session] { return session->isActive(); }, 10000);
}

// What was recorded until the session left is a record, ended as the mouse's own end would.
void TestMainWindowSession::recordingIsEndedAndKept() {
    rig_ = linkedHub();
    QVERIFY(rig_);
    MainWindow* hub = rig_->hub.get();
    VoiceRecordManager* recorder = hub->findChild<VoiceRecordManager*>();
    FakeTransport* mouse = rig_->factory->ble;
    mouse->pushData(kRecordKey);
    QTRY_VERIFY(hub->isRecording());
    for (const QByteArray& payload : audioPayloads(10)) {
        mouse->pushData(payload);
    }
    QTRY_COMPARE(rig_->factory->manager->getAudioType(), 1);
    QTest::qWait(200);

    QVERIFY(leave());
    QVERIFY(!hub->isRecording());
    // The late stop that gives the live transcript its last words.
    QCOMPARE(rig_->factory->fire(3000), 1);
    QTRY_VERIFY_WITH_TIMEOUT(recorder->currentTask() == nullptr, 10000);
    const QStringList pcms = filesNamed(records_.path(), "*.pcm");
    QCOMPARE(pcms.size(), 1);
    QCOMPARE(QFileInfo(pcms.first()).size(), qint64(10 * 160));
    QTRY_VERIFY_WITH_TIMEOUT(
        QFileInfo::exists(QFileInfo(pcms.first()).absolutePath() + "/reply.json"), 10000);

    // Away, the record key starts nothing.
    mouse->pushData(kRecordKey);
    for (const QByteArray& payload : audioPayloads(5)) {
        mouse->pushData(payload);
    }
    QTest::qWait(300);
    QVERIFY(!hub->isRecording());
    QCOMPARE(recorder->currentTask(), nullptr);
    QCOMPARE(filesNamed(records_.path(), "*.pcm").size(), 1);
}

// The text of a voice input would land where nobody looks: the recogniser stops at once and a
// result still on its way is neither typed nor handed to the AI page.
void TestMainWindowSession::voiceInputEndsWithoutText_data() {
    QTest::addColumn<bool>("aiMode");
    QTest::newRow("typing") << false;
    QTest::newRow("AI") << true;
}

void TestMainWindowSession::voiceInputEndsWithoutText() {
    QFETCH(bool, aiMode);
    AppSettings& s = AppSettings::instance();
    s.setInt(s.voice_mode, aiMode ? 1 : 2);
    rig_ = linkedHub();
    QVERIFY(rig_);
    MainWindow* hub = rig_->hub.get();
    QStringList handedOver;
    connect(hub, &MainWindow::SendAIResSignal,
            [&](const std::string& text) { handedOver << QString::fromStdString(text); });
    RealtimeAsrI* asr = hub->typingAsr();
    rig_->factory->ble->pushData(kVoiceKeyPressed);
    QTRY_VERIFY(asr->isRunning());
    hub->onInputTypingResult(finalResult("said at the screen"));

    QVERIFY(leave());
    QVERIFY(!asr->isRunning());
    QVERIFY(!asr->isSending());
    hub->onInputTypingResult(finalResult("late words"));
    rig_->factory->fire(1000);
    rig_->factory->fire(3000);
    QCOMPARE(handedOver, QStringList());
    QCOMPARE(rig_->factory->typed, aiMode ? QStringList() : QStringList{"said at the screen"});
}

// Logind's signal is made to arrive while an event of the mouse is on its way: the GUI thread
// is held until both are queued, the signal first.
void TestMainWindowSession::eventsOnTheirWayGoNowhere_data() {
    QTest::addColumn<bool>("audio");
    // The processor read the key press before it heard that the session left.
    QTest::newRow("key press read, not yet forwarded") << false;
    // The device facade forwarded audio, queued to the hub.
    QTest::newRow("audio forwarded, not yet run") << true;
}

void TestMainWindowSession::eventsOnTheirWayGoNowhere() {
    QFETCH(bool, audio);
    rig_ = linkedHub();
    QVERIFY(rig_);
    MainWindow* hub = rig_->hub.get();
    RealtimeAsrI* asr = hub->typingAsr();
    FakeTransport* mouse = rig_->factory->ble;
    const QByteArray payload = audioPayloads(1).first();
    if (audio) {
        mouse->pushData(kVoiceKeyPressed);
        QTRY_VERIFY(asr->isRunning());
        mouse->pushData(payload);
        QTRY_COMPARE(asr->bufferedBytes(), 160);
    }

    QVERIFY(logind_.setActive(kSession, false));
    QThread::msleep(300);
    if (audio) {
        emit rig_->factory->manager->sendAudioData(kVoiceDown, payload);
    } else {
        mouse->pushData(kVoiceKeyPressed);
        QThread::msleep(300);
    }
    SessionActivity* session = hub->sessionActivity();
    QTRY_VERIFY(!session->isActive());
    QTest::qWait(200);
    QVERIFY(!asr->isRunning());
    QCOMPARE(asr->bufferedBytes(), 0);
}

// While away, another user's recording starts on the shared mouse; back at the screen, our
// user's press starts a recording of ours (the processor did not follow the other one).
void TestMainWindowSession::theOtherSessionsPressesAreNotFollowed() {
    rig_ = linkedHub();
    QVERIFY(rig_);
    MainWindow* hub = rig_->hub.get();
    FakeTransport* mouse = rig_->factory->ble;
    QVERIFY(leave());
    mouse->pushData(kRecordKey);
    for (const QByteArray& payload : audioPayloads(5)) {
        mouse->pushData(payload);
    }
    QTest::qWait(300);
    QVERIFY(!hub->isRecording());

    QVERIFY(comeBack());
    mouse->pushData(kRecordKey);
    QTRY_VERIFY(hub->isRecording());
}

// Away, nothing is written to the mouse; back, it is asked for its status at once (the other
// session's program may have changed it), the pages hear of it and a key press works.
void TestMainWindowSession::backAtTheScreenTheMouseIsAskedAndUsed() {
    rig_ = linkedHub();
    QVERIFY(rig_);
    MainWindow* hub = rig_->hub.get();
    FakeTransport* mouse = rig_->factory->ble;
    QVERIFY(leave());
    QTest::qWait(200);
    const int written = mouse->writes().size();
    emit rig_->factory->web->SendWriteDPIRequest(1600);
    hub->onSendWriteData2Mouse(0xA0, 0, 0);
    QTest::qWait(200);
    QCOMPARE(mouse->writes().size(), written);

    QSignalSpy pushed(hub, &MainWindow::SendUpdateInfoSignal);
    QVERIFY(comeBack());
    const QByteArray statusQuery("\x0A\x04\xA0\x00\x00", 5);
    QCOMPARE(mouse->writes().mid(written), QList<QByteArray>{statusQuery});
    QVERIFY(!pushed.isEmpty());
    QVERIFY(pushed.first().at(0).toString().contains("\"connected\":true"));

    rig_->factory->ble->pushData(kVoiceKeyPressed);
    QTRY_VERIFY(hub->typingAsr()->isRunning());
    hub->onInputTypingResult(finalResult("back again"));
    QCOMPARE(rig_->factory->typed, QStringList{"back again"});
}

QTEST_MAIN(TestMainWindowSession)
#include "test_mainwindow_session.moc"

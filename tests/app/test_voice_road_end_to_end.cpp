// The voice road for real: the simulated mouse (private system bus, simulated bluetoothd) holds
// the voice key and streams a phrase as SBC; the hub's real device stack, decoder and typing
// recogniser carry it to the speech fake, whose scripted result is typed by X key events into
// the focused window of this test. The cloud fake hands out the speech account for the serial
// number. Only the reachability probe, the mode window (fixed port) and the browser views of the
// web window are stand-ins.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "core/app_settings.h"
#include "device/device_manager.h"
#include "shell/mainwindow.h"
#include "tests/fakes/cloud_server/fake_cloud_server.h"
#include "tests/fakes/speech_server/fake_speech_server.h"
#include "tests/fixtures/end_to_end_environment.h"
#include "tests/fixtures/hub_ready.h"
#include "tests/fixtures/linked_mouse.h"
#include "tests/fixtures/loopback_cloud.h"
#include "tests/fixtures/loopback_hub_factory.h"
#include "tests/fixtures/speech_account.h"
#include "tests/fixtures/speech_like_audio.h"
#include "tests/fixtures/typing_target.h"
#include "web/aimain.h"

namespace {

const QString kMouse = QStringLiteral("AA:BB:CC:DD:EE:01");
const QString kPassPhrase = QStringLiteral("end-to-end pass phrase");
const QString kPhrase = QStringLiteral("Hello from the mouse, Grüße 世界!");

}  // namespace

class TestVoiceRoadEndToEnd : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void heldKeyTypesWhatTheServiceHeard();
    void aiModeHandsTheTextToTheWebWindow();
    void exitInTheMiddleOfASession();

  private:
    bool hubReady();

    QTemporaryDir home_;
    fixtures::LinkedMouse mouse_{kMouse};
    std::unique_ptr<FakeCloudServer> cloud_;
    std::unique_ptr<FakeSpeechServer> speech_;
    std::unique_ptr<TypingTarget> target_;
    std::unique_ptr<MainWindow> hub_;
    QString pcmPath_;
};

void TestVoiceRoadEndToEnd::initTestCase() {
    QVERIFY(home_.isValid());
    fixtures::useEndToEndEnvironment(home_);

    QString error;
    QVERIFY2(mouse_.link(&error), qPrintable(error));

    pcmPath_ = home_.filePath("phrase.pcm");
    QFile pcm(pcmPath_);
    QVERIFY(pcm.open(QIODevice::WriteOnly));
    pcm.write(fixtures::speechLikePcm(1500));
    pcm.close();

    target_ = std::make_unique<TypingTarget>();
}

void TestVoiceRoadEndToEnd::cleanupTestCase() {
    mouse_.stopStatusReports();
    target_.reset();
}

void TestVoiceRoadEndToEnd::init() {
    cloud_ = std::make_unique<FakeCloudServer>(kPassPhrase);
    speech_ = std::make_unique<FakeSpeechServer>();
    QVERIFY(fixtures::startWithSpeechAccount(*cloud_, *speech_, "e2e", "user-e2e"));
    // Partial results while the audio flows are shown only; the final one is typed.
    speech_->setResults({R"({"errCode":"3","result":"Hel"})"}, 5);
    speech_->setEndResult(kPhrase);
    fixtures::useLoopbackCloud(*cloud_, kPassPhrase);
    AppSettings& s = AppSettings::instance();
    s.setInt(s.voice_mode, 2);
    target_->clear();
}

void TestVoiceRoadEndToEnd::cleanup() {
    if (hub_) {
        hub_->ExitApp();
        hub_.reset();
    }
    speech_.reset();
    cloud_.reset();
}

// Builds the hub and waits until the mouse is linked and the speech account has a token.
bool TestVoiceRoadEndToEnd::hubReady() {
    hub_ = std::make_unique<MainWindow>(std::make_unique<LoopbackHubFactory>());
    hub_->hide();
    const bool ready = fixtures::waitForLinkAndToken(hub_.get(), 30000);
    // The web window raises itself once 3137 ms after the start: let it, then type elsewhere.
    QTest::qWait(3300);
    return ready;
}

void TestVoiceRoadEndToEnd::heldKeyTypesWhatTheServiceHeard() {
    QVERIFY(hubReady());
    target_->focus();

    const QList<QByteArray> payloads = SimulatedMouse::audioPayloadsFromPcm(pcmPath_);
    QCOMPARE(payloads.size(), 300);
    QVERIFY(mouse_.pressVoiceKey(kMouse));
    QCOMPARE(mouse_.playInRealTime(payloads), payloads.size());
    QVERIFY(mouse_.releaseVoiceKey(kMouse));

    QTRY_COMPARE_WITH_TIMEOUT(target_->text(), kPhrase, 30000);
    QCOMPARE(speech_->sessionCount(), 1);
    const FakeSpeechServer::StreamSession session = speech_->sessions().at(0);
    QCOMPARE(session.url.query(), QStringLiteral("lanid=0"));
    QCOMPARE(session.bytes(), qint64(payloads.size()) * 160);
    QCOMPARE(session.texts, QStringList{"end"});
    // Three seconds after the key-up the recogniser closes its stream.
    QTRY_VERIFY_WITH_TIMEOUT(!speech_->sessions().at(0).open, 10000);
    QCOMPARE(speech_->sessions().at(0).closeCode, 1000);
    QCOMPARE(target_->text(), kPhrase);
}

// In AI mode the text is collected, not typed, and one second after the key-up handed to the
// web window, which comes to the front.
void TestVoiceRoadEndToEnd::aiModeHandsTheTextToTheWebWindow() {
    AppSettings& s = AppSettings::instance();
    s.setInt(s.voice_mode, 1);
    QVERIFY(hubReady());
    target_->focus();
    QStringList handedOver;
    connect(hub_.get(), &MainWindow::SendAIResSignal,
            [&](const std::string& text) { handedOver << QString::fromStdString(text); });

    const QList<QByteArray> payloads = SimulatedMouse::audioPayloadsFromPcm(pcmPath_);
    QVERIFY(mouse_.pressVoiceKey(kMouse));
    QCOMPARE(mouse_.playInRealTime(payloads), payloads.size());
    QVERIFY(mouse_.releaseVoiceKey(kMouse));

    QTRY_COMPARE_WITH_TIMEOUT(handedOver, QStringList{kPhrase}, 30000);
    QTRY_VERIFY(qobject_cast<AIMain*>(QApplication::activeWindow()) != nullptr);
    QCOMPARE(target_->text(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(!speech_->sessions().at(0).open, 10000);
    s.setInt(s.voice_mode, 2);
}

void TestVoiceRoadEndToEnd::exitInTheMiddleOfASession() {
    QVERIFY(hubReady());
    const QList<QByteArray> payloads = SimulatedMouse::audioPayloadsFromPcm(pcmPath_);
    QVERIFY(mouse_.pressVoiceKey(kMouse));
    QCOMPARE(mouse_.playInRealTime(payloads.mid(0, 250)), 250);
    QTRY_VERIFY_WITH_TIMEOUT(speech_->sessionCount() == 1 && speech_->sessions().at(0).bytes() > 0,
                             20000);
    // More audio is on its way while the program leaves.
    mouse_.playAudio(kMouse, payloads.mid(150, 50), 0);
    hub_->ExitApp();
    QVERIFY(MainWindow::deviceManager() != nullptr);
    QCOMPARE(MainWindow::deviceManager()->connectMgr(), nullptr);
    hub_.reset();
    QCOMPARE(MainWindow::deviceManager(), nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(!speech_->sessions().at(0).open, 10000);
    QCOMPARE(target_->text(), QString());
}

QTEST_MAIN(TestVoiceRoadEndToEnd)
#include "test_voice_road_end_to_end.moc"

// The program at the screen or not, for real: the simulated mouse and a simulated logind on one
// private system bus, the hub's real device stack, recognisers, recordings and cloud client
// against the speech and cloud fakes. While the program's login session is not at the screen, a
// voice input and a recording on the mouse type nothing, send no audio to the speech service,
// save and upload nothing; back at the screen the next press types exactly what was said. A
// session away from the start attaches nothing to the mouse; without logind the program acts as
// it always did. Only the keyboard (it records what it is given), the reachability probe and the
// web window's views are stand-ins.
#include <QTemporaryDir>
#include <QtTest>

#include "core/app_settings.h"
#include "device/device_manager.h"
#include "kits/platform/session_activity.h"
#include "shell/mainwindow.h"
#include "tests/fakes/cloud_server/fake_cloud_server.h"
#include "tests/fakes/logind/simulated_logind.h"
#include "tests/fakes/speech_server/fake_speech_server.h"
#include "tests/fixtures/end_to_end_environment.h"
#include "tests/fixtures/files_named.h"
#include "tests/fixtures/hub_ready.h"
#include "tests/fixtures/linked_mouse.h"
#include "tests/fixtures/loopback_cloud.h"
#include "tests/fixtures/loopback_hub_factory.h"
#include "tests/fixtures/speech_account.h"
#include "tests/fixtures/speech_like_audio.h"

namespace {

using fixtures::filesNamed;

const QString kMouse = QStringLiteral("AA:BB:CC:DD:EE:03");
const QString kPassPhrase = QStringLiteral("session pass phrase");
const QString kPhrase = QStringLiteral("Only at the screen, Grüße 世界!");
const QString kSession = QStringLiteral("c1");
constexpr int kLong = 30000;

// The real hub's parts, with a keyboard that records what it is given.
class RecordingKeyboardFactory : public LoopbackHubFactory {
  public:
    void typeText(const QString& text) override { typed->append(text); }
    std::shared_ptr<QStringList> typed = std::make_shared<QStringList>();
};

}  // namespace

class TestSessionAtScreen : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void awayNothingHappensBackEverythingWorks_data();
    void awayNothingHappensBackEverythingWorks();
    void awayFromTheStartNothingIsAttached();
    // Last: it takes logind off the bus.
    void withoutLogindAsAlways();

  private:
    bool startHub();
    void speak() { mouse_.speak(speech_payloads_); }
    void record() { mouse_.record(record_payloads_); }
    SessionActivity* session() const { return hub_->sessionActivity(); }

    QTemporaryDir home_;
    fixtures::LinkedMouse mouse_{kMouse};
    SimulatedLogind logind_;
    QList<QByteArray> speech_payloads_;
    QList<QByteArray> record_payloads_;
    std::unique_ptr<FakeCloudServer> cloud_;
    std::unique_ptr<FakeSpeechServer> speech_;
    std::unique_ptr<QTemporaryDir> records_;
    std::shared_ptr<QStringList> typed_;
    std::unique_ptr<MainWindow> hub_;
};

void TestSessionAtScreen::initTestCase() {
    QVERIFY(home_.isValid());
    fixtures::useEndToEndEnvironment(home_);
    QString error;
    QVERIFY2(mouse_.link(&error), qPrintable(error));
    QVERIFY2(logind_.start(mouse_.busAddress(), &error), qPrintable(error));
    QVERIFY(!logind_.addSession(kSession, true).isEmpty());
    QVERIFY(logind_.mapProcess(QCoreApplication::applicationPid(), kSession));
    speech_payloads_ = fixtures::speechLikePayloads(home_.filePath("speech.pcm"), 1500);
    record_payloads_ = fixtures::speechLikePayloads(home_.filePath("speech.pcm"), 2000);
    QVERIFY(!speech_payloads_.isEmpty() && !record_payloads_.isEmpty());
}

void TestSessionAtScreen::cleanupTestCase() {
    mouse_.stopStatusReports();
}

void TestSessionAtScreen::init() {
    cloud_ = std::make_unique<FakeCloudServer>(kPassPhrase);
    speech_ = std::make_unique<FakeSpeechServer>();
    QVERIFY(fixtures::startWithSpeechAccount(*cloud_, *speech_, "s", "user-s"));
    speech_->setResults({R"({"errCode":"3","result":"Only"})"}, 5);
    speech_->setEndResult(kPhrase);
    fixtures::useLoopbackCloud(*cloud_, kPassPhrase);
    records_ = std::make_unique<QTemporaryDir>();
    QVERIFY(records_->isValid());
    mouse_.clearCalls(mouse_.characteristicPath(kMouse, SimulatedMouse::kNotifyHandle));
}

void TestSessionAtScreen::cleanup() {
    hub_.reset();
    speech_.reset();
    cloud_.reset();
    records_.reset();
}

// Builds the hub with the record folder set; the session decides the rest.
bool TestSessionAtScreen::startHub() {
    auto factory = std::make_unique<RecordingKeyboardFactory>();
    RecordingKeyboardFactory* f = factory.get();
    typed_ = f->typed;
    hub_ = std::make_unique<MainWindow>(std::move(factory));
    hub_->hide();
    AppSettings& s = AppSettings::instance();
    s.setInt(s.voice_mode, 2);
    f->useRecordFolder(records_->path());
    return true;
}

static bool linkedWithToken(MainWindow* hub) {
    return fixtures::voiceMouseLinked() && fixtures::hasSpeechToken(hub);
}

void TestSessionAtScreen::awayNothingHappensBackEverythingWorks_data() {
    QTest::addColumn<bool>("invalidated");
    QTest::newRow("logind sends the new value") << false;
    QTest::newRow("logind names the value as changed") << true;
}

void TestSessionAtScreen::awayNothingHappensBackEverythingWorks() {
    QFETCH(bool, invalidated);
    QVERIFY(logind_.setActive(kSession, true));
    QVERIFY(startHub());
    QVERIFY(QTest::qWaitFor([this] { return linkedWithToken(hub_.get()); }, kLong));
    QVERIFY(session()->state() == SessionActivity::State::Active);

    QVERIFY(logind_.setActive(kSession, false, invalidated));
    QTRY_VERIFY(!session()->isActive());
    // The mouse is still linked (another session's program may use the link) and still sends.
    QVERIFY(MainWindow::deviceManager()->isBleConnected());
    speak();
    record();
    QTest::qWait(5000);
    QCOMPARE(*typed_, QStringList());
    QCOMPARE(speech_->sessionCount(), 0);
    QCOMPARE(filesNamed(records_->path(), "*.pcm"), QStringList());
    QCOMPARE(cloud_->count(FakeCloudServer::kUploadPath), 0);
    QCOMPARE(cloud_->count(FakeCloudServer::kAddRecordPath), 0);

    QVERIFY(logind_.setActive(kSession, true, invalidated));
    QTRY_VERIFY(session()->isActive());
    speak();
    QTRY_COMPARE_WITH_TIMEOUT(*typed_, QStringList{kPhrase}, kLong);
    QCOMPARE(speech_->sessionCount(), 1);
    QCOMPARE(speech_->sessions().at(0).bytes(), qint64(speech_payloads_.size()) * 160);

    // And a recording of the session at the screen is saved and uploaded, once.
    record();
    QTRY_COMPARE_WITH_TIMEOUT(cloud_->count(FakeCloudServer::kAddRecordPath), 1, kLong);
    QCOMPARE(filesNamed(records_->path(), "*.pcm").size(), 1);
    QCOMPARE(cloud_->count(FakeCloudServer::kUploadPath), 1);
    QCOMPARE(*typed_, QStringList{kPhrase});
}

void TestSessionAtScreen::awayFromTheStartNothingIsAttached() {
    QVERIFY(logind_.setActive(kSession, false));
    QVERIFY(startHub());
    QTRY_COMPARE(session()->state(), SessionActivity::State::Inactive);
    QTest::qWait(4000);
    const QString notifyPath = mouse_.characteristicPath(kMouse, SimulatedMouse::kNotifyHandle);
    QCOMPARE(mouse_.callCount(notifyPath, QStringLiteral("StartNotify")), 0);
    QVERIFY(!mouse_.isNotifying(kMouse, SimulatedMouse::kNotifyHandle));
    QVERIFY(!MainWindow::deviceManager()->isBleConnected());

    QElapsedTimer clock;
    clock.start();
    QVERIFY(logind_.setActive(kSession, true));
    QTRY_VERIFY_WITH_TIMEOUT(MainWindow::deviceManager()->isBleConnected(), 10000);
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(QTest::qWaitFor([this] { return linkedWithToken(hub_.get()); }, kLong));
    speak();
    QTRY_COMPARE_WITH_TIMEOUT(*typed_, QStringList{kPhrase}, kLong);
}

void TestSessionAtScreen::withoutLogindAsAlways() {
    logind_.stop();
    QVERIFY(startHub());
    QTRY_COMPARE(session()->state(), SessionActivity::State::NoLogind);
    QVERIFY(QTest::qWaitFor([this] { return linkedWithToken(hub_.get()); }, kLong));
    speak();
    QTRY_COMPARE_WITH_TIMEOUT(*typed_, QStringList{kPhrase}, kLong);
    record();
    QTRY_COMPARE_WITH_TIMEOUT(cloud_->count(FakeCloudServer::kAddRecordPath), 1, kLong);
    QCOMPARE(filesNamed(records_->path(), "*.pcm").size(), 1);
}

QTEST_MAIN(TestSessionAtScreen)
#include "test_session_at_screen.moc"

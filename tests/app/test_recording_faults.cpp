// Faults during a recording made by the simulated mouse through the real hub, its device stack,
// recognisers and cloud client, against the loopback cloud and speech service: whatever fails,
// the record stays on disk with what was known and is listed by the index, and the catch-up that
// follows gives it its transcript and summary with a single cloud record. A cloud fault at the
// save that ends is caught up by the hub's own retries, and a record request whose reply is lost
// leads to one more, never beside it. Also the catch-up of a session the program did not live
// to end, after a start online or offline, without the local pages installed.
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <functional>

#include "cloud/network_request.h"
#include "core/app_settings.h"
#include "core/record_reply.h"
#include "shell/mainwindow.h"
#include "speech/korvana_asr_manager.h"
#include "speech/korvana_file_asr.h"
#include "speech/record_list_manager.h"
#include "speech/voice_record_manager.h"
#include "tests/fakes/cloud_server/fake_cloud_server.h"
#include "tests/fakes/speech_server/fake_speech_server.h"
#include "tests/fakes/web_views/fake_page_view.h"
#include "tests/fixtures/end_to_end_environment.h"
#include "tests/fixtures/files_named.h"
#include "tests/fixtures/hub_ready.h"
#include "tests/fixtures/linked_mouse.h"
#include "tests/fixtures/loopback_cloud.h"
#include "tests/fixtures/loopback_hub_factory.h"
#include "tests/fixtures/speech_account.h"
#include "web/aimain.h"

namespace {

using fixtures::filesNamed;

const QString kMouse = QStringLiteral("AA:BB:CC:DD:EE:02");
const QString kPassPhrase = QStringLiteral("fault matrix pass phrase");
constexpr int kLong = 30000;

// Two seconds of a tone at 16 kHz as the mouse's SBC payloads.
QList<QByteArray> tonePayloads(const QString& dir) {
    const QString path = dir + "/tone.pcm";
    QFile pcm(path);
    pcm.open(QIODevice::WriteOnly);
    for (int i = 0; i < 32000; ++i) {
        const auto s = static_cast<qint16>((i % 40 < 20) ? 6000 : -6000);
        pcm.putChar(static_cast<char>(s & 0xff));
        pcm.putChar(static_cast<char>((s >> 8) & 0xff));
    }
    pcm.close();
    return SimulatedMouse::audioPayloadsFromPcm(path);
}

}  // namespace

class TestRecordingFaults : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    // First: the faults end each hub with ExitApp, whose quit makes every later local event
    // loop of this thread return at once (no application loop runs to reset it), and the
    // catch-up uploads from this thread.
    void catchUpAfterStart_data();
    void catchUpAfterStart();
    void cloudFaultAtSave_data();
    void cloudFaultAtSave();
    void faults_data();
    void faults();

  private:
    // One recording of two seconds on the simulated mouse, from key-down to its save.
    void record(MainWindow* hub, const QString& scratch, const std::function<void()>& atKeyUp);
    // The cloud and speech fakes as the faults and the catch-up use them.
    struct Services {
        explicit Services(const QString& passPhrase) : cloud(passPhrase) {}
        FakeCloudServer cloud;
        FakeSpeechServer speech;
        FakeCloudServer::Reply config;
    };
    bool startServices(Services* services);

    QTemporaryDir home_;
    fixtures::LinkedMouse mouse_{kMouse};
};

void TestRecordingFaults::initTestCase() {
    QVERIFY(home_.isValid());
    fixtures::useEndToEndEnvironment(home_);
    CloudTimings timings;
    timings.retryLaterMs = 50;
    MouseNetworkRequest::setTimings(timings);

    QString error;
    QVERIFY2(mouse_.link(&error), qPrintable(error));
}

void TestRecordingFaults::cleanupTestCase() {
    mouse_.stopStatusReports();
}

void TestRecordingFaults::record(MainWindow* hub, const QString& scratch,
                                 const std::function<void()>& atKeyUp) {
    const QList<QByteArray> payloads = tonePayloads(scratch);
    QVERIFY(mouse_.pressRecordKey(kMouse));
    QTRY_VERIFY_WITH_TIMEOUT(hub->isRecording(), 10000);
    mouse_.playInRealTime(payloads);
    if (atKeyUp) {
        atKeyUp();
    }
    QVERIFY(mouse_.pressRecordKey(kMouse));
    QTRY_VERIFY_WITH_TIMEOUT(!hub->isRecording(), kLong);
}

bool TestRecordingFaults::startServices(Services* services) {
    FakeCloudServer& cloud = services->cloud;
    FakeSpeechServer& speech = services->speech;
    if (!fixtures::startWithSpeechAccount(cloud, speech, "f", QString(), &services->config)) {
        return false;
    }
    speech.setResults({R"({"errCode":"0","result":"live words"})"}, 20);
    speech.setTranscript(QString(), 1, "{\"text\":\"file words\"}\n");
    fixtures::useLoopbackCloud(cloud, kPassPhrase);
    return true;
}

void TestRecordingFaults::faults_data() {
    QTest::addColumn<QString>("fault");
    QTest::newRow("cloud down") << "cloud";
    QTest::newRow("speech socket dropped") << "socket";
    QTest::newRow("speech token refused (4010)") << "token";
}

void TestRecordingFaults::faults() {
    QFETCH(QString, fault);
    QTemporaryDir records;
    QVERIFY(records.isValid());
    Services services(kPassPhrase);
    QVERIFY(startServices(&services));
    FakeCloudServer& cloud = services.cloud;
    FakeSpeechServer& speech = services.speech;

    auto factory = std::make_unique<LoopbackHubFactory>();
    LoopbackHubFactory* f = factory.get();
    auto hub = std::make_unique<MainWindow>(std::move(factory));
    hub->hide();
    AIMain* web = f->web();
    f->useRecordFolder(records.path());
    QVERIFY(fixtures::waitForLinkAndToken(hub.get(), kLong));

    if (fault == "cloud") {
        for (const char* path : {FakeCloudServer::kUploadPath, FakeCloudServer::kAddRecordPath,
                                 FakeCloudServer::kStartTaskPath}) {
            cloud.setStandingReply(path, FakeCloudServer::Reply::httpError(503));
        }
    } else if (fault == "token") {
        // The speech service no longer knows the account: its socket refuses the token (4010)
        // and a new token cannot be had.
        speech.setAccount("app-other", "key-other", "secret-other");
        speech.revokeTokens();
    }

    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QList<QByteArray> payloads = tonePayloads(scratch.path());
    QVERIFY(mouse_.pressRecordKey(kMouse));
    QTRY_VERIFY_WITH_TIMEOUT(hub->isRecording(), 10000);
    mouse_.playInRealTime(payloads.mid(0, payloads.size() / 2));
    if (fault == "socket") {
        speech.dropAll();
    }
    mouse_.playInRealTime(payloads.mid(payloads.size() / 2));
    QVERIFY(mouse_.pressRecordKey(kMouse));
    QTRY_VERIFY_WITH_TIMEOUT(!hub->isRecording(), kLong);
    auto* recorder = hub->findChild<VoiceRecordManager*>();
    QTRY_VERIFY_WITH_TIMEOUT(recorder->currentTask() == nullptr, kLong);

    // Nothing lost: the audio and a record file with what was known, listed by the index.
    const QStringList pcms = filesNamed(records.path(), "*.pcm");
    QCOMPARE(pcms.size(), 1);
    QVERIFY(QFileInfo(pcms.first()).size() > 0);
    const QString replyPath = QFileInfo(pcms.first()).absolutePath() + "/reply.json";
    bool readable = false;
    const RecordReply saved = RecordReply::fromFile(replyPath, &readable);
    QVERIFY(readable);
    web->recordListManager()->refreshAll();
    QCOMPARE(web->recordListManager()->size(), 1);

    // The fault goes away; the catch-up finishes the record with one cloud record.
    if (fault == "cloud") {
        for (const char* path : {FakeCloudServer::kUploadPath, FakeCloudServer::kAddRecordPath,
                                 FakeCloudServer::kStartTaskPath}) {
            cloud.clearStandingReply(path);
        }
    } else if (fault == "token") {
        speech.setAccount("app-f", "key-f", "secret-f");
    }
    // Done when the record is in the cloud with a transcript and summarised. A record uploaded
    // without any transcript (the live one was refused) is transcribed from its audio.
    const auto settled = [&] {
        if (!hub->isBackfillBusy() && hub->backfillQueue().isEmpty()) {
            hub->scanAndProcessBackfill();
        }
        const RecordReply r = RecordReply::fromFile(replyPath);
        return !r.id.isEmpty() && !r.paragraph_summary.isEmpty();
    };
    QVERIFY(QTest::qWaitFor(settled, 60000));
    const RecordReply record = RecordReply::fromFile(replyPath);
    QVERIFY(!record.content.trimmed().isEmpty());
    if (fault == "token") {
        QCOMPARE(record.content, QStringLiteral("file words\n"));
    }
    hub->scanAndProcessBackfill();
    QTest::qWait(500);
    // The refused attempts of a cloud that was down never reached a stored record, and a
    // record the cloud had without its text was not added again.
    QCOMPARE(cloud.received(FakeCloudServer::kAddRecordPath).size(), 1);
    QVERIFY(cloud.count(FakeCloudServer::kStartTaskPath) >= 1);
    QCOMPARE(RecordReply::fromFile(replyPath).id, record.id);

    hub->ExitApp();
    hub.reset();
}

void TestRecordingFaults::catchUpAfterStart_data() {
    QTest::addColumn<int>("configDelayMs");   // the configuration's answer comes this late
    QTest::addColumn<int>("offlineMs");       // -1: online from the start
    QTest::addColumn<int>("clockAheadSecs");  // the time the offline wait stands for
    // The cloud client's pause between login and configuration attempts.
    QTest::addColumn<int>("retryMs");
    QTest::newRow("killed mid-recording, configuration a second after the link")
        << 1500 << -1 << 0 << 2000;
    // Back while the cloud client still retries its login.
    QTest::newRow("offline start, back after 10 s") << 0 << 10000 << 0 << 2000;
    // Back after the cloud client has given up: with its attempts 0.1 s apart,
    // a few seconds stand for the long wait; the clock says how long it was, inside or after
    // the gap between network scans that the start's first report opened.
    QTest::newRow("offline start, back after 24 s") << 0 << 3000 << 21 << 100;
    QTest::newRow("offline start, back after 45 s") << 0 << 3000 << 42 << 100;
}

// A session the program did not live to end is on disk when it starts: without the local pages,
// the record is listed, and once the speech account has come it is transcribed, uploaded once
// and summarised without any further event.
void TestRecordingFaults::catchUpAfterStart() {
    QFETCH(int, configDelayMs);
    QFETCH(int, offlineMs);
    QFETCH(int, clockAheadSecs);
    QFETCH(int, retryMs);
    CloudTimings timings;
    timings.retryLaterMs = 50;
    timings.tokenRetryMs = retryMs;
    timings.configRetryMs = retryMs;
    MouseNetworkRequest::setTimings(timings);

    QTemporaryDir records;
    QTemporaryDir program;  // no "dist": the local pages are not installed
    QVERIFY(records.isValid() && program.isValid());
    const QString folder = records.path() + "/2026-12/20261218093015";
    QVERIFY(QDir().mkpath(folder));
    tonePayloads(program.path());
    QVERIFY(QFile::copy(program.path() + "/tone.pcm", folder + "/20261218093015.pcm"));
    const QString replyPath = folder + "/reply.json";
    AppSettings::instance().setString(AppSettings::instance().record_save_path, records.path());

    Services services(kPassPhrase);
    QVERIFY(startServices(&services));
    FakeCloudServer& cloud = services.cloud;
    const QList<const char*> cloudPaths{
        FakeCloudServer::kTokenPath, FakeCloudServer::kConfigPath, FakeCloudServer::kUploadPath,
        FakeCloudServer::kAddRecordPath, FakeCloudServer::kStartTaskPath};
    if (configDelayMs > 0) {
        cloud.setStandingReply(FakeCloudServer::kConfigPath, services.config.after(configDelayMs));
    }
    auto factory = std::make_unique<LoopbackHubFactory>();
    LoopbackHubFactory* f = factory.get();
    f->programFolder = program.path();
    if (offlineMs >= 0) {
        // Offline: nothing of the cloud answers.
        f->online->store(false);
        for (const char* path : cloudPaths) {
            cloud.setStandingReply(path, FakeCloudServer::Reply::httpError(503));
        }
    }
    QElapsedTimer started;
    started.start();
    auto hub = std::make_unique<MainWindow>(std::move(factory));
    hub->hide();
    AIMain* web = f->web();
    QVERIFY(QTest::qWaitFor(fixtures::voiceMouseLinked, kLong));

    if (offlineMs >= 0) {
        QTest::qWait(static_cast<int>(std::max<qint64>(0, offlineMs - started.elapsed())));
        QVERIFY(RecordReply::fromFile(replyPath).id.isEmpty());
        for (const char* path : cloudPaths) {
            cloud.clearStandingReply(path);
        }
        cloud.setStandingReply(FakeCloudServer::kConfigPath, services.config);
        f->clockAheadSecs = clockAheadSecs;
        f->online->store(true);
    }

    const auto settled = [&] {
        const RecordReply r = RecordReply::fromFile(replyPath);
        return !r.id.isEmpty() && !r.paragraph_summary.isEmpty();
    };
    QVERIFY(QTest::qWaitFor(settled, 20000));
    QTest::qWait(1000);
    const RecordReply record = RecordReply::fromFile(replyPath);
    QCOMPARE(record.content, QStringLiteral("file words\n"));
    QCOMPARE(record.paragraph_summary, "summary of task-" + record.id);
    QCOMPARE(services.speech.uploads().size(), 1);
    QCOMPARE(cloud.count(FakeCloudServer::kUploadPath), 1);
    QCOMPARE(cloud.count(FakeCloudServer::kAddRecordPath), 1);
    QCOMPARE(cloud.count(FakeCloudServer::kStartTaskPath), 1);

    // The page lists the record under its loopback URL.
    FakePageView* page = f->pages->views.value(0);
    page->clearRecords();
    web->RequestRecordList(QJsonObject{{"offset", 0}, {"limit", 10}});
    QJsonObject list;
    for (const QString& text : page->eventTexts("mousecef")) {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        if (message.value("action").toString() == QLatin1String("pushRecordList")) {
            list = QJsonDocument::fromJson(message.value("data").toString().toUtf8()).object();
        }
    }
    QCOMPARE(list.value("count").toInt(), 1);
    const QJsonArray items =
        QJsonDocument::fromJson(list.value("data").toString().toUtf8()).array();
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.first().toObject().value("id").toString(), record.id);
    QVERIFY(items.first().toObject().value("url").toString().startsWith("http://127.0.0.1:"));

    hub.reset();
    CloudTimings defaults;
    defaults.retryLaterMs = 50;
    MouseNetworkRequest::setTimings(defaults);
}

void TestRecordingFaults::cloudFaultAtSave_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("adds");  // record requests of the record; -1: not counted
    QTest::addColumn<QString>("id");
    QTest::newRow("upload answers 500 for 60 s") << "upload" << 1 << "rec-1";
    QTest::newRow("add answers 500 for 60 s") << "add" << -1 << "rec-1";
    // The first request made the record; its answer came after the client gave up.
    QTest::newRow("add's reply lost: time-out") << "timeout" << 2 << "rec-2";
    QTest::newRow("add's reply lost: dropped connection") << "dropped" << 2 << "rec-1";
    QTest::newRow("add answered") << "" << 1 << "rec-1";
}

// The recording's own upload meets a cloud fault: with nothing else happening, the hub tries
// the record again after its waits (run ten times faster here) and it reaches the cloud once
// the fault is over; a lost reply costs one more record request, after the wait, never two at
// once.
void TestRecordingFaults::cloudFaultAtSave() {
    QFETCH(QString, fault);
    QFETCH(int, adds);
    QFETCH(QString, id);
    constexpr int kDivisor = 10;
    // The session is saved 3 s after the key-up (the recogniser's last results); from there
    // the fault lasts 60 s of the hub's time.
    constexpr int kFaultMs = 3000 + 60000 / kDivisor;
    constexpr int kTimeoutMs = 1000;
    CloudTimings timings;
    timings.retryLaterMs = 50;
    if (fault == "timeout") {
        timings.blockingTransferTimeoutMs = kTimeoutMs;
    }
    MouseNetworkRequest::setTimings(timings);
    QTemporaryDir records;
    QTemporaryDir scratch;
    QVERIFY(records.isValid() && scratch.isValid());
    Services services(kPassPhrase);
    QVERIFY(startServices(&services));
    FakeCloudServer& cloud = services.cloud;

    auto factory = std::make_unique<LoopbackHubFactory>();
    LoopbackHubFactory* f = factory.get();
    f->longWaitDivisor = kDivisor;
    auto hub = std::make_unique<MainWindow>(std::move(factory));
    hub->hide();
    hub->asrManager()->setFileJobTimings([] {
        KorvanaFileAsr::Timings t;
        t.pollIntervalMs = 20;
        return t;
    }());
    f->useRecordFolder(records.path());
    QVERIFY(fixtures::waitForLinkAndToken(hub.get(), kLong));

    QElapsedTimer sinceKeyUp;
    record(hub.get(), scratch.path(), [&] {
        sinceKeyUp.start();
        if (fault == "upload") {
            cloud.failFor(FakeCloudServer::kUploadPath, 500, kFaultMs);
        } else if (fault == "add") {
            cloud.failFor(FakeCloudServer::kAddRecordPath, 500, kFaultMs);
        } else if (fault == "timeout") {
            // Answered, with the record made, 0.4 s after the client gave up: the hub's wait
            // (1 s here) keeps the next request from meeting it.
            cloud.enqueue(FakeCloudServer::kAddRecordPath,
                          FakeCloudServer::Reply::healthy().after(kTimeoutMs + 400));
        } else if (fault == "dropped") {
            cloud.enqueue(FakeCloudServer::kAddRecordPath, FakeCloudServer::Reply::dropped());
        }
    });
    if (fault == "timeout") {
        // A catch-up started while the request is unanswered leaves the record to it.
        QTRY_VERIFY_WITH_TIMEOUT(cloud.count(FakeCloudServer::kAddRecordPath) == 1, kLong);
        QVERIFY(cloud.handling() > 0);
        hub->scanAndProcessBackfill();
        QVERIFY(!hub->isBackfillBusy());
    }

    const QStringList pcms = filesNamed(records.path(), "*.pcm");
    QCOMPARE(pcms.size(), 1);
    const QString replyPath = QFileInfo(pcms.first()).absolutePath() + "/reply.json";
    const auto inCloud = [&] { return !RecordReply::fromFile(replyPath).id.isEmpty(); };
    // Within the wait that follows the fault's end (80 s of the hub's time at most), with the
    // transcription and upload on top.
    QVERIFY(QTest::qWaitFor(inCloud, kFaultMs + 80000 / kDivisor + 5000));
    QVERIFY(sinceKeyUp.elapsed() > (fault == "upload" || fault == "add" ? kFaultMs : 0));
    QTRY_VERIFY_WITH_TIMEOUT(
        !RecordReply::fromFile(replyPath).paragraph_summary.isEmpty() && !hub->isBackfillBusy(),
        kLong);
    QTest::qWait(1000);
    const RecordReply stored = RecordReply::fromFile(replyPath);
    QCOMPARE(stored.id, id);
    QVERIFY(!stored.content.trimmed().isEmpty());
    if (adds >= 0) {
        QCOMPARE(cloud.count(FakeCloudServer::kAddRecordPath), adds);
    }
    if (adds == 2) {
        // The second request came after the first was given up and the hub's first wait.
        const QList<FakeCloudServer::Request> added =
            cloud.received(FakeCloudServer::kAddRecordPath);
        const qint64 lostAfterMs = fault == "timeout" ? kTimeoutMs : 0;
        QVERIFY2(added.at(1).receivedMs - added.at(0).receivedMs >= lostAfterMs + 10000 / kDivisor,
                 qPrintable(QString::number(added.at(1).receivedMs - added.at(0).receivedMs)));
    }
    QCOMPARE(cloud.peakConcurrentPerRecord(), 1);
    // Transcribed again at most once: a refused upload is tried with the transcript it has.
    QVERIFY(services.speech.uploads().size() <= (fault.isEmpty() ? 0 : 1));

    hub.reset();
    CloudTimings defaults;
    defaults.retryLaterMs = 50;
    MouseNetworkRequest::setTimings(defaults);
}

QTEST_MAIN(TestRecordingFaults)
#include "test_recording_faults.moc"

// A record that missed its transcript is caught up by the real hub against the loopback cloud
// and speech service: transcribed, uploaded (unless the cloud has it already) and summarised,
// each once, and left alone by the scans that follow. A cloud fault that ends is caught up by
// the hub's own retries, and a record whose upload is unanswered is never sent twice at once.
#include <QDirIterator>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "cloud/network_request.h"
#include "core/app_settings.h"
#include "core/record_reply.h"
#include "speech/korvana_asr_manager.h"
#include "speech/record_list_manager.h"
#include "speech/voice_record_manager.h"
#include "tests/fakes/cloud_server/fake_cloud_server.h"
#include "tests/fakes/speech_server/fake_speech_server.h"
#include "tests/shell/hub_rig.h"

namespace {

constexpr char kPassPhrase[] = "loopback pass phrase";
constexpr int kLong = 20000;
constexpr int kRecordStart = 176;
constexpr int kRecordEnd = 177;
// The hub's first wait after a failed try, and the session's late stop.
constexpr int kFirstWaitMs = 10000;
constexpr int kStopMs = 3000;

using Reply = FakeCloudServer::Reply;

// The speech account of the cloud configuration, served by the speech fake.
QJsonObject speechAccount(const FakeSpeechServer& speech) {
    return QJsonObject{
        {"config", QJsonObject{{"channel", "morlet"},
                               {"zh_korvana_asr", QJsonObject{{"appid", "app-1"},
                                                              {"apikey", "key-1"},
                                                              {"apisecret", "secret-1"},
                                                              {"auth_host", speech.httpBase()},
                                                              {"file_host", speech.httpBase()},
                                                              {"stream_host", speech.wsBase()}}}}}};
}

// A record of two seconds left without its transcript and cloud id, as an offline session
// leaves it. Returns the reply path.
QString makeOfflineRecord(const QString& root, const QString& name) {
    const QString folder = root + "/2026-12/" + name;
    QDir().mkpath(folder);
    QFile pcm(folder + "/" + name + ".pcm");
    pcm.open(QIODevice::WriteOnly);
    pcm.write(QByteArray(64000, '\x10'));
    QFile mp3(folder + "/" + name + ".mp3");
    mp3.open(QIODevice::WriteOnly);
    mp3.write(QByteArray(2000, '\x55'));
    return folder + "/reply.json";
}

}  // namespace

class TestMainWindowRecordsEndToEnd : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void recordWithoutTranscriptIsCaughtUpOnce_data();
    void recordWithoutTranscriptIsCaughtUpOnce();
    void cloudFaultIsCaughtUpWithinTheBackOff_data();
    void cloudFaultIsCaughtUpWithinTheBackOff();
    void lostAddReplyLeadsToOneMoreAdd_data();
    void lostAddReplyLeadsToOneMoreAdd();

  private:
    // A hub with a type-5 mouse against the fakes, the speech account given, records_ as the
    // record folder, its reachability report already made.
    std::unique_ptr<HubRig> linkedHub(FakeCloudServer& cloud, FakeSpeechServer& speech);
    // Runs the zero-delay steps until done holds.
    static bool settle(HubRig& rig, const std::function<bool()>& done, int ms = kLong);

    QTemporaryDir home_;
    std::unique_ptr<QTemporaryDir> records_;
};

void TestMainWindowRecordsEndToEnd::initTestCase() {
    QVERIFY(home_.isValid());
    useTemporaryHome(home_.path());
    QLoggingCategory::setFilterRules("*.info=false\n*.warning=false");
    CloudTimings timings;
    timings.retryLaterMs = 50;
    MouseNetworkRequest::setTimings(timings);
}

void TestMainWindowRecordsEndToEnd::init() {
    records_ = std::make_unique<QTemporaryDir>();
    QVERIFY(records_->isValid());
}

void TestMainWindowRecordsEndToEnd::cleanup() {
    CloudTimings timings;
    timings.retryLaterMs = 50;
    MouseNetworkRequest::setTimings(timings);
}

std::unique_ptr<HubRig> TestMainWindowRecordsEndToEnd::linkedHub(FakeCloudServer& cloud,
                                                                 FakeSpeechServer& speech) {
    Endpoints::instance().set(QString::fromLatin1(Endpoints::kApiBase), cloud.baseUrl());
    Endpoints::instance().set(QString::fromLatin1(Endpoints::kTokenPassPhrase),
                              QString::fromLatin1(kPassPhrase));
    speech.setAccount("app-1", "key-1", "secret-1");
    speech.setTranscript(QString(), 1, "{\"text\":\"hello\"}\n");
    AppSettings::instance().setString(AppSettings::instance().record_save_path, records_->path());
    auto rig = std::make_unique<HubRig>();
    MainWindow* hub = rig->hub.get();
    hub->asrManager()->setFileJobTimings([] {
        KorvanaFileAsr::Timings t;
        t.pollIntervalMs = 20;
        return t;
    }());
    rig->factory->web->recordListManager()->setBase(records_->path(), "http://127.0.0.1:1");
    hub->setAsrRequestData(speechAccount(speech));
    // The reachability poll's first report comes before the mouse, so that the network's
    // return does not end a wait in the middle of a test.
    QSignalSpy reported(hub, &MainWindow::signal_networkstate);
    if (!QTest::qWaitFor([&reported] { return !reported.isEmpty(); }, 10000) || !rig->linkBle(5)) {
        return nullptr;
    }
    return rig;
}

bool TestMainWindowRecordsEndToEnd::settle(HubRig& rig, const std::function<bool()>& done, int ms) {
    return QTest::qWaitFor(
        [&] {
            rig.factory->fire(0);
            return done();
        },
        ms);
}

void TestMainWindowRecordsEndToEnd::recordWithoutTranscriptIsCaughtUpOnce_data() {
    QTest::addColumn<QString>("cloudId");  // of the record before the catch-up
    QTest::newRow("never uploaded") << QString();
    // Uploaded while the speech service refused the live transcript.
    QTest::newRow("uploaded with an empty text") << QStringLiteral("rec-77");
}

void TestMainWindowRecordsEndToEnd::recordWithoutTranscriptIsCaughtUpOnce() {
    QFETCH(QString, cloudId);
    FakeCloudServer cloud(QString::fromLatin1(kPassPhrase));
    QVERIFY(cloud.start());
    Endpoints::instance().set(QString::fromLatin1(Endpoints::kApiBase), cloud.baseUrl());
    Endpoints::instance().set(QString::fromLatin1(Endpoints::kTokenPassPhrase),
                              QString::fromLatin1(kPassPhrase));
    FakeSpeechServer speech;
    QVERIFY(speech.start());
    speech.setAccount("app-1", "key-1", "secret-1");
    speech.setTranscript(QString(), 1, "{\"text\":\"hello\",\"bg\":0}\n{\"text\":\"world\"}\n");

    // A record left without its transcript, say by a session while offline.
    QTemporaryDir records;
    const QString folder = records.path() + "/2026-12/20261219010203";
    QVERIFY(QDir().mkpath(folder));
    QFile pcm(folder + "/20261219010203.pcm");
    QVERIFY(pcm.open(QIODevice::WriteOnly));
    pcm.write(QByteArray(64000, '\x10'));
    pcm.close();
    QFile mp3(folder + "/20261219010203.mp3");
    QVERIFY(mp3.open(QIODevice::WriteOnly));
    mp3.write(QByteArray(2000, '\x55'));
    mp3.close();
    const QString replyPath = folder + "/reply.json";
    if (!cloudId.isEmpty()) {
        RecordReply uploaded;
        uploaded.id = cloudId;
        uploaded.title = QStringLiteral("20261219010203");
        uploaded.duration = QStringLiteral("2");
        uploaded.voice_url = cloud.baseUrl() + "/files/20261219010203.mp3";
        QVERIFY(uploaded.saveToFile(replyPath));
    }

    HubRig rig;
    MainWindow* hub = rig.hub.get();
    hub->asrManager()->setFileJobTimings([] {
        KorvanaFileAsr::Timings t;
        t.pollIntervalMs = 20;
        return t;
    }());
    // The record folder as the user chose it: the web window re-reads it from the settings.
    AppSettings::instance().setString(AppSettings::instance().record_save_path, records.path());
    rig.factory->web->recordListManager()->setBase(records.path(), "http://127.0.0.1:1");
    // The speech account as the cloud configuration gives it.
    hub->setAsrRequestData(QJsonObject{
        {"config",
         QJsonObject{{"channel", "morlet"},
                     {"zh_korvana_asr", QJsonObject{{"appid", "app-1"},
                                                    {"apikey", "key-1"},
                                                    {"apisecret", "secret-1"},
                                                    {"auth_host", speech.httpBase()},
                                                    {"file_host", speech.httpBase()},
                                                    {"stream_host", speech.wsBase()}}}}}});

    // The mouse reports device type 5: the hub scans and works the record.
    QVERIFY(rig.linkBle(5));
    const auto summarised = [&] {
        rig.factory->fire(0);
        return !RecordReply::fromFile(replyPath).paragraph_summary.isEmpty();
    };
    QVERIFY(QTest::qWaitFor(summarised, kLong));

    const RecordReply record = RecordReply::fromFile(replyPath);
    QCOMPARE(record.content, QStringLiteral("hello\nworld\n"));
    QCOMPARE(record.duration, QStringLiteral("2"));
    QVERIFY(!record.id.isEmpty());
    if (!cloudId.isEmpty()) {
        QCOMPARE(record.id, cloudId);
    }
    QCOMPARE(record.paragraph_summary, "summary of task-" + record.id);
    QVERIFY(!record.voice_url.isEmpty());
    QTRY_VERIFY(!hub->isBackfillBusy());

    // Later scans and network returns find nothing left to do.
    hub->scanAndProcessBackfill();
    rig.factory->clock = QDateTime::currentDateTime().addSecs(3600);
    emit hub->signal_networkstate(true);
    QTest::qWait(300);
    rig.factory->fire(0);
    QVERIFY(!hub->isBackfillBusy());
    QVERIFY(hub->backfillQueue().isEmpty());
    QCOMPARE(speech.uploads().size(), 1);
    // A record the cloud holds already is not added a second time.
    const int added = cloudId.isEmpty() ? 1 : 0;
    QCOMPARE(cloud.count(FakeCloudServer::kUploadPath), added);
    QCOMPARE(cloud.count(FakeCloudServer::kAddRecordPath), added);
    QCOMPARE(cloud.count(FakeCloudServer::kStartTaskPath), 1);
    QCOMPARE(RecordReply::fromFile(replyPath).id, record.id);
}

void TestMainWindowRecordsEndToEnd::cloudFaultIsCaughtUpWithinTheBackOff_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("upload answers 500") << QString(FakeCloudServer::kUploadPath);
    QTest::newRow("add answers 500") << QString(FakeCloudServer::kAddRecordPath);
}

// The cloud answers 500 for 60 s, then recovers: the record is caught up by the hub's own tries
// after 10, 20 and 40 s, with no other event; it is transcribed once, and only the upload is
// tried again.
void TestMainWindowRecordsEndToEnd::cloudFaultIsCaughtUpWithinTheBackOff() {
    QFETCH(QString, path);
    FakeCloudServer cloud(QString::fromLatin1(kPassPhrase));
    FakeSpeechServer speech;
    QVERIFY(cloud.start() && speech.start());
    cloud.setStandingReply(path, Reply::httpError(500));
    const QString replyPath = makeOfflineRecord(records_->path(), "20261219010203");
    auto rig = linkedHub(cloud, speech);
    QVERIFY(rig);
    StandInHubFactory* f = rig->factory;
    MainWindow* hub = rig->hub.get();
    const auto tries = [&] { return cloud.count(path); };

    // The link scanned: transcribed, then the cloud refused it. 0 s, 10 s, 30 s: refused.
    QVERIFY(settle(*rig, [&] { return tries() == 1 && !hub->isBackfillBusy(); }));
    for (const int waitMs : {10000, 20000}) {
        QCOMPARE(f->pending(waitMs), 1);
        const int before = tries();
        QCOMPARE(f->fire(waitMs), 1);
        QVERIFY(settle(*rig, [&] { return tries() == before + 1 && !hub->isBackfillBusy(); }));
        QVERIFY(RecordReply::fromFile(replyPath).id.isEmpty());
    }
    // The fault's 60 s are over before the next try, at 70 s.
    cloud.clearStandingReply(path);
    QCOMPARE(f->pending(40000), 1);
    QCOMPARE(f->fire(40000), 1);
    QVERIFY(settle(*rig, [&] { return !RecordReply::fromFile(replyPath).id.isEmpty(); }));
    const RecordReply record = RecordReply::fromFile(replyPath);
    QCOMPARE(record.id, QStringLiteral("rec-1"));
    QCOMPARE(record.content, QStringLiteral("hello\n"));
    QCOMPARE(speech.uploads().size(), 1);
    // Four tries, each an upload; the record request follows only a stored file.
    QCOMPARE(cloud.count(FakeCloudServer::kUploadPath), 4);
    QCOMPARE(cloud.count(FakeCloudServer::kAddRecordPath),
             path == FakeCloudServer::kAddRecordPath ? 4 : 1);
    QVERIFY(settle(*rig,
                   [&] { return !RecordReply::fromFile(replyPath).paragraph_summary.isEmpty(); }));

    // The success starts the count again: the next refused record waits the first wait.
    cloud.setStandingReply(path, Reply::httpError(500));
    makeOfflineRecord(records_->path(), "20261219020304");
    hub->scanAndProcessBackfill();
    QVERIFY(settle(*rig, [&] { return f->pending(kFirstWaitMs) == 1; }));
    QCOMPARE(f->pending(80000), 0);
}

void TestMainWindowRecordsEndToEnd::lostAddReplyLeadsToOneMoreAdd_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("adds");
    QTest::newRow("answered") << "" << 1;
    QTest::newRow("reply lost: time-out") << "timeout" << 2;
    QTest::newRow("reply lost: dropped connection") << "dropped" << 2;
}

// A recording saved and uploaded by its task: while its record request is unanswered, a
// catch-up does not take the record; a lost reply leads to one more add, after the wait, never
// beside the first.
void TestMainWindowRecordsEndToEnd::lostAddReplyLeadsToOneMoreAdd() {
    QFETCH(QString, fault);
    QFETCH(int, adds);
    FakeCloudServer cloud(QString::fromLatin1(kPassPhrase));
    FakeSpeechServer speech;
    QVERIFY(cloud.start() && speech.start());
    // The client gives up after 1 s; the answer comes 2 s after the request, the record made.
    constexpr int kTimeoutMs = 1000;
    CloudTimings timings = MouseNetworkRequest::timings();
    timings.blockingTransferTimeoutMs = kTimeoutMs;
    MouseNetworkRequest::setTimings(timings);
    if (fault == "timeout") {
        cloud.enqueue(FakeCloudServer::kAddRecordPath, Reply::healthy().after(2 * kTimeoutMs));
    } else if (fault == "dropped") {
        cloud.enqueue(FakeCloudServer::kAddRecordPath, Reply::dropped());
    }
    auto rig = linkedHub(cloud, speech);
    QVERIFY(rig);
    StandInHubFactory* f = rig->factory;
    MainWindow* hub = rig->hub.get();
    auto* recorder = hub->findChild<VoiceRecordManager*>();
    QVERIFY(recorder);

    hub->OnStartRecognizeFromSlot(kRecordStart);
    recorder->writeAudioData(QByteArray(64000, '\x10'));
    hub->OnSendSbcFromSlot(kRecordEnd, QByteArray());
    QCOMPARE(f->fire(kStopMs), 1);
    QString replyPath;
    QVERIFY(QTest::qWaitFor(
        [&] {
            QDirIterator it(records_->path(), {"reply.json"}, QDir::Files,
                            QDirIterator::Subdirectories);
            replyPath = it.hasNext() ? it.next() : QString();
            return !replyPath.isEmpty() && cloud.count(FakeCloudServer::kAddRecordPath) == 1;
        },
        kLong));
    // A catch-up meanwhile (a relink, the network's return, another record saved) leaves the
    // record to its unanswered request.
    hub->scanAndProcessBackfill();
    QVERIFY(!hub->isBackfillBusy());
    QVERIFY(hub->backfillQueue().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(recorder->currentTask() == nullptr, kLong);
    QVERIFY(settle(*rig, [&] { return !hub->isBackfillBusy(); }));
    QCOMPARE(cloud.count(FakeCloudServer::kAddRecordPath), 1);

    if (adds == 1) {
        QVERIFY(!RecordReply::fromFile(replyPath).id.isEmpty());
        QCOMPARE(f->pending(kFirstWaitMs), 0);
    } else {
        // The reply was lost: the record waits, and is added once more after the wait, when the
        // cloud has long answered the first.
        QVERIFY(RecordReply::fromFile(replyPath).id.isEmpty());
        QCOMPARE(f->pending(kFirstWaitMs), 1);
        QTRY_COMPARE_WITH_TIMEOUT(cloud.handling(), 0, kLong);
        QCOMPARE(f->fire(kFirstWaitMs), 1);
        QVERIFY(settle(*rig, [&] { return !RecordReply::fromFile(replyPath).id.isEmpty(); }));
    }
    QVERIFY(settle(*rig, [&] {
        return !RecordReply::fromFile(replyPath).paragraph_summary.isEmpty() &&
               !hub->isBackfillBusy();
    }));
    // Later scans and a network return add nothing.
    hub->scanAndProcessBackfill();
    f->clock = QDateTime::currentDateTime().addSecs(3600);
    emit hub->signal_networkstate(true);
    QTest::qWait(300);
    f->fire(0);
    QCOMPARE(cloud.count(FakeCloudServer::kAddRecordPath), adds);
    QCOMPARE(cloud.peakConcurrentPerRecord(), 1);
    QCOMPARE(f->pending(kFirstWaitMs), 0);
}

QTEST_MAIN(TestMainWindowRecordsEndToEnd)
#include "test_mainwindow_records_end_to_end.moc"

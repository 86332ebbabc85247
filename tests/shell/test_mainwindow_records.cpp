// The hub's recording sessions and its catch-up of missed transcripts and summaries, with the
// stand-in transports, the hand-run clock and a record tree in a temporary folder: which records
// a scan queues, what a summary answer writes into reply.json, the watchdog, the network
// throttle, and how a page's request for a transcript waits its turn.
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "cloud/network_request.h"
#include "core/record_reply.h"
#include "speech/korvana_asr_manager.h"
#include "speech/record_list_manager.h"
#include "speech/voice_record_manager.h"
#include "tests/shell/hub_rig.h"

namespace {

constexpr int kRecordStart = 176;
constexpr int kRecordEnd = 177;
constexpr int kMinute = 60000;

using Item = MainWindow::BackfillItem;

// A record folder below root with its audio, its PCM of pcmBytes bytes and, unless reply is
// null, its reply.json. Returns the PCM path.
QString makeRecord(const QString& root, const QString& name, const QJsonObject& reply,
                   qint64 pcmBytes = 64) {
    const QString folder = root + QLatin1Char('/') + name;
    QDir().mkpath(folder);
    QFile mp3(folder + QLatin1Char('/') + name + QStringLiteral(".mp3"));
    mp3.open(QIODevice::WriteOnly);
    mp3.write("ID3");
    QFile pcm(folder + QLatin1Char('/') + name + QStringLiteral(".pcm"));
    pcm.open(QIODevice::WriteOnly);
    pcm.resize(pcmBytes);
    if (!reply.isEmpty()) {
        RecordReply::fromJson(reply).saveToFile(folder + QStringLiteral("/reply.json"));
    }
    return pcm.fileName();
}

QString replyOf(const QString& pcmPath) {
    return QFileInfo(pcmPath).absolutePath() + QStringLiteral("/reply.json");
}

const QJsonObject kUploaded{{"id", "cloud-1"}, {"content", "hello\n"}};

// The speech account of the cloud configuration; its hosts are the closed ports of the
// endpoints, so a token is never had.
const QJsonObject kSpeechAccount{
    {"config", QJsonObject{{"channel", "morlet"},
                           {"zh_korvana_asr", QJsonObject{{"appid", "app-1"},
                                                          {"apikey", "key-1"},
                                                          {"apisecret", "secret-1"}}}}}};

// The same account with its token requests sent to a server that takes them and never answers,
// so that a transcription started for it neither ends nor fails while a test runs.
QJsonObject accountWithSilentAuth(const QTcpServer& silent) {
    QJsonObject account = kSpeechAccount;
    QJsonObject config = account.value("config").toObject();
    QJsonObject speech = config.value("zh_korvana_asr").toObject();
    speech.insert("auth_host", QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()));
    config.insert("zh_korvana_asr", speech);
    account.insert("config", config);
    return account;
}

// Runs the steps of one delay that are pending now, not those they schedule.
int fireOnce(StandInHubFactory* f, int ms) {
    QList<StandInHubFactory::Step> due;
    for (int i = 0; i < f->steps.size();) {
        if (f->steps.at(i).ms == ms) {
            due.append(f->steps.takeAt(i));
        } else {
            ++i;
        }
    }
    for (const auto& step : due) {
        if (step.context) {
            step.run();
        }
    }
    return due.size();
}

}  // namespace

class TestMainWindowRecords : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void scanQueuesEachKindOfRecord();
    void summaryAnswerIsWrittenIntoTheRecord_data();
    void summaryAnswerIsWrittenIntoTheRecord();
    void failedSummaryStartIsAskedAgainLater();
    void watchdogByFileSize_data();
    void watchdogByFileSize();
    void summaryWatchdogLetsALaterScanAskAgain();
    void refusedUploadIsTriedAgainWithoutTranscribing();
    void networkReturnScansAtMostEvery30Seconds_data();
    void networkReturnScansAtMostEvery30Seconds();
    void reportBeforeTheMouseDoesNotHoldTheNetworkScan();
    void transcriptionWaitsForTheSpeechAccount();
    void transcriptionWithoutTokenIsTriedAgainLater();
    void waitEndsEarly_data();
    void waitEndsEarly();
    void pageRetranscriptionWaitsForTheQueue();
    void detailRequestIsAlwaysAnswered_data();
    void detailRequestIsAlwaysAnswered();
    void sessionsStartOnceAndStopLate();
    void interruptedSessionBecomesARecordAtStart();

  private:
    // A hub with a type-5 mouse whose index reads records_, with the speech account unless
    // told otherwise.
    std::unique_ptr<HubRig> linkedHub(bool withSpeechAccount = true);

    QTemporaryDir home_;
    std::unique_ptr<QTemporaryDir> records_;
    std::unique_ptr<QTemporaryDir> sessions_;
};

void TestMainWindowRecords::initTestCase() {
    QVERIFY(home_.isValid());
    useTemporaryHome(home_.path());
    // Neither the speech service nor the cloud is reachable: nothing leaves this computer.
    for (const char* key :
         {Endpoints::kSpeechAuthHost, Endpoints::kSpeechFileHost, Endpoints::kSpeechStreamHost}) {
        Endpoints::instance().set(QString::fromLatin1(key), QStringLiteral("127.0.0.1:9"));
    }
    QLoggingCategory::setFilterRules("*.info=false\n*.warning=false");
}

void TestMainWindowRecords::init() {
    records_ = std::make_unique<QTemporaryDir>();
    sessions_ = std::make_unique<QTemporaryDir>();
    QVERIFY(records_->isValid() && sessions_->isValid());
}

std::unique_ptr<HubRig> TestMainWindowRecords::linkedHub(bool withSpeechAccount) {
    auto rig = std::make_unique<HubRig>();
    if (withSpeechAccount) {
        rig->hub->setAsrRequestData(kSpeechAccount);
    }
    // The reachability poll's first report comes before the mouse, so it cannot scan later in
    // the middle of a test.
    QSignalSpy reported(rig->hub.get(), &MainWindow::signal_networkstate);
    if (!QTest::qWaitFor([&reported] { return !reported.isEmpty(); }, 10000)) {
        return nullptr;
    }
    // The hub hears of the device type after the facade knows it; its own scan for the new
    // type has run once the status has been pushed to the pages.
    QSignalSpy pushed(rig->hub.get(), &MainWindow::SendUpdateInfoSignal);
    const auto typeSeen = [&pushed] {
        for (const QList<QVariant>& args : qAsConst(pushed)) {
            if (args.at(0).toString().contains(QLatin1String("deviceType"))) {
                return true;
            }
        }
        return false;
    };
    if (!rig->linkBle(5) || !QTest::qWaitFor(typeSeen, 10000)) {
        return nullptr;
    }
    rig->factory->web->recordListManager()->setBase(records_->path(),
                                                    QStringLiteral("http://127.0.0.1:1"));
    emit rig->factory->web->SendWriteRecordSavePath(sessions_->path());
    // The hub's own network-triggered scan has run now and waits on a stopped clock, so the
    // reachability poll does not scan in the middle of a test.
    rig->factory->clock = QDateTime::currentDateTime();
    emit rig->hub->signal_networkstate(true);
    return rig;
}

void TestMainWindowRecords::scanQueuesEachKindOfRecord() {
    auto rig = linkedHub();
    QVERIFY(rig);
    MainWindow* hub = rig->hub.get();
    const QString root = records_->path();
    const QString noReply = makeRecord(root, "no-reply", {});
    const QString noId = makeRecord(root, "no-id", {{"content", "text"}});
    const QString lacksSummary = makeRecord(root, "lacks-summary", kUploaded);
    const QString requested = makeRecord(root, "requested", {{"id", "cloud-2"}, {"content", "x"}});
    makeRecord(root, "summarised", {{"id", "c3"}, {"content", "x"}, {"paragraph_summary", "s"}});
    makeRecord(root, "refused", {{"id", "c4"}, {"content", "x"}, {"status", -1}});
    makeRecord(root, "empty", {{"id", "c5"}, {"content", "  "}});

    // A summary already asked for is not asked again by the scan.
    hub->onRecordSaved(requested);
    QVERIFY(hub->summaryRequests().contains("cloud-2"));
    // A recording session holds the queue, so the scan's result stays to be read.
    hub->OnStartRecognizeFromSlot(kRecordStart);
    hub->scanAndProcessBackfill();

    QMap<QString, int> queued;
    for (const Item& item : hub->backfillQueue()) {
        queued.insert(QFileInfo(item.pcmPath).completeBaseName(), item.kind);
        QCOMPARE(item.replyPath, replyOf(item.pcmPath));
    }
    // A record in the cloud without its transcript is transcribed again.
    const QMap<QString, int> expected{{"no-reply", MainWindow::kBackfillTranscribe},
                                      {"no-id", MainWindow::kBackfillTranscribe},
                                      {"lacks-summary", MainWindow::kBackfillSummary},
                                      {"empty", MainWindow::kBackfillTranscribe}};
    QCOMPARE(queued, expected);
    QVERIFY(!hub->isBackfillBusy());
    QCOMPARE(rig->factory->pending(1000), 1);

    // A second scan adds nothing already queued.
    hub->scanAndProcessBackfill();
    QCOMPARE(hub->backfillQueue().size(), 4);
    Q_UNUSED(noReply);
    Q_UNUSED(noId);
    Q_UNUSED(lacksSummary);
}

void TestMainWindowRecords::summaryAnswerIsWrittenIntoTheRecord_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QJsonValue>("msg");
    QTest::addColumn<QJsonValue>("keywords");
    QTest::newRow("finished")
        << R"({"status":2,"paragraph_summary":"S","keywords":["k"],"msg":"ok"})"
        << "cloud-1" << 2 << "S" << QJsonValue(QJsonValue::Undefined)
        << QJsonValue(QJsonArray{"k"});
    QTest::newRow("refused") << R"({"status":-1,"msg":"too short"})"
                             << "cloud-1" << -1 << "" << QJsonValue("too short")
                             << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("given up: uploaded again later")
        << R"({"status":0,"msg":"gone"})"
        << "" << 0 << "" << QJsonValue(QJsonValue::Undefined) << QJsonValue(QJsonValue::Undefined);
}

void TestMainWindowRecords::summaryAnswerIsWrittenIntoTheRecord() {
    QFETCH(QString, answer);
    QFETCH(QString, id);
    QFETCH(int, status);
    QFETCH(QString, summary);
    QFETCH(QJsonValue, msg);
    QFETCH(QJsonValue, keywords);
    auto rig = linkedHub();
    QVERIFY(rig);
    QJsonObject reply = kUploaded;
    reply.insert("voice_url", "https://cloud/a.mp3");
    reply.insert("msg", "old");
    const QString pcm = makeRecord(records_->path(), "rec", reply);
    rig->hub->onRecordSaved(pcm);
    QVERIFY(rig->hub->summaryRequests().contains("cloud-1"));

    rig->hub->onSummaryResultResponsed("cloud-1", answer);

    const RecordReply record = RecordReply::fromFile(replyOf(pcm));
    QCOMPARE(record.id, id);
    QCOMPARE(record.status, status);
    QCOMPARE(record.paragraph_summary, summary);
    QCOMPARE(record.content, QStringLiteral("hello\n"));
    QCOMPARE(record.voice_url.isEmpty(), id.isEmpty());
    if (status != -1 && status != 0) {
        msg = QJsonValue("old");  // the answer's own "msg" is not copied
    }
    QCOMPARE(record.extra.value("msg"), msg);
    QCOMPARE(record.extra.value("keywords"), keywords);
    QVERIFY(!rig->hub->summaryRequests().contains("cloud-1"));
    // A second answer for the same record changes nothing.
    rig->hub->onSummaryResultResponsed("cloud-1", R"({"status":2,"paragraph_summary":"T"})");
    QCOMPARE(RecordReply::fromFile(replyOf(pcm)).paragraph_summary, summary);
}

void TestMainWindowRecords::failedSummaryStartIsAskedAgainLater() {
    auto rig = linkedHub();
    QVERIFY(rig);
    const QString pcm = makeRecord(records_->path(), "rec", kUploaded);
    rig->hub->onRecordSaved(pcm);
    rig->factory->steps.clear();

    // The cloud could not be asked: the record keeps its cloud id (a reset would upload it a
    // second time) and a later scan asks for the summary again.
    rig->hub->onSummaryResultResponsed("cloud-1", QString());
    QCOMPARE(RecordReply::fromFile(replyOf(pcm)).id, QStringLiteral("cloud-1"));
    QVERIFY(!rig->hub->summaryRequests().contains("cloud-1"));
    QCOMPARE(fireOnce(rig->factory, kMinute), 1);
    QVERIFY(rig->hub->isBackfillBusy());
    QCOMPARE(rig->hub->currentBackfillItem().kind, MainWindow::kBackfillSummary);
    QCOMPARE(rig->hub->currentBackfillItem().id, QStringLiteral("cloud-1"));
    QVERIFY(rig->hub->summaryRequests().contains("cloud-1"));
}

void TestMainWindowRecords::watchdogByFileSize_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<int>("minutes");
    QTest::newRow("empty") << qint64(0) << 5;
    QTest::newRow("just under 1 MiB") << qint64(1048575) << 5;
    QTest::newRow("3 MiB") << qint64(3 * 1048576) << 8;
    QTest::newRow("40 MiB") << qint64(40 * 1048576) << 30;
}

void TestMainWindowRecords::watchdogByFileSize() {
    QFETCH(qint64, bytes);
    QFETCH(int, minutes);
    auto rig = linkedHub();
    QVERIFY(rig);
    const QString big = makeRecord(records_->path(), "big", {}, bytes);
    rig->hub->scanAndProcessBackfill();
    QVERIFY(rig->hub->isBackfillBusy());
    QCOMPARE(rig->hub->currentBackfillItem().pcmPath, big);
    QCOMPARE(rig->factory->pending(minutes * kMinute), 1);

    // The transcription never answers: the watchdog moves the queue on.
    QCOMPARE(fireOnce(rig->factory, minutes * kMinute), 1);
    QVERIFY(!rig->hub->isBackfillBusy());
}

void TestMainWindowRecords::summaryWatchdogLetsALaterScanAskAgain() {
    auto rig = linkedHub();
    QVERIFY(rig);
    makeRecord(records_->path(), "rec", kUploaded);
    rig->hub->scanAndProcessBackfill();
    QVERIFY(rig->hub->isBackfillBusy());
    QCOMPARE(rig->factory->pending(5 * kMinute), 1);

    // An answer that arrives in time stops the watchdog.
    MouseNetworkRequest* cloud = rig->hub->findChild<MouseNetworkRequest*>();
    QVERIFY(cloud);
    emit cloud->summaryResultResponsed("cloud-1", R"({"status":2,"paragraph_summary":"S"})");
    QVERIFY(!rig->hub->isBackfillBusy());
    rig->factory->fire(0);
    QCOMPARE(fireOnce(rig->factory, 5 * kMinute), 1);
    QVERIFY(!rig->hub->isBackfillBusy());

    // An answer that never comes: after the watchdog the record may be asked for again.
    const QString other =
        makeRecord(records_->path(), "other", {{"id", "cloud-9"}, {"content", "x"}});
    rig->hub->scanAndProcessBackfill();
    QCOMPARE(rig->hub->currentBackfillItem().pcmPath, other);
    QCOMPARE(fireOnce(rig->factory, 5 * kMinute), 1);
    QVERIFY(!rig->hub->isBackfillBusy());
    QVERIFY(!rig->hub->summaryRequests().contains("cloud-9"));
    rig->hub->scanAndProcessBackfill();
    QVERIFY(rig->hub->isBackfillBusy());
    QCOMPARE(rig->hub->currentBackfillItem().id, QStringLiteral("cloud-9"));
}

void TestMainWindowRecords::refusedUploadIsTriedAgainWithoutTranscribing() {
    auto rig = linkedHub();
    QVERIFY(rig);
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    rig->hub->setAsrRequestData(accountWithSilentAuth(silent));
    const QString pcm = makeRecord(records_->path(), "rec", {}, 32000 * 7);
    rig->hub->scanAndProcessBackfill();
    QVERIFY(rig->hub->isBackfillBusy());
    QCOMPARE(rig->hub->asrManager()->runningJobs(), 1);

    // The cloud is a closed port: the upload fails, the transcript stays without an id.
    KorvanaTransResult r{QStringLiteral("line one\n"), QJsonArray{QJsonObject{{"result", "a"}}}};
    emit rig->hub->asrManager()->transcribeFinished(pcm, r);
    QVERIFY(!rig->hub->isBackfillBusy());
    const RecordReply record = RecordReply::fromFile(replyOf(pcm));
    QCOMPARE(record.content, QStringLiteral("line one\n"));
    QCOMPARE(record.content_json, QStringLiteral(R"([{"result":"a"}])"));
    QCOMPARE(record.duration, QStringLiteral("7"));
    QCOMPARE(record.title, QStringLiteral("rec"));
    QVERIFY(record.id.isEmpty());

    // The record is first in line again and waits; then the transcript on disk is uploaded
    // without a second transcription, and refused again: the wait doubles.
    QCOMPARE(rig->hub->backfillQueue().size(), 1);
    QCOMPARE(rig->hub->backfillQueue().first().pcmPath, pcm);
    QCOMPARE(rig->hub->backfillQueue().first().kind, MainWindow::kBackfillTranscribe);
    rig->factory->fire(0);
    QVERIFY(!rig->hub->isBackfillBusy());
    QCOMPARE(fireOnce(rig->factory, 10000), 1);
    QVERIFY(rig->hub->isBackfillBusy());
    // Only the first job, which waits on the silent server for ever.
    QCOMPARE(rig->hub->asrManager()->runningJobs(), 1);
    QCOMPARE(fireOnce(rig->factory, 0), 1);
    QVERIFY(!rig->hub->isBackfillBusy());
    QCOMPARE(rig->factory->pending(20000), 1);
    QCOMPARE(RecordReply::fromFile(replyOf(pcm)).content, QStringLiteral("line one\n"));
}

void TestMainWindowRecords::networkReturnScansAtMostEvery30Seconds_data() {
    QTest::addColumn<int>("secondsLater");
    QTest::addColumn<bool>("scans");
    QTest::addColumn<int>("laterMs");  // when a return inside the gap scans
    QTest::newRow("10 s") << 10 << false << 20000;
    QTest::newRow("29 s") << 29 << false << 1000;
    QTest::newRow("30 s") << 30 << true << 0;
    QTest::newRow("clock set back") << -60 << false << 30000;
}

void TestMainWindowRecords::networkReturnScansAtMostEvery30Seconds() {
    QFETCH(int, secondsLater);
    QFETCH(bool, scans);
    QFETCH(int, laterMs);
    auto rig = linkedHub();
    QVERIFY(rig);
    const QDateTime t0 = rig->factory->clock;  // the last network-triggered scan

    makeRecord(records_->path(), "rec", {});
    rig->factory->clock = t0.addSecs(secondsLater);
    emit rig->hub->signal_networkstate(false);
    QVERIFY(!rig->hub->isBackfillBusy());
    emit rig->hub->signal_networkstate(true);
    QCOMPARE(rig->hub->isBackfillBusy(), scans);
    if (scans) {
        return;
    }
    // The return is not lost: it scans when the gap is over, once however often it came.
    emit rig->hub->signal_networkstate(false);
    emit rig->hub->signal_networkstate(true);
    QCOMPARE(rig->factory->pending(laterMs), 1);
    QCOMPARE(fireOnce(rig->factory, laterMs), 1);
    QVERIFY(rig->hub->isBackfillBusy());
}

void TestMainWindowRecords::reportBeforeTheMouseDoesNotHoldTheNetworkScan() {
    // At start the reachability thread counts as online until its first probes have failed:
    // that report comes before the mouse and scans nothing.
    AppSettings::instance().setString(AppSettings::instance().record_save_path, records_->path());
    HubRig rig;
    QSignalSpy reported(rig.hub.get(), &MainWindow::signal_networkstate);
    QVERIFY(QTest::qWaitFor([&reported] { return !reported.isEmpty(); }, 10000));
    rig.hub->setAsrRequestData(kSpeechAccount);
    QVERIFY(rig.linkBle(5));
    rig.factory->web->recordListManager()->setBase(records_->path(),
                                                   QStringLiteral("http://127.0.0.1:1"));
    makeRecord(records_->path(), "rec", {});

    // The network's real return, well inside 30 s of that report, scans.
    rig.factory->clock = QDateTime::currentDateTime().addSecs(5);
    emit rig.hub->signal_networkstate(false);
    emit rig.hub->signal_networkstate(true);
    QVERIFY(rig.hub->isBackfillBusy());
    QCOMPARE(QFileInfo(rig.hub->currentBackfillItem().pcmPath).completeBaseName(),
             QStringLiteral("rec"));
}

void TestMainWindowRecords::transcriptionWaitsForTheSpeechAccount() {
    auto rig = linkedHub(false);
    QVERIFY(rig);
    MainWindow* hub = rig->hub.get();
    const QString pcm = makeRecord(records_->path(), "rec", {});
    makeRecord(records_->path(), "uploaded", kUploaded);
    hub->scanAndProcessBackfill();

    // Without the speech account nothing is transcribed; the summary goes on meanwhile.
    QVERIFY(hub->isBackfillBusy());
    QCOMPARE(hub->currentBackfillItem().kind, MainWindow::kBackfillSummary);
    emit hub->findChild<MouseNetworkRequest*>()->summaryResultResponsed(
        "cloud-1", R"({"status":2,"paragraph_summary":"S"})");
    rig->factory->fire(0);
    QVERIFY(!hub->isBackfillBusy());
    QCOMPARE(hub->asrManager()->runningJobs(), 0);
    QCOMPARE(hub->backfillQueue().size(), 1);
    QCOMPARE(hub->backfillQueue().first().pcmPath, pcm);

    // The cloud configuration hands out the account: the record is transcribed now.
    hub->setAsrRequestData(kSpeechAccount);
    QVERIFY(hub->isBackfillBusy());
    QCOMPARE(hub->currentBackfillItem().pcmPath, pcm);
    QCOMPARE(hub->asrManager()->runningJobs(), 1);
}

void TestMainWindowRecords::transcriptionWithoutTokenIsTriedAgainLater() {
    auto rig = linkedHub();
    QVERIFY(rig);
    MainWindow* hub = rig->hub.get();
    const QString pcm = makeRecord(records_->path(), "rec", {});
    hub->scanAndProcessBackfill();
    QVERIFY(hub->isBackfillBusy());

    // The speech service cannot be reached for a token: the record stays first in line and is
    // tried again after a wait that doubles with each failure.
    for (const int waitMs : {10000, 20000, 40000}) {
        QTRY_VERIFY_WITH_TIMEOUT(!hub->isBackfillBusy(), 30000);
        QCOMPARE(hub->backfillQueue().size(), 1);
        QCOMPARE(hub->backfillQueue().first().pcmPath, pcm);
        rig->factory->fire(0);
        QVERIFY(!hub->isBackfillBusy());
        QCOMPARE(rig->factory->pending(waitMs), 1);
        QCOMPARE(fireOnce(rig->factory, waitMs), 1);
        QVERIFY(hub->isBackfillBusy());
        QCOMPARE(hub->currentBackfillItem().pcmPath, pcm);
    }

    // The network's return ends a wait early.
    QTRY_VERIFY_WITH_TIMEOUT(!hub->isBackfillBusy(), 30000);
    QCOMPARE(rig->factory->pending(80000), 1);
    emit hub->signal_networkstate(true);
    QVERIFY(hub->isBackfillBusy());
    QCOMPARE(hub->currentBackfillItem().pcmPath, pcm);
}

void TestMainWindowRecords::waitEndsEarly_data() {
    QTest::addColumn<QString>("event");
    QTest::newRow("the network's return") << "network";
    QTest::newRow("a relink") << "relink";
    QTest::newRow("the speech account again") << "account";
}

// What a wait after a failure stands in for may come sooner: the record is tried at once.
void TestMainWindowRecords::waitEndsEarly() {
    QFETCH(QString, event);
    auto rig = linkedHub();
    QVERIFY(rig);
    MainWindow* hub = rig->hub.get();
    const QString pcm = makeRecord(records_->path(), "rec", {});
    hub->scanAndProcessBackfill();
    QVERIFY(hub->isBackfillBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!hub->isBackfillBusy(), 30000);
    rig->factory->fire(0);
    QCOMPARE(rig->factory->pending(10000), 1);
    QVERIFY(!hub->isBackfillBusy());

    if (event == "network") {
        emit hub->signal_networkstate(true);
    } else if (event == "relink") {
        rig->unlinkBle();
        QTRY_VERIFY(!rig->factory->manager->isBleConnected());
        QVERIFY(rig->linkBle(5));
    } else {
        hub->setAsrRequestData(kSpeechAccount);
    }
    // Tried: still at it, or (the speech service still closed) failed again and waiting the
    // doubled time.
    QTRY_VERIFY(hub->isBackfillBusy() || rig->factory->pending(20000) == 1);
    QCOMPARE(hub->currentBackfillItem().pcmPath, pcm);
}

void TestMainWindowRecords::pageRetranscriptionWaitsForTheQueue() {
    auto rig = linkedHub();
    QVERIFY(rig);
    const QString first = makeRecord(records_->path(), "first", {});
    rig->hub->scanAndProcessBackfill();
    QCOMPARE(rig->hub->currentBackfillItem().pcmPath, first);
    QCOMPARE(rig->hub->asrManager()->runningJobs(), 1);

    // The page's request joins the queue instead of running beside the one in progress.
    const QString asked = makeRecord(records_->path(), "asked", kUploaded);
    emit rig->factory->web->signalSendAudioToText(asked);
    emit rig->factory->web->signalSendAudioToText(asked);
    QCOMPARE(rig->hub->asrManager()->runningJobs(), 1);
    QCOMPARE(rig->hub->backfillQueue().size(), 1);
    QCOMPARE(rig->hub->backfillQueue().first().pcmPath, asked);
    QCOMPARE(rig->hub->backfillQueue().first().kind, MainWindow::kBackfillTranscribe);

    // When the first ends, the page's record is transcribed.
    emit rig->hub->asrManager()->transcribeFailed(first, 1, "no credentials");
    rig->factory->fire(0);
    QCOMPARE(rig->hub->currentBackfillItem().pcmPath, asked);
    QVERIFY(rig->hub->isBackfillBusy());
}

void TestMainWindowRecords::detailRequestIsAlwaysAnswered_data() {
    QTest::addColumn<QString>("state");
    QTest::newRow("no mouse") << "no mouse";
    QTest::newRow("no speech account yet") << "no account";
    QTest::newRow("transcription failed") << "failed";
    QTest::newRow("upload answered empty") << "upload empty";
}

// A page asks for the detail of a record without its cloud audio: whenever the hub will not or
// cannot transcribe it again, the page gets what is stored, once.
void TestMainWindowRecords::detailRequestIsAlwaysAnswered() {
    QFETCH(QString, state);
    std::unique_ptr<HubRig> rig;
    // The speech service takes the token request and never answers it.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    if (state == "no mouse") {
        rig = std::make_unique<HubRig>();
        rig->hub->setAsrRequestData(kSpeechAccount);
        rig->factory->web->recordListManager()->setBase(records_->path(),
                                                        QStringLiteral("http://127.0.0.1:1"));
    } else {
        rig = linkedHub(state != "no account");
        QVERIFY(rig);
        if (state == "upload empty") {
            rig->hub->setAsrRequestData(accountWithSilentAuth(silent));
        }
    }
    MainWindow* hub = rig->hub.get();
    AIMain* web = rig->factory->web.get();
    const QString pcm = makeRecord(records_->path(), "rec", {{"content", "stored text\n"}});
    web->recordListManager()->refreshAll();
    const QString url = web->recordListManager()->allItems().value(0).url;
    QVERIFY(!url.isEmpty());
    FakePageView* page = rig->factory->pages->views.value(0);
    page->clearRecords();
    const auto details = [page] {
        QStringList found;
        for (const QString& text : page->eventTexts("mousecef")) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message.value("action").toString() == QLatin1String("PushRecordDetail")) {
                found << message.value("record").toString();
            }
        }
        return found;
    };

    web->RequestRecordDetail({{"record", QJsonObject{{"url", url}}}});
    if (state == "upload empty") {
        // Transcribed; the cloud is a closed port, so the upload gives no record.
        QVERIFY(hub->isBackfillBusy());
        QVERIFY(details().isEmpty());
        emit hub->asrManager()->transcribeFinished(pcm, {QStringLiteral("new words\n"), {}});
    }
    QTRY_COMPARE_WITH_TIMEOUT(details().size(), 1, 10000);
    QCOMPARE(details().first(), QString::fromUtf8([&] {
                 QFile file(replyOf(pcm));
                 file.open(QIODevice::ReadOnly);
                 return file.readAll();
             }()));
    if (state == "upload empty") {
        QCOMPARE(RecordReply::fromFile(replyOf(pcm)).content, QStringLiteral("new words\n"));
    }
    QTest::qWait(200);
    QCOMPARE(details().size(), 1);
}

void TestMainWindowRecords::sessionsStartOnceAndStopLate() {
    auto rig = linkedHub();
    QVERIFY(rig);
    MainWindow* hub = rig->hub.get();
    VoiceRecordManager* records = hub->findChild<VoiceRecordManager*>();
    QVERIFY(records);

    hub->OnStartRecognizeFromSlot(kRecordStart);
    VoiceRecordTask* first = records->currentTask();
    QVERIFY(first);
    hub->OnStartRecognizeFromSlot(kRecordStart);  // ignored while the session runs
    QCOMPARE(records->currentTask(), first);

    // End, and a new session within the 3000 ms: the late stop of the first does nothing.
    hub->OnSendSbcFromSlot(kRecordEnd, QByteArray());
    QVERIFY(!hub->isRecording());
    hub->OnStartRecognizeFromSlot(kRecordStart);
    VoiceRecordTask* second = records->currentTask();
    QVERIFY(second && second != first);
    QCOMPARE(rig->factory->fire(3000), 1);
    QCOMPARE(records->currentTask(), second);

    // The session's own late stop ends it.
    hub->OnSendSbcFromSlot(kRecordEnd, QByteArray());
    QCOMPARE(rig->factory->fire(3000), 1);
    QTRY_VERIFY_WITH_TIMEOUT(records->currentTask() == nullptr, 10000);
}

QTEST_MAIN(TestMainWindowRecords)
// A session the program did not live to end (killed, power cut) is only a PCM in its folder:
// the hub makes its record when it starts, so the pages list it and the catch-up takes it on.
void TestMainWindowRecords::interruptedSessionBecomesARecordAtStart() {
    const QString folder = sessions_->path() + "/2026-12/20261218093015";
    QVERIFY(QDir().mkpath(folder));
    QFile pcm(folder + "/20261218093015.pcm");
    QVERIFY(pcm.open(QIODevice::WriteOnly));
    pcm.write(QByteArray(32000, '\x10'));
    pcm.close();
    AppSettings& settings = AppSettings::instance();
    settings.setString(settings.record_save_path, sessions_->path());

    HubRig rig;
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folder + "/reply.json"), 30000);
    QCOMPARE(RecordReply::fromFile(folder + "/reply.json").title, QString("20261218093015"));
    QVERIFY(QFileInfo::exists(folder + "/20261218093015.mp3"));
}

#include "test_mainwindow_records.moc"

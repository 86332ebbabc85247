// A record that missed its transcript is caught up by the real hub against the loopback cloud
// and speech service: transcribed, uploaded (unless the cloud has it already) and summarised,
// each once, and left alone by the scans that follow.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "cloud/network_request.h"
#include "core/app_settings.h"
#include "core/record_reply.h"
#include "speech/korvana_asr_manager.h"
#include "speech/record_list_manager.h"
#include "tests/fakes/cloud_server/fake_cloud_server.h"
#include "tests/fakes/speech_server/fake_speech_server.h"
#include "tests/shell/hub_rig.h"

namespace {

constexpr char kPassPhrase[] = "loopback pass phrase";
constexpr int kLong = 20000;

}  // namespace

class TestMainWindowRecordsEndToEnd : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void recordWithoutTranscriptIsCaughtUpOnce_data();
    void recordWithoutTranscriptIsCaughtUpOnce();

  private:
    QTemporaryDir home_;
};

void TestMainWindowRecordsEndToEnd::initTestCase() {
    QVERIFY(home_.isValid());
    useTemporaryHome(home_.path());
    QLoggingCategory::setFilterRules("*.info=false\n*.warning=false");
    CloudTimings timings;
    timings.retryLaterMs = 50;
    MouseNetworkRequest::setTimings(timings);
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

QTEST_MAIN(TestMainWindowRecordsEndToEnd)
#include "test_mainwindow_records_end_to_end.moc"

/*
 * Runs file transcription jobs of KorvanaAsrManager against a fake speech server and checks the
 * two parsers of KorvanaFileAsr directly. A job test sets the job timings, hands the manager
 * credentials that point at the fake, waits for a token, writes a record folder and calls
 * retranscribe(). The outcome comes back as transcribeFinished or transcribeFailed, whose first
 * argument is the PCM path; the fake's recorded requests show what was sent. Every test gets a new
 * folder, fake and manager from init(), while the home folder serves the whole run.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "core/record_reply.h"
#include "speech/korvana_asr_manager.h"
#include "speech/korvana_file_asr.h"
#include "speech/korvana_stream_asr.h"
#include "speech/korvana_token_provider.h"
#include "tests/fakes/speech_server/fake_speech_server.h"

namespace {

// Upper limit in ms for a wait. The waits end as soon as their condition holds, so only a failing
// test takes this long.
constexpr int kLong = 20000;

// Port 0 lets the system pick a free port. The server closes when the function returns, so nothing
// listens there any more and a connection to the returned port is refused.
int closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Small pauses keep the tests quick: a transcript that stays pending is given up after 10 polls,
// about 200 ms of sleeping. The 5 s limits stay below kLong, so a single request that gets no
// answer ends the job's step before the test's own wait runs out.
KorvanaFileAsr::Timings shortTimings() {
    KorvanaFileAsr::Timings t;
    t.pollIntervalMs = 20;
    t.maxPolls = 10;
    t.uploadTimeoutMs = 5000;
    t.pollTimeoutMs = 5000;
    t.tokenWaitMs = 5000;
    return t;
}

}  // namespace

class TestKorvanaAsrManager : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pendingPageDetection_data();
    void pendingPageDetection();
    void transcriptParsing_data();
    void transcriptParsing();
    void transcribesARecord();
    void recordWithoutLanguageSendsEmptyLanid();
    void failures_data();
    void failures();
    void twoJobsRunAtOnce();
    void slowUploadReplyIsNotCutOff();
    void destroyingTheManagerDuringAJob_data();
    void destroyingTheManagerDuringAJob();
    void recognisersSurviveTheManager();
    void setConfigFetchesATokenOnTheTokenThread();

  private:
    KorvanaCredentials credentials() const;
    // A record folder with its PCM and "reply.json"; returns the PCM path.
    QString makeRecord(const QString& name, const QByteArray& pcm, const QString& language);
    bool waitForToken();

    // Lasts for the whole run, unlike dir_, which is replaced for each test.
    QTemporaryDir home_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<FakeSpeechServer> fake_;
    std::unique_ptr<KorvanaAsrManager> manager_;
};

// Runs before the first manager is built, so that settings looked up through these variables are
// found in the temporary home and not in the user's own.
void TestKorvanaAsrManager::initTestCase() {
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
}

// The fake must be started and know the account before a manager asks it for a token. If the start
// fails, Qt Test skips the test itself.
void TestKorvanaAsrManager::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    fake_ = std::make_unique<FakeSpeechServer>();
    QVERIFY(fake_->start());
    fake_->setAccount("app-1", "key-1", "secret-1");
    manager_ = std::make_unique<KorvanaAsrManager>();
    // A test that needs other waits calls this again before retranscribe().
    manager_->setFileJobTimings(shortTimings());
}

// The manager goes first, because its jobs and its token thread may still be using the fake and
// the record files. The pointer may already be empty, since some tests destroy the manager
// themselves.
void TestKorvanaAsrManager::cleanup() {
    manager_.reset();
    fake_.reset();
    dir_.reset();
}

// The hosts are read from the running fake, so this works only after init() has started it. The
// three account values must match those given to setAccount(), while the user id is just expected
// back in the request headers.
KorvanaCredentials TestKorvanaAsrManager::credentials() const {
    KorvanaCredentials c;
    c.appId = "app-1";
    c.apiKey = "key-1";
    c.apiSecret = "secret-1";
    c.userId = "user-7";
    c.authHost = fake_->httpBase();
    c.fileHost = fake_->httpBase();
    c.streamHost = fake_->wsBase();
    return c;
}

// For the name "rec1" this writes rec1/reply.json and rec1/rec1.pcm under dir_. The language in
// the reply decides the upload's lanid field, and the PCM's file name is what the upload carries
// and what setTranscript() can select by. The file is closed on return, so its bytes are written
// before a job opens it.
QString TestKorvanaAsrManager::makeRecord(const QString& name, const QByteArray& pcm,
                                          const QString& language) {
    const QString folder = dir_->filePath(name);
    QDir().mkpath(folder);
    RecordReply reply;
    reply.title = name;
    reply.language = language;
    reply.saveToFile(folder + "/reply.json");
    const QString pcmPath = folder + "/" + name + ".pcm";
    QFile file(pcmPath);
    file.open(QIODevice::WriteOnly);
    file.write(pcm);
    return pcmPath;
}

// setConfig() returns before the token is there, as the provider works on another thread, so the
// token is polled for. Returns false if none has come within kLong.
bool TestKorvanaAsrManager::waitForToken() {
    return QTest::qWaitFor([this] { return !manager_->provider()->token().isEmpty(); }, kLong);
}

void TestKorvanaAsrManager::pendingPageDetection_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("pending");
    QTest::newRow("doctype") << QByteArray("<!doctype html><html>") << true;
    QTest::newRow("spaces and upper case") << QByteArray("  \r\n <!DOCTYPE HTML>...") << true;
    QTest::newRow("html tag") << QByteArray("<HTML><body>wait</body>") << true;
    // The tag stands inside a JSON string: only a body that starts as a page counts as pending,
    // not one that merely contains a tag.
    QTest::newRow("json") << QByteArray("{\"text\":\"<html>\"}") << false;
    QTest::newRow("bom and json") << QByteArray("\xEF\xBB\xBF{\"text\":\"a\"}") << false;
}

void TestKorvanaAsrManager::pendingPageDetection() {
    QFETCH(QByteArray, body);
    QFETCH(bool, pending);
    QCOMPARE(KorvanaFileAsr::isPendingPage(body), pending);
}

// A transcript has one JSON object per line. Each accepted line adds its text and a line feed to
// the result, and one entry to the segments.
void TestKorvanaAsrManager::transcriptParsing_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("segments");
    QTest::newRow("bom, blank lines, crlf")
        << QByteArray("\xEF\xBB\xBF{\"text\":\"你好\",\"bg\":0}\r\n\r\n  {\"text\":\"world\"}  \n")
        << true << QString("你好\nworld\n") << 2;
    QTest::newRow("blank and non-json lines skipped")
        << QByteArray("{\"text\":\"only\"}\n\nnot json at all\n") << true << QString("only\n") << 1;
    // A line without text still counts once another line has one: it gives an empty text line and
    // a segment of its own, hence "\nb\n" and 2.
    QTest::newRow("object without text beside a text line")
        << QByteArray("{\"speaker\":1}\n{\"text\":\"b\"}") << true << QString("\nb\n") << 2;
    // An empty text is still a text: the third line alone gives "\n" and one segment, while the
    // empty object and the array give nothing.
    QTest::newRow("empty objects and arrays skipped")
        << QByteArray("{}\n[1,2]\n{\"text\":\"\"}") << true << QString("\n") << 1;
    // Valid JSON is not enough: with no "text" in any line the body is refused.
    QTest::newRow("error object is not a transcript")
        << QByteArray("{\"code\":500,\"msg\":\"internal\"}") << false << QString() << 0;
    QTest::newRow("plain text is not a transcript")
        << QByteArray("transcription service busy") << false << QString() << 0;
}

// The result starts out fresh, so the rows with ok false also check that a refused body leaves
// text and segments empty.
void TestKorvanaAsrManager::transcriptParsing() {
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    QFETCH(int, segments);
    KorvanaTransResult r;
    QCOMPARE(KorvanaFileAsr::parseTranscript(body, &r), ok);
    QCOMPARE(r.text, text);
    QCOMPARE(r.segments.size(), segments);
}

void TestKorvanaAsrManager::transcribesARecord() {
    manager_->setConfig(credentials());
    QVERIFY(waitForToken());
    const QByteArray pcm(32000, 'a');
    const QString pcmPath = makeRecord("rec1", pcm, "en_us");
    // The fake answers the first 2 polls as pending and the third with this body, which makes the
    // 3 polls checked below. No file name is given, so the transcript applies to the upload
    // whatever it is called.
    fake_->setTranscript(QString(), 2,
                         "\xEF\xBB\xBF{\"text\":\"hello\",\"bg\":0}\n\n{\"text\":\"world\"}\n");

    // The spies must exist before the job starts, or an early signal would be missed.
    QSignalSpy finished(manager_.get(), &KorvanaAsrManager::transcribeFinished);
    QSignalSpy failed(manager_.get(), &KorvanaAsrManager::transcribeFailed);
    manager_->retranscribe(pcmPath);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kLong);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(finished.at(0).at(0).toString(), pcmPath);
    const KorvanaTransResult r = finished.at(0).at(1).value<KorvanaTransResult>();
    QCOMPARE(r.text, QStringLiteral("hello\nworld\n"));
    QCOMPARE(r.segments.size(), 2);
    QCOMPARE(r.segments.at(0).toObject().value("bg").toInt(), 0);
    QCOMPARE(fake_->polls().size(), 3);

    const QList<FakeSpeechServer::HttpRecord> uploads = fake_->uploads();
    QCOMPARE(uploads.size(), 1);
    const FakeSpeechServer::HttpRecord& up = uploads.at(0);
    QCOMPARE(up.headers.value("x-vx-authorization"), manager_->provider()->token().toUtf8());
    QCOMPARE(up.headers.value("x-vx-user-id"), QByteArray("user-7"));
    QCOMPARE(up.parts.size(), 3);
    QCOMPARE(up.parts.at(0).disposition,
             QByteArray("form-data; name=\"file\"; filename=\"rec1.pcm\""));
    QCOMPARE(up.parts.at(0).contentType, QByteArray("application/octet-stream"));
    QCOMPARE(up.parts.at(0).body, pcm);
    QCOMPARE(up.parts.at(1).disposition, QByteArray("form-data; name=\"lanid\""));
    QCOMPARE(up.parts.at(1).body, QByteArray("1"));
    QVERIFY(up.parts.at(1).contentType.isEmpty());
    QCOMPARE(up.parts.at(2).name, QByteArray("mp"));
    QCOMPARE(up.parts.at(2).body, QByteArray("1"));
    QCOMPARE(fake_->polls().at(0).path, QByteArray("/VoiceTransTts/tts-1"));
    QCOMPARE(fake_->polls().at(0).headers.value("x-vx-user-id"), QByteArray("user-7"));
    // The job may still be winding down when its result arrives, so the count is waited for
    // instead of compared once.
    QTRY_COMPARE_WITH_TIMEOUT(manager_->runningJobs(), 0, kLong);
}

// The lanid part is still sent when the record has no language, only with an empty body, so the
// order of the parts stays the same.
void TestKorvanaAsrManager::recordWithoutLanguageSendsEmptyLanid() {
    manager_->setConfig(credentials());
    QVERIFY(waitForToken());
    const QString pcmPath = makeRecord("rec2", QByteArray(640, 'b'), QString());
    fake_->setTranscript(QString(), 0, "{\"text\":\"x\"}");
    QSignalSpy finished(manager_.get(), &KorvanaAsrManager::transcribeFinished);
    manager_->retranscribe(pcmPath);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kLong);
    QCOMPARE(fake_->uploads().at(0).parts.at(1).name, QByteArray("lanid"));
    QCOMPARE(fake_->uploads().at(0).parts.at(1).body, QByteArray());
}

// The setup column is either a plain name or "reply:" or "body:" followed by the text the fake is
// to send. The codes tell the stage that failed: -3 token, -4 audio file, -5 upload transfer, -6
// no tts in the reply, -7 no transcript from the polls. A code sent by the service, such as 7,
// passes through, and a reply without one gives -1.
void TestKorvanaAsrManager::failures_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("msg");  // a prefix
    QTest::newRow("no token") << "no-secret" << -3 << "no korvana token";
    QTest::newRow("token service silent") << "token-stalled" << -3 << "no korvana token";
    QTest::newRow("missing pcm") << "missing-pcm" << -4 << "cannot open audio file: ";
    // The empty prefix accepts any wording; the test still demands that the message is not empty.
    QTest::newRow("upload refused") << "upload-closed" << -5 << "";
    // The network layer's text names the address: without its user info.
    QTest::newRow("upload to no such address")
        << "upload-missing" << -5 << "Error transferring http://127.0.0.1:";
    QTest::newRow("upload never answered") << "upload-stalled" << -5 << "upload timed out";
    QTest::newRow("upload reply without code") << "reply:{\"msg\":\"denied\"}" << -1 << "denied";
    QTest::newRow("upload rejected, no msg")
        << "reply:{\"code\":7,\"msg\":\"\"}" << 7 << "file-asr submit failed";
    QTest::newRow("upload without tts") << "reply:{\"code\":0,\"data\":{}}" << -6 << "empty tts";
    QTest::newRow("always pending") << "pending" << -7 << "text fetch empty";
    QTest::newRow("polls never answered") << "poll-stalled" << -7 << "text fetch empty";
    // The 500 in the body is not passed on: an error seen while polling ends as -7.
    QTest::newRow("error object instead of transcript")
        << "body:{\"code\":500,\"msg\":\"internal\"}" << -7 << "text fetch empty";
    QTest::newRow("garbage instead of transcript")
        << "body:service busy" << -7 << "text fetch empty";
}

void TestKorvanaAsrManager::failures() {
    QFETCH(QString, setup);
    QFETCH(int, code);
    QFETCH(QString, msg);

    KorvanaCredentials c = credentials();
    KorvanaFileAsr::Timings t = shortTimings();
    // The folder and its reply.json are made for every row, so in "missing-pcm" the audio is the
    // only thing absent.
    QString pcmPath = makeRecord("rec", QByteArray(640, 'c'), "zh_cn");
    fake_->setTranscript(QString(), 0, "{\"text\":\"fine\"}");
    if (setup == "no-secret") {
        c.apiSecret.clear();
    } else if (setup == "token-stalled") {
        fake_->setTokenStalled(true);
        // Must be set before setConfig() below, which starts the token request.
        manager_->provider()->setRequestTimeoutMs(300);
    } else if (setup == "missing-pcm") {
        pcmPath = dir_->filePath("rec/none.pcm");
    } else if (setup == "upload-closed") {
        c.fileHost = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    } else if (setup == "upload-missing") {
        c.fileHost = c.fileHost.replace("://", "://USER:SECRET@") + "/gone";
    } else if (setup == "upload-stalled") {
        fake_->setUploadStalled(true);
        t.uploadTimeoutMs = 300;
    } else if (setup.startsWith("reply:")) {
        // mid(6) cuts off "reply:", so "reply:{"code":7,"msg":""}" sends only the JSON. The
        // "body:" case below cuts 5 characters in the same way.
        fake_->setUploadReply(setup.mid(6).toUtf8());
    } else if (setup == "pending") {
        // 1000 pending answers against at most 10 polls: the job runs out of polls first.
        fake_->setTranscript(QString(), 1000, "{\"text\":\"late\"}");
    } else if (setup == "poll-stalled") {
        fake_->setPollStalled(true);
        // Three polls of 100 ms end well within a second. The usual 10 polls of 5 s would take 50
        // s and outlast kLong.
        t.pollTimeoutMs = 100;
        t.maxPolls = 3;
    } else if (setup.startsWith("body:")) {
        fake_->setTranscript(QString(), 1, setup.mid(5).toUtf8());
    }
    manager_->setFileJobTimings(t);
    manager_->setConfig(c);
    // In these two rows a token never comes, and waiting for one would fail the test before the
    // job had run.
    if (setup != "no-secret" && setup != "token-stalled") {
        QVERIFY(waitForToken());
    }

    QSignalSpy finished(manager_.get(), &KorvanaAsrManager::transcribeFinished);
    QSignalSpy failed(manager_.get(), &KorvanaAsrManager::transcribeFailed);
    manager_->retranscribe(pcmPath);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kLong);
    QCOMPARE(failed.at(0).at(0).toString(), pcmPath);
    QCOMPARE(failed.at(0).at(1).toInt(), code);
    const QString got = failed.at(0).at(2).toString();
    QVERIFY2(got.startsWith(msg), qPrintable(got));
    QVERIFY(!got.isEmpty());
    QVERIFY2(!got.contains("SECRET") && !got.contains("USER"), qPrintable(got));
    // Once no job is left, the counts are final: the checks after this catch a job that reports
    // twice or reports both ways.
    QTRY_COMPARE_WITH_TIMEOUT(manager_->runningJobs(), 0, kLong);
    QCOMPARE(finished.count(), 0);
    QCOMPARE(failed.count(), 1);
}

void TestKorvanaAsrManager::twoJobsRunAtOnce() {
    KorvanaFileAsr::Timings t = shortTimings();
    t.maxPolls = 100000;  // both keep polling until the test lets the transcripts appear
    manager_->setFileJobTimings(t);
    manager_->setConfig(credentials());
    QVERIFY(waitForToken());
    const QString a = makeRecord("a", QByteArray(640, 'a'), "zh_cn");
    const QString b = makeRecord("b", QByteArray(640, 'b'), "ja_jp");
    // Neither job can end by itself: 1000000 pending answers exceed the 100000 polls, and those
    // would take at least 2000 s at 20 ms each.
    fake_->setTranscript("a.pcm", 1000000, "{\"text\":\"from a\"}");
    fake_->setTranscript("b.pcm", 1000000, "{\"text\":\"from b\"}");

    QSignalSpy finished(manager_.get(), &KorvanaAsrManager::transcribeFinished);
    manager_->retranscribe(a);
    manager_->retranscribe(b);
    // The count is checked before the event loop runs again, so both jobs must be counted from the
    // moment they are asked for.
    QCOMPARE(manager_->runningJobs(), 2);
    // Both uploaded while neither can have finished: they run side by side.
    QTRY_COMPARE_WITH_TIMEOUT(fake_->uploads().size(), 2, kLong);
    QCOMPARE(finished.count(), 0);
    // Replaces the earlier setting, so that the next poll for each file gets its transcript.
    fake_->setTranscript("a.pcm", 0, "{\"text\":\"from a\"}");
    fake_->setTranscript("b.pcm", 0, "{\"text\":\"from b\"}");
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, kLong);
    // Keyed by path, because either job may finish first.
    QHash<QString, QString> texts;
    for (const QList<QVariant>& args : finished) {
        texts.insert(args.at(0).toString(), args.at(1).value<KorvanaTransResult>().text);
    }
    QCOMPARE(texts.value(a), QStringLiteral("from a\n"));
    QCOMPARE(texts.value(b), QStringLiteral("from b\n"));
    QTRY_COMPARE_WITH_TIMEOUT(manager_->runningJobs(), 0, kLong);
}

// The upload's time-out is one of silence: an answer that keeps coming, byte by byte, for longer
// than the time-out in total is still read to its end.
void TestKorvanaAsrManager::slowUploadReplyIsNotCutOff() {
    KorvanaFileAsr::Timings t = shortTimings();
    t.uploadTimeoutMs = 1500;
    manager_->setFileJobTimings(t);
    manager_->setConfig(credentials());
    QVERIFY(waitForToken());
    fake_->setUploadReplyTrickleMs(50);  // the answer of about 45 bytes takes over 2 s
    fake_->setTranscript(QString(), 0, "{\"text\":\"slow\"}");
    const QString pcmPath = makeRecord("slow", QByteArray(640, 's'), "zh_cn");

    QSignalSpy finished(manager_.get(), &KorvanaAsrManager::transcribeFinished);
    QSignalSpy failed(manager_.get(), &KorvanaAsrManager::transcribeFailed);
    QElapsedTimer elapsed;
    elapsed.start();
    manager_->retranscribe(pcmPath);
    // Waits for either signal, so a failure ends the wait at once and its message is shown by the
    // next check.
    QTRY_VERIFY_WITH_TIMEOUT(finished.count() + failed.count() == 1, kLong);
    // The message may be evaluated even when the check passes, so an empty list must not be
    // indexed.
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.at(0).at(2).toString()));
    QCOMPARE(finished.at(0).at(1).value<KorvanaTransResult>().text, QStringLiteral("slow\n"));
    QVERIFY(elapsed.elapsed() > t.uploadTimeoutMs);  // the whole answer outlasted the time-out
}

// "poll" leaves a poll request unanswered, while "pending" answers it and catches the jobs in the
// pause before the next one.
void TestKorvanaAsrManager::destroyingTheManagerDuringAJob_data() {
    QTest::addColumn<QString>("stage");
    QTest::newRow("waiting for a token") << "token";
    QTest::newRow("uploading") << "upload";
    QTest::newRow("polling") << "poll";
    QTest::newRow("sleeping between polls") << "pending";
}

void TestKorvanaAsrManager::destroyingTheManagerDuringAJob() {
    QFETCH(QString, stage);
    KorvanaFileAsr::Timings t = shortTimings();
    // Long waits: only the cancellation can end them in time.
    t.uploadTimeoutMs = 600000;
    t.pollTimeoutMs = 600000;
    t.tokenWaitMs = 600000;
    t.pollIntervalMs = 600000;
    manager_->setFileJobTimings(t);
    manager_->provider()->setRequestTimeoutMs(600000);
    if (stage == "token") {
        fake_->setTokenStalled(true);
    }
    manager_->setConfig(credentials());
    if (stage != "token") {
        QVERIFY(waitForToken());
    }
    // The stalls are set after the token has arrived and before the jobs start, so each job gets
    // as far as the chosen stage and stops there.
    fake_->setUploadStalled(stage == "upload");
    fake_->setPollStalled(stage == "poll");
    fake_->setTranscript(QString(), 1000, "{\"text\":\"x\"}");

    const QString pcm = makeRecord("rec", QByteArray(640, 'd'), "zh_cn");
    QSignalSpy finished(manager_.get(), &KorvanaAsrManager::transcribeFinished);
    QSignalSpy failed(manager_.get(), &KorvanaAsrManager::transcribeFailed);
    // Two jobs on the same record: both run, and the destruction has to end more than one.
    manager_->retranscribe(pcm);
    manager_->retranscribe(pcm);
    if (stage == "token") {
        QTRY_VERIFY_WITH_TIMEOUT(!fake_->tokenRequests().isEmpty(), kLong);
        // The token request comes from setConfig() and says nothing about the jobs, so they get a
        // moment to reach their own wait.
        QTest::qWait(50);
    } else if (stage == "upload") {
        QTRY_COMPARE_WITH_TIMEOUT(fake_->uploads().size(), 2, kLong);
    } else {
        // With 10 minutes between polls no job gets to a second one, so two polls mean that both
        // jobs have arrived.
        QTRY_VERIFY_WITH_TIMEOUT(fake_->polls().size() >= 2, kLong);
    }

    QElapsedTimer timer;
    timer.start();
    // Only the destruction is timed. Any wait left to run its course would take 600 s, far over
    // the limit of 10 s.
    manager_.reset();
    QVERIFY2(timer.elapsed() < 10000, "the jobs were not cancelled");
    // Lets anything still queued run, so that a result reported after the destruction would be
    // counted.
    QCoreApplication::processEvents();
    QTest::qWait(50);
    QCOMPARE(finished.count(), 0);
}

void TestKorvanaAsrManager::recognisersSurviveTheManager() {
    manager_->setConfig(credentials());
    QVERIFY(waitForToken());
    // Made without a parent and owned here, so it outlives the manager.
    std::unique_ptr<RealtimeAsrI> asr(manager_->createStreamAsr(nullptr));
    asr->onMeetingOperate(1);
    QTRY_VERIFY_WITH_TIMEOUT(asr->isConnected(), kLong);
    asr->onMeetingOperate(2);
    asr->stop();

    manager_.reset();  // the provider goes with it
    // A start with the provider gone must neither crash nor connect: the session count stays at
    // the one made before.
    asr->onMeetingOperate(1);
    QTest::qWait(1500);  // past the reconnect tick, which must not touch the old provider
    QCOMPARE(fake_->sessionCount(), 1);
    asr->onMeetingOperate(2);
}

void TestKorvanaAsrManager::setConfigFetchesATokenOnTheTokenThread() {
    QSignalSpy failed(manager_->provider(), &KorvanaTokenProvider::tokenFailed);
    manager_->setConfig(credentials());
    QCOMPARE(manager_->config().appId, QStringLiteral("app-1"));
    QVERIFY(waitForToken());
    // One request only: setConfig() alone fetches the token, and asking for it in waitForToken()
    // causes no further one.
    QCOMPARE(fake_->tokenRequests().size(), 1);
    QVERIFY(manager_->provider()->thread() != QThread::currentThread());
    QCOMPARE(failed.count(), 0);
}

// Runs on a QCoreApplication: the tests need an event loop but no display.
QTEST_GUILESS_MAIN(TestKorvanaAsrManager)
#include "test_korvana_asr_manager.moc"

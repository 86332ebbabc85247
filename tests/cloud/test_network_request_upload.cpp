#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include "cloud_test_fixture.h"

using Reply = FakeCloudServer::Reply;

// The record upload against the fake cloud: the multipart body as the cloud receives it, the
// record request that follows, and the outcome of each way the exchange can go.
class TestNetworkRequestUpload : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void multipartCarriesFileAndRecord();
    void outcomes_data();
    void outcomes();
    void withoutTokenNothingIsSent();
    void missingFileGivesNoSignal();
    void uploadFromPoolThread();
    void stalledUploadTimesOut();
    void revokedTokenIsRefreshedOnceAndRetriedOnce_data();
    void revokedTokenIsRefreshedOnceAndRetriedOnce();
    void logHoldsNoSignedQuery_data();
    void logHoldsNoSignedQuery();

  private:
    QString writeAudio(const QString& relativePath, int size);
    // Shared by the whole class: set up once in initTestCase, while its server is started and
    // stopped around each test function and data row.
    cloudtest::Environment env_;
};

// A failed check here makes Qt Test skip the test functions, so they can rely on a working
// environment.
void TestNetworkRequestUpload::initTestCase() {
    QVERIFY(env_.setUp());
}

void TestNetworkRequestUpload::init() {
    env_.startServer();
}

void TestNetworkRequestUpload::cleanup() {
    env_.stopServer();
}

// Creates the parent folders, fills the file with random bytes and returns its full path. An empty
// string means that the file could not be opened.
QString TestNetworkRequestUpload::writeAudio(const QString& relativePath, int size) {
    const QString path = env_.path(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return QString();
    }
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        // The cast keeps the low byte of each random number, so zero and line-end bytes can occur.
        // A transfer that handled the audio as text would show up as a content mismatch.
        bytes[i] = static_cast<char>(QRandomGenerator::global()->generate());
    }
    file.write(bytes);
    // The QFile destructor flushes and closes the file on return, so callers can read or upload
    // the full content straight away.
    return path;
}

void TestNetworkRequestUpload::multipartCarriesFileAndRecord() {
    FakeCloudServer& server = env_.server();
    const QString path = writeAudio("records/2026-12/20261218_101500/20261218_101500.mp3", 300000);
    QVERIFY(!path.isEmpty());
    QFile source(path);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();

    const QJsonObject info{{"title", "20261218_101500"},
                           {"content", "hello \"world\""},
                           {"voice_url", "https://old.example/old.mp3"}};
    MouseNetworkRequest client;
    QSignalSpy added(&client, &MouseNetworkRequest::voiceTranscribeAdded);
    client.uploadRecordFile(path, info);
    QCOMPARE(added.count(), 1);  // inside the blocking call

    const QList<FakeCloudServer::Request> uploads = server.received(FakeCloudServer::kUploadPath);
    QCOMPARE(uploads.size(), 1);
    QCOMPARE(uploads.first().parts.size(), 1);
    const FakeCloudServer::Part& part = uploads.first().parts.first();
    QCOMPARE(part.name, QStringLiteral("file"));
    QCOMPARE(part.fileName, QStringLiteral("20261218_101500.mp3"));
    QCOMPARE(part.contentType, QStringLiteral("application/octet-stream"));
    QVERIFY(part.content == bytes);

    const QList<FakeCloudServer::Request> records =
        server.received(FakeCloudServer::kAddRecordPath);
    QCOMPARE(records.size(), 1);
    const QString url = server.baseUrl() + "/files/20261218_101500.mp3?" +
                        QLatin1String(FakeCloudServer::kSignedQuery);
    QJsonObject expected = info;
    expected.insert("voice_url", url);
    QCOMPARE(records.first().json(), expected);
    QVERIFY(records.first().body.contains("\n    \""));  // indented

    const QString reply = added.first().first().toString();
    QVERIFY(reply.endsWith("}\n"));
    const QJsonObject created = QJsonDocument::fromJson(reply.toUtf8()).object();
    QCOMPARE(created.value("voice_url").toString(), url);
    QCOMPARE(created.value("id").toString(), QStringLiteral("rec-1"));
}

// The two stages fail differently. A failed upload gives one signal with an empty string and no
// record request; a failed record request gives no signal at all. Code that waits for the signal
// has to allow for the second case.
void TestNetworkRequestUpload::outcomes_data() {
    QTest::addColumn<Reply>("uploadReply");
    QTest::addColumn<Reply>("recordReply");
    QTest::addColumn<int>("recordRequests");
    QTest::addColumn<int>("signalCount");
    QTest::addColumn<QString>("signalled");
    const Reply created = Reply::success(QJsonObject{{"id", "R9"}});
    const Reply stored = Reply::success("https://files.example/a.mp3");
    QTest::newRow("upload network error") << Reply::httpError(500) << created << 0 << 1 << "";
    QTest::newRow("upload dropped") << Reply::dropped() << created << 0 << 1 << "";
    QTest::newRow("upload code 0") << Reply::envelope(0, "full") << created << 0 << 1 << "";
    // A successful envelope is not enough: the data must be a non-empty string, otherwise the
    // result is the same as for a failed upload. The next row has an object in place of that
    // string.
    QTest::newRow("upload empty url") << Reply::success("") << created << 0 << 1 << "";
    QTest::newRow("upload url as object")
        << Reply::success(QJsonObject{{"url", "https://x"}}) << created << 0 << 1 << "";
    QTest::newRow("upload not json") << Reply::raw("<html>") << created << 0 << 1 << "";
    QTest::newRow("record network error") << stored << Reply::httpError(500) << 1 << 0 << "";
    QTest::newRow("record code 0") << stored << Reply::envelope(0, "bad") << 1 << 0 << "";
    QTest::newRow("record created") << stored << created << 1 << 1 << "{\n    \"id\": \"R9\"\n}\n";
    // Success without data still yields an empty JSON object, "{\n}\n", which listeners can tell
    // from the empty string of a failed upload.
    QTest::newRow("record without data") << stored << Reply::success() << 1 << 1 << "{\n}\n";
}

void TestNetworkRequestUpload::outcomes() {
    QFETCH(Reply, uploadReply);
    QFETCH(Reply, recordReply);
    QFETCH(int, recordRequests);
    QFETCH(int, signalCount);
    QFETCH(QString, signalled);
    FakeCloudServer& server = env_.server();
    server.enqueue(FakeCloudServer::kUploadPath, uploadReply);
    // Queued even for the rows where the upload fails, so a record request sent by mistake would
    // get a normal answer and be caught by the count below.
    server.enqueue(FakeCloudServer::kAddRecordPath, recordReply);
    const QString path = writeAudio("work/take.mp3", 2048);
    {
        // As the recording task does it: a client of its own, gone when the call returns.
        MouseNetworkRequest client;
        QSignalSpy added(&client, &MouseNetworkRequest::voiceTranscribeAdded);
        client.uploadRecordFile(path, QJsonObject{{"title", "take"}});
        QCOMPARE(added.count(), signalCount);
        // With no signal expected the spy is empty and first() would have nothing to return, so
        // the text column is ignored for those rows.
        if (signalCount > 0) {
            QCOMPARE(added.first().first().toString(), signalled);
        }
    }
    // Exactly one upload in each row, so neither a server error nor a dropped connection is
    // retried.
    QCOMPARE(server.count(FakeCloudServer::kUploadPath), 1);
    QCOMPARE(server.count(FakeCloudServer::kAddRecordPath), recordRequests);
}

void TestNetworkRequestUpload::withoutTokenNothingIsSent() {
    FakeCloudServer& server = env_.server();
    server.setStandingReply(FakeCloudServer::kTokenPath, Reply::envelope(0, "no"));
    MouseNetworkRequest client;
    QSignalSpy added(&client, &MouseNetworkRequest::voiceTranscribeAdded);
    // The file does not exist, yet one empty signal arrives, whereas the next test gets none for
    // the same path with a token at hand. The token is therefore obtained before the file is
    // looked at.
    client.uploadRecordFile(env_.path("no-such-file.mp3"), QJsonObject());
    QCOMPARE(added.count(), 1);
    QCOMPARE(added.first().first().toString(), QString());
    QCOMPARE(server.count(FakeCloudServer::kUploadPath), 0);
}

// With a token available, a file that cannot be read ends the call silently: no upload and no
// signal, not even an empty one.
void TestNetworkRequestUpload::missingFileGivesNoSignal() {
    FakeCloudServer& server = env_.server();
    MouseNetworkRequest client;
    QSignalSpy added(&client, &MouseNetworkRequest::voiceTranscribeAdded);
    client.uploadRecordFile(env_.path("no-such-file.mp3"), QJsonObject());
    QCOMPARE(added.count(), 0);
    QCOMPARE(server.count(FakeCloudServer::kUploadPath), 0);
}

// Recording tasks upload on pool threads, each with a client made there.
void TestNetworkRequestUpload::uploadFromPoolThread() {
    FakeCloudServer& server = env_.server();
    const QString first = writeAudio("work/one.mp3", 4096);
    const QString second = writeAudio("work/two.mp3", 4096);
    QMutex mutex;
    QStringList replies;
    for (const QString& path : {first, second}) {
        QThreadPool::globalInstance()->start([path, &mutex, &replies]() {
            // Created inside the task so that the client belongs to the pool thread that runs its
            // blocking call.
            MouseNetworkRequest client;
            // Connected without a context object, the lambda runs on the emitting pool thread.
            // Both tasks can append at the same time, hence the mutex.
            QObject::connect(&client, &MouseNetworkRequest::voiceTranscribeAdded,
                             [&mutex, &replies](const QString& reply) {
                                 QMutexLocker locker(&mutex);
                                 replies.append(reply);
                             });
            client.uploadRecordFile(path, QJsonObject{{"title", QFileInfo(path).baseName()}});
        });
    }
    // Blocks the test thread without running its event loop, so the uploads must finish without
    // help from it. Once it returns true, replies can be read without the lock.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QCOMPARE(replies.size(), 2);
    for (const QString& reply : replies) {
        // The tasks may finish in either order, so only the presence of an id is checked, not
        // which reply came first.
        QVERIFY(!QJsonDocument::fromJson(reply.toUtf8()).object().value("id").toString().isEmpty());
    }
    QCOMPARE(server.count(FakeCloudServer::kUploadPath), 2);
    QCOMPARE(server.count(FakeCloudServer::kAddRecordPath), 2);
}

void TestNetworkRequestUpload::stalledUploadTimesOut() {
    FakeCloudServer& server = env_.server();
    // Timings are static and so apply to every client in the process; the old values are kept to
    // be put back after the call.
    const CloudTimings timings = MouseNetworkRequest::timings();
    CloudTimings shortTimeout = timings;
    shortTimeout.blockingTransferTimeoutMs = 300;
    MouseNetworkRequest::setTimings(shortTimeout);
    // The reply is delayed far beyond the 300 ms timeout, so the call can only end by timing out.
    server.enqueue(FakeCloudServer::kUploadPath,
                   Reply::success("https://files.example/late.mp3").after(60000));
    const QString path = writeAudio("work/late.mp3", 1024);
    MouseNetworkRequest client;
    QSignalSpy added(&client, &MouseNetworkRequest::voiceTranscribeAdded);
    client.uploadRecordFile(path, QJsonObject());
    // Restored before the comparisons, because a failing QCOMPARE returns at once and would leave
    // the short timeout to later tests.
    MouseNetworkRequest::setTimings(timings);
    // A timeout ends like a failed upload: one empty signal and no record request.
    QCOMPARE(added.count(), 1);
    QCOMPARE(added.first().first().toString(), QString());
    QCOMPARE(server.count(FakeCloudServer::kAddRecordPath), 0);
}

// A token the cloud revoked, as a recording task meets it: a client of its own, gone when the
// call returns. The refresh happens inside the call, once, and the refused request is made once
// more with the fresh token; every later upload then uses that token.
void TestNetworkRequestUpload::revokedTokenIsRefreshedOnceAndRetriedOnce_data() {
    // The uploads and records columns are request totals including the retry. In the "record" row
    // the refused record is posted again, giving 2, but the file is not sent again, giving 1. In
    // "upload, twice" both uploads are refused, so no record is posted.
    QTest::addColumn<QString>("refusedPath");
    QTest::addColumn<int>("refusals");
    QTest::addColumn<int>("uploads");
    QTest::addColumn<int>("records");
    QTest::addColumn<bool>("created");
    QTest::newRow("upload") << FakeCloudServer::kUploadPath << 1 << 2 << 1 << true;
    QTest::newRow("record") << FakeCloudServer::kAddRecordPath << 1 << 1 << 2 << true;
    QTest::newRow("upload, twice") << FakeCloudServer::kUploadPath << 2 << 2 << 0 << false;
    QTest::newRow("record, twice") << FakeCloudServer::kAddRecordPath << 2 << 1 << 2 << false;
}

void TestNetworkRequestUpload::revokedTokenIsRefreshedOnceAndRetriedOnce() {
    QFETCH(QString, refusedPath);
    QFETCH(int, refusals);
    QFETCH(int, uploads);
    QFETCH(int, records);
    QFETCH(bool, created);
    FakeCloudServer& server = env_.server();
    {
        // Fetches a token that stays in use after this client is gone, so the upload below starts
        // with one that has been revoked.
        MouseNetworkRequest client;
        QVERIFY(client.ensureToken());
    }
    server.setRequireIssuedToken(true);
    server.revokeTokens();
    // Forgets the first token request, so that the count of 1 checked later covers the refresh
    // alone.
    server.clearReceived();
    // Once: the revocation refuses the old token. Twice: the fresh token is refused as well.
    const bool record = refusedPath == FakeCloudServer::kAddRecordPath;
    // A single upload refusal needs nothing queued, since the server itself rejects the revoked
    // token. Two refusals must be queued because the fresh token would be accepted, and a record
    // refusal because the token is already renewed or bypassed by then.
    if (refusals > 1 || record) {
        for (int i = 0; i < refusals; ++i) {
            server.enqueue(refusedPath, Reply::tokenError());
        }
    }
    if (record) {
        // The upload goes through; only the record request refuses the token.
        server.enqueue(FakeCloudServer::kUploadPath,
                       Reply::success(QStringLiteral("https://files.example/a.mp3")));
    }
    const QString path = writeAudio("work/revoked.mp3", 4096);
    QStringList signalled;
    {
        MouseNetworkRequest client;
        connect(&client, &MouseNetworkRequest::voiceTranscribeAdded,
                [&signalled](const QString& reply) { signalled << reply; });
        client.uploadRecordFile(path, QJsonObject{{"title", "revoked"}});
    }
    QTest::qWait(200);  // nothing may follow once the client is gone
    // Still 1 in the "twice" rows: a second refusal ends the attempt instead of starting another
    // refresh.
    QCOMPARE(server.count(FakeCloudServer::kTokenPath), 1);
    QCOMPARE(server.count(FakeCloudServer::kUploadPath), uploads);
    QCOMPARE(server.count(FakeCloudServer::kAddRecordPath), records);
    // For the failing rows this accepts either no signal or one empty signal; success needs
    // exactly one signal with text.
    QCOMPARE(signalled.size() == 1 && !signalled.first().isEmpty(), created);
    if (created) {
        // Holds the refused request and its retry, so the first and last token headers must differ
        // and the last must be one the server issued.
        const QList<FakeCloudServer::Request> sent = server.received(refusedPath);
        QVERIFY(sent.last().header("token") != sent.first().header("token"));
        QVERIFY(server.issuedTokens().contains(sent.last().header("token")));

        // The next upload, in a new client, uses the fresh token at once.
        server.clearReceived();
        MouseNetworkRequest next;
        next.uploadRecordFile(path, QJsonObject{{"title", "next"}});
        QCOMPARE(server.count(FakeCloudServer::kTokenPath), 0);
        QCOMPARE(server.count(FakeCloudServer::kUploadPath), 1);
        QCOMPARE(server.count(FakeCloudServer::kAddRecordPath), 1);
    }
}

// The stored audio's address is signed: its query carries the signature and a token. Whatever
// line of the upload shows it (the address itself, the record sent, the cloud's answer, a
// refusal that echoes it) shows where it leads and nothing of its query; the cloud still gets
// the whole address.
void TestNetworkRequestUpload::logHoldsNoSignedQuery_data() {
    QTest::addColumn<QString>("refused");  // "", "upload" or "record"
    QTest::newRow("record created") << "";
    QTest::newRow("record refused, echoing it") << "record";
    QTest::newRow("upload refused, echoing it") << "upload";
}

void TestNetworkRequestUpload::logHoldsNoSignedQuery() {
    QFETCH(QString, refused);
    FakeCloudServer& server = env_.server();
    const QString bare = server.baseUrl() + "/files/signed.mp3";
    const QString signedUrl = bare + '?' + QLatin1String(FakeCloudServer::kSignedQuery);
    if (refused == "upload") {
        server.enqueue(FakeCloudServer::kUploadPath, Reply::envelope(0, "quota", signedUrl));
    } else if (refused == "record") {
        server.enqueue(FakeCloudServer::kAddRecordPath,
                       Reply::envelope(0, "refused", QJsonObject{{"voice_url", signedUrl}}));
    }
    const QString path = writeAudio("work/signed.mp3", 2048);
    const int before = cloudtest::LogRecorder::instance().lines().size();
    {
        MouseNetworkRequest client;
        client.uploadRecordFile(path, QJsonObject{{"title", "signed"}});
    }
    const QStringList logged = cloudtest::LogRecorder::instance().lines().mid(before);
    const QString all = logged.join('\n');
    for (const char* secret : {"q-signature", "q-sign", "token=", "cos-token-5f1e2d3c4b",
                               "8f2c6a1d0b9e4f7a3c5d2e1b0a9f8e7d6c5b4a39"}) {
        QVERIFY2(!all.contains(QLatin1String(secret)), qPrintable(all));
    }
    if (refused == "upload") {
        QVERIFY2(all.contains("Upload Record File: ") && all.contains(bare), qPrintable(all));
        return;
    }
    QVERIFY2(logged.contains("voice_url: " + bare), qPrintable(all));
    QVERIFY2(all.contains("addVoiceTranscribe post json: {\n") &&
                 all.contains("\"voice_url\": \"" + bare + "\""),
             qPrintable(all));
    QVERIFY2(all.contains(refused == "record" ? "voiceTranscribe add: "
                                              : "onVoiceTranscribeAddReplied:"),
             qPrintable(all));
    const QList<FakeCloudServer::Request> records =
        server.received(FakeCloudServer::kAddRecordPath);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.first().json().value("voice_url").toString(), signedUrl);
}

// A core application without a GUI is enough here. The .moc include below is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestNetworkRequestUpload)
#include "test_network_request_upload.moc"

/*
 * Runs the cloud client's token handling against a fake cloud server in the same process. The
 * server's answers are scripted per path, and the checks look at what it received, the signals
 * sent, the cache file and the log. The token map, the current token and the timings belong to the
 * process and not to one client, so a token or timing set through one client is seen by the next.
 * The set-up before each test therefore starts a new server, removes the cache file, empties the
 * map and resets the attempt counters. The recorded log is not cleared between tests: one late
 * test searches the lines left by earlier ones, and another counts from a remembered position.
 */
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include "cloud_test_fixture.h"
#include "tests/fixtures/full_disk.h"

using cloudtest::kPassPhrase;
using cloudtest::kSerial;
using Reply = FakeCloudServer::Reply;

// The request frame and the token's life: headers of every endpoint as the cloud sees them, the
// token request and its retries, the busy rule, lookups with the expiry margin, and the token
// cache file.
class TestNetworkRequestToken : public QObject {
    Q_OBJECT
  private slots:
    // QtTest calls the slots in the order of declaration. The search for logged secrets looks for
    // tokens that earlier tests scripted, so it has to stay below them, or it would search for
    // text that was not yet in play.
    void initTestCase();
    // Runs before each data row as well as before each plain test, so a row never sees the
    // requests or tokens of the row before it.
    void init();
    void cleanup();

    void headersOfEachEndpoint_data();
    void headersOfEachEndpoint();
    void tokenIsRequestedOnceAndCached();
    void failedTokenRepliesAreRetried_data();
    void failedTokenRepliesAreRetried();
    void sevenFailuresThenNoMore();
    void tokenForAnotherSerialIsNotUsed();
    void secondRequestWhileBusyIsDropped();
    void stalledTokenRequestTimesOut();
    void quitWhileWaitingGivesTheRequestUp();
    void tokenErrorRefreshDiesWithClient();
    void lookupHonoursExpiryMargin_data();
    void lookupHonoursExpiryMargin();
    void cacheReadForms_data();
    void cacheReadForms();
    void damagedTimestampsReadAsZero_data();
    void damagedTimestampsReadAsZero();
    void cacheWriteRoundTripsHostileValues();
    void emptyMapLeavesCacheFileAlone();
    void cacheOnAFullDiskKeepsThePreviousFile();
    void secretsAreNeverLogged();
    void refusedRequestsLogNoSecretOfTheAddress_data();
    void refusedRequestsLogNoSecretOfTheAddress();

  private:
    static void writeCache(const QByteArray& text);
    cloudtest::Environment env_;
};

void TestNetworkRequestToken::initTestCase() {
    QVERIFY(env_.setUp());
}

void TestNetworkRequestToken::init() {
    env_.startServer();
}

void TestNetworkRequestToken::cleanup() {
    env_.stopServer();
}

// A failed QVERIFY in here returns from this helper only. The test is marked as failed, but the
// calling test function goes on.
void TestNetworkRequestToken::writeCache(const QByteArray& text) {
    QFile file(MouseNetworkRequest::tokenFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file is closed when it goes out of scope, so the text is on disk before the caller lets
    // the client read it.
    file.write(text);
}

void TestNetworkRequestToken::headersOfEachEndpoint_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<bool>("withToken");
    // The token request is the one row without a token header, since it is the request that
    // fetches the token.
    QTest::newRow("token") << FakeCloudServer::kTokenPath << "POST"
                           << "application/json" << false;
    QTest::newRow("config") << FakeCloudServer::kConfigPath << "POST"
                            << "application/x-www-form-urlencoded" << true;
    QTest::newRow("upgrade") << FakeCloudServer::kUpgradePath << "GET"
                             << "application/json" << true;
    QTest::newRow("start task") << FakeCloudServer::kStartTaskPath << "POST"
                                << "application/json; charset=utf-8" << true;
    QTest::newRow("task status") << FakeCloudServer::kTaskStatusPath << "POST"
                                 << "application/json" << true;
    QTest::newRow("upload") << FakeCloudServer::kUploadPath << "POST"
                            << "multipart/form-data" << true;
    QTest::newRow("add record") << FakeCloudServer::kAddRecordPath << "POST"
                                << "application/json; charset=utf-8" << true;
}

// One run through every endpoint, then each row checks what the cloud saw of its request.
void TestNetworkRequestToken::headersOfEachEndpoint() {
    QFETCH(QString, path);
    QFETCH(QString, method);
    QFETCH(QString, contentType);
    QFETCH(bool, withToken);

    // The server is new for each row, so each row repeats the whole run and then looks at a single
    // path.
    FakeCloudServer& server = env_.server();
    MouseNetworkRequest client;
    QSignalSpy config(&client, &MouseNetworkRequest::mouseConfigResponsed);
    QSignalSpy upgrade(&client, &MouseNetworkRequest::upgradeConfigResponsed);
    QSignalSpy summary(&client, &MouseNetworkRequest::summaryResultResponsed);
    // These three calls start with no token and do not wait for one another. The row for the token
    // path then expects exactly one request there, so one token has to serve them all.
    client.requestMouseConfig(QString());
    client.requestUpgradeConfig();
    client.startSummaryTask(QStringLiteral("rec-7"));
    // The answers may arrive in any order, so the wait is on the sum of the three counts.
    QTRY_COMPARE_WITH_TIMEOUT(config.count() + upgrade.count() + summary.count(), 3, 20000);

    QFile audio(env_.path("work/a.mp3"));
    QVERIFY(audio.open(QIODevice::WriteOnly));
    audio.write("ID3 audio");
    audio.close();
    QSignalSpy added(&client, &MouseNetworkRequest::voiceTranscribeAdded);
    client.uploadRecordFile(audio.fileName(), QJsonObject{{"title", "a"}});
    // Checked without a wait: the upload call has to return only after both the file and the
    // record that follows it have been sent and answered.
    QCOMPARE(added.count(), 1);

    const QList<FakeCloudServer::Request> requests = server.received(path);
    QCOMPARE(requests.size(), 1);
    const FakeCloudServer::Request& request = requests.first();
    QCOMPARE(request.method, method);
    // The multipart type carries its boundary; every other type is sent exactly.
    const QString sentType = request.header("Content-Type");
    // The boundary is chosen for each request, so only the text up to it can be compared.
    if (contentType == QLatin1String("multipart/form-data")) {
        QVERIFY2(sentType.startsWith(contentType + "; boundary="), qPrintable(sentType));
    } else {
        QCOMPARE(sentType, contentType);
    }
    QCOMPARE(request.header("lang"), QStringLiteral("zh"));
    QCOMPARE(request.header("region"), QStringLiteral("china"));
    // Tests whether the header is there at all; an empty token header on the token request would
    // fail too.
    QCOMPARE(request.hasHeader("token"), withToken);
    if (withToken) {
        // Taking the entry with value(0) gives an empty string when no token was issued, so the
        // comparison fails instead of the access aborting the run.
        QCOMPARE(request.header("token"), server.issuedTokens().value(0));
    } else {
        QCOMPARE(request.header("platform"), QStringLiteral("win"));
        QCOMPARE(request.header("api_version"), QStringLiteral("1.0"));
        QCOMPARE(request.header("soft_version"), QStringLiteral("1.0.16"));
        // The body of the token request is an envelope that the fake has to open with the shared
        // pass phrase; the fields below are read from what it found inside.
        QVERIFY(request.envelopeOk);
        const QJsonObject data = request.envelopeJson().value("data").toObject();
        QCOMPARE(data.value("sn").toString(), kSerial);
        QCOMPARE(data.value("merchant_id").toString(), QStringLiteral("131"));
        // The address depends on the machine that runs the test, so only its presence can be
        // checked.
        QVERIFY(!data.value("mac").toString().isEmpty());
    }
}

void TestNetworkRequestToken::tokenIsRequestedOnceAndCached() {
    FakeCloudServer& server = env_.server();
    auto client = std::make_unique<MouseNetworkRequest>();
    QSignalSpy login(client.get(), &MouseNetworkRequest::signalSnLogin);
    // The call blocks until the reply has been handled, which is why the counts below are read
    // without waiting.
    QVERIFY(client->ensureToken());
    QCOMPARE(server.count(FakeCloudServer::kTokenPath), 1);
    QCOMPARE(login.count(), 1);
    QCOMPARE(login.first().first().toString(), kSerial);
    const QString token = server.issuedTokens().value(0);
    QCOMPARE(MouseNetworkRequest::currentToken(), token);
    QCOMPARE(MouseNetworkRequest::tokenMap().value(kSerial).expire, 7200);

    // A second client of the process finds the token without asking.
    MouseNetworkRequest other;
    QVERIFY(other.ensureToken());
    QCOMPARE(server.count(FakeCloudServer::kTokenPath), 1);

    // The cache file holds it, for this user only.
    QFile file(MouseNetworkRequest::tokenFilePath());
    QVERIFY(file.exists());
    // Masking with the group and other bits and comparing with an empty set leaves the owner's
    // bits out of the check.
    QCOMPARE(file.permissions() &
                 (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    // Rebuilds the map from the file, so the comparison that follows shows what was written to
    // disk and not what was still in memory.
    MouseNetworkRequest::readTokenDatas();
    QCOMPARE(MouseNetworkRequest::tokenMap().value(kSerial).token, token);
}

void TestNetworkRequestToken::failedTokenRepliesAreRetried_data() {
    QTest::addColumn<Reply>("failure");
    // Each row is one way for a reply to fail: in transport, as JSON, by its result code, or
    // through a field that is missing or of no use. All of them must lead to the same retry.
    QTest::newRow("network error") << Reply::httpError(500);
    QTest::newRow("connection dropped") << Reply::dropped();
    QTest::newRow("not json") << Reply::raw("<html>busy</html>");
    QTest::newRow("empty object") << Reply::raw("{}", "application/json");
    QTest::newRow("code 0") << Reply::envelope(0, "refused");
    QTest::newRow("no data") << Reply::success();
    // The lifetime has to be a JSON number. The text "7200" counts as no lifetime, just like the 0
    // in the next row.
    QTest::newRow("expire as a string")
        << Reply::success(QJsonObject{{"sn", kSerial}, {"token", "t1"}, {"expire", "7200"}});
    QTest::newRow("expire 0") << Reply::success(
        QJsonObject{{"sn", kSerial}, {"token", "t1"}, {"expire", 0}});
    QTest::newRow("empty token") << Reply::success(
        QJsonObject{{"sn", kSerial}, {"token", ""}, {"expire", 7200}});
}

// The first reply fails, so ensureToken reports no token; the retry a moment later gets one.
void TestNetworkRequestToken::failedTokenRepliesAreRetried() {
    QFETCH(Reply, failure);
    FakeCloudServer& server = env_.server();
    server.enqueue(FakeCloudServer::kTokenPath, failure);
    MouseNetworkRequest client;
    bool ran = false;
    QSignalSpy login(&client, &MouseNetworkRequest::signalSnLogin);
    client.sendTokenRequest([&ran]() { ran = true; });
    // The call has already waited for the failed reply, so the callback was neither run nor thrown
    // away: it is kept for the retry.
    QVERIFY(!ran);
    QCOMPARE(MouseNetworkRequest::tokenMap().value(kSerial).token, QString());
    QTRY_VERIFY_WITH_TIMEOUT(ran, 10000);
    QCOMPARE(server.count(FakeCloudServer::kTokenPath), 2);
    // Two requests went out but the signal came once, so a failed reply does not announce a login.
    QCOMPARE(login.count(), 1);
    QVERIFY(!MouseNetworkRequest::lookupToken().isEmpty());
}

void TestNetworkRequestToken::sevenFailuresThenNoMore() {
    FakeCloudServer& server = env_.server();
    // A standing reply answers each request to the path, unlike a queued one, which is used up by
    // a single request.
    server.setStandingReply(FakeCloudServer::kTokenPath, Reply::envelope(0, "refused"));
    MouseNetworkRequest client;
    QVERIFY(!client.ensureToken());
    // The first request belongs to ensureToken and the other six are retries, so a round ends at
    // 7.
    QTRY_COMPARE_WITH_TIMEOUT(server.count(FakeCloudServer::kTokenPath), 7, 10000);
    // With the retry delay of 40 ms set by the fixture, this leaves room for about ten more
    // attempts if the limit did not hold.
    QTest::qWait(400);  // several retry delays
    QCOMPARE(server.count(FakeCloudServer::kTokenPath), 7);

    // A new ensureToken starts a new round.
    QVERIFY(!client.ensureToken());
    // Read right after the call returns, before the first retry of the new round is due 40 ms
    // later.
    QCOMPARE(server.count(FakeCloudServer::kTokenPath), 8);
}

void TestNetworkRequestToken::tokenForAnotherSerialIsNotUsed() {
    FakeCloudServer& server = env_.server();
    // The cloud answers for another serial number: stored under that one, used as the current
    // token for now, but never found for this device.
    server.enqueue(
        FakeCloudServer::kTokenPath,
        Reply::success(QJsonObject{{"sn", "OTHER"}, {"token", "t-other"}, {"expire", 7200}}));
    MouseNetworkRequest client;
    QVERIFY(client.ensureToken());
    QCOMPARE(MouseNetworkRequest::currentToken(), QStringLiteral("t-other"));
    QCOMPARE(MouseNetworkRequest::tokenMap().value("OTHER").token, QStringLiteral("t-other"));
    QCOMPARE(MouseNetworkRequest::lookupToken(), QString());
    // The decision to ask again follows the lookup by serial number and not the current token,
    // which is still set here. Hence the second request.
    QVERIFY(client.ensureToken());
    QCOMPARE(server.count(FakeCloudServer::kTokenPath), 2);
    // The first reply was scripted by this test, so the first token that the server issued by
    // itself is the one from the second request.
    QCOMPARE(MouseNetworkRequest::lookupToken(), server.issuedTokens().value(0));
}

void TestNetworkRequestToken::secondRequestWhileBusyIsDropped() {
    FakeCloudServer& server = env_.server();
    server.enqueue(
        FakeCloudServer::kTokenPath,
        Reply::success(QJsonObject{{"sn", kSerial}, {"token", "t-slow"}, {"expire", 7200}})
            .after(300));
    MouseNetworkRequest client;
    bool firstRan = false;
    bool secondRan = false;
    // Due at once, so it runs in the first pass of the first request's wait.
    QTimer::singleShot(0, &client,
                       [&]() { client.sendTokenRequest([&secondRan]() { secondRan = true; }); });
    client.sendTokenRequest([&firstRan]() { firstRan = true; });
    QVERIFY(firstRan);
    // The first request is finished by now. The pause would let a second one show itself if it had
    // been queued instead of dropped together with its callback.
    QTest::qWait(200);
    QVERIFY(!secondRan);
    QCOMPARE(server.count(FakeCloudServer::kTokenPath), 1);
}

void TestNetworkRequestToken::stalledTokenRequestTimesOut() {
    FakeCloudServer& server = env_.server();
    // The timings hold for the whole process, so they are kept here and put back below for the
    // tests that follow.
    CloudTimings timings = MouseNetworkRequest::timings();
    CloudTimings shortTimeout = timings;
    shortTimeout.blockingTransferTimeoutMs = 300;
    shortTimeout.tokenRetryMs = 60000;  // keep the retry out of this test
    MouseNetworkRequest::setTimings(shortTimeout);
    server.enqueue(FakeCloudServer::kTokenPath, Reply::success().after(60000));

    QElapsedTimer elapsed;
    elapsed.start();
    {
        // The inner scope ends this client while the long retry delay is still in force, before
        // the usual timings return.
        MouseNetworkRequest client;
        QVERIFY(!client.ensureToken());
    }
    MouseNetworkRequest::setTimings(timings);
    QVERIFY(elapsed.elapsed() < 50000);  // far below the server's stall
}

// The program quitting ends every event loop of the GUI thread, the waiting one included: the
// request is then given up for good, so the client is not left busy for ever and the late reply
// finds nothing of the finished call to run.
void TestNetworkRequestToken::quitWhileWaitingGivesTheRequestUp() {
    FakeCloudServer& server = env_.server();
    server.enqueue(
        FakeCloudServer::kTokenPath,
        Reply::success(QJsonObject{{"sn", kSerial}, {"token", "t-late"}, {"expire", 7200}})
            .after(60000));  // held until the server stops
    MouseNetworkRequest client;
    bool returned = false;
    // Starts as true so that the false expected below can only have come from the call itself.
    bool ensured = true;
    // Starting the call from a timer places its waiting loop inside exec(). The exit 50 ms later
    // then has to end both loops, as it does when a running program quits.
    QTimer::singleShot(0, &client, [&]() {
        QTimer::singleShot(50, []() { QCoreApplication::exit(0); });
        ensured = client.ensureToken();
        returned = true;
    });
    QCoreApplication::exec();
    QVERIFY(returned);
    QVERIFY(!ensured);

    // The next request of the same client goes out and is answered.
    QVERIFY(client.ensureToken());
    QCOMPARE(server.count(FakeCloudServer::kTokenPath), 2);
    QVERIFY(MouseNetworkRequest::currentToken() != QStringLiteral("t-late"));
}

void TestNetworkRequestToken::tokenErrorRefreshDiesWithClient() {
    FakeCloudServer& server = env_.server();
    const QJsonObject tokenError{{"code", 4001}, {"msg", "expired"}, {"token", "leaked"}};
    {
        MouseNetworkRequest client;
        // An ordinary result code is not a token error: the call returns false and leaves the
        // reply to its caller.
        QVERIFY(!client.handleTokenError(QJsonObject{{"code", 1}}, []() {}));
        QVERIFY(client.handleTokenError(tokenError, []() {}));
    }
    // Far longer than the retry delays of 40 and 60 ms set by the fixture, so a refresh that
    // outlived its client would have reached the server by now.
    QTest::qWait(300);
    QCOMPARE(server.count(FakeCloudServer::kTokenPath), 0);

    MouseNetworkRequest client;
    bool ran = false;
    // The same error with a client that stays alive: the token is refreshed once and then the
    // callback runs.
    QVERIFY(client.handleTokenError(tokenError, [&ran]() { ran = true; }));
    QTRY_VERIFY_WITH_TIMEOUT(ran, 10000);
    QCOMPARE(server.count(FakeCloudServer::kTokenPath), 1);
    // The error object carries a token field of its own, whose value must not appear when the
    // error is logged.
    QVERIFY(!cloudtest::LogRecorder::instance().contains("leaked"));
}

void TestNetworkRequestToken::lookupHonoursExpiryMargin_data() {
    QTest::addColumn<QString>("sn");
    QTest::addColumn<int>("expire");
    QTest::addColumn<qint64>("age");
    QTest::addColumn<bool>("usable");
    QTest::newRow("fresh") << kSerial << 7200 << qint64(0) << true;
    // A token is usable while more than 1800 s of its life remain. At an age of 5390 s there are
    // 1810 s left, and the spare 10 s cover the time the test itself takes. At 5400 s exactly 1800
    // s are left, which is already too few; a clock tick during that row only moves it further in
    // the same direction.
    QTest::newRow("just before the margin") << kSerial << 7200 << qint64(7200 - 1800 - 10) << true;
    QTest::newRow("exactly at the margin") << kSerial << 7200 << qint64(7200 - 1800) << false;
    // A lifetime of 1800 s is used up by the margin from the start, so such a token cannot be used
    // even when new.
    QTest::newRow("lifetime within the margin") << kSerial << 1800 << qint64(0) << false;
    QTest::newRow("another serial number") << "OTHER" << 7200 << qint64(0) << false;
}

void TestNetworkRequestToken::lookupHonoursExpiryMargin() {
    QFETCH(QString, sn);
    QFETCH(int, expire);
    QFETCH(qint64, age);
    QFETCH(bool, usable);
    const qint64 stamp = QDateTime::currentSecsSinceEpoch() - age;
    const QJsonArray entries{QJsonObject{
        {"sn", sn}, {"token", "cached"}, {"timestamp", double(stamp)}, {"expire", expire}}};
    writeCache(QJsonDocument(entries).toJson());
    MouseNetworkRequest::readTokenDatas();
    QCOMPARE(MouseNetworkRequest::lookupToken(), usable ? QStringLiteral("cached") : QString());

    MouseNetworkRequest client;
    QVERIFY(client.ensureToken());
    // A usable cached token saves the request entirely; any other entry costs exactly one.
    QCOMPARE(env_.server().count(FakeCloudServer::kTokenPath), usable ? 0 : 1);
}

void TestNetworkRequestToken::cacheReadForms_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("entries");
    QTest::addColumn<QString>("token");
    QTest::addColumn<qint64>("timestamp");
    QTest::addColumn<int>("expire");
    // The last three columns describe the entry for serial number "A" and are compared only when
    // at least one entry is expected.
    QTest::newRow("empty array") << QByteArray("[]") << 0 << QString() << qint64(0) << 0;
    QTest::newRow("object") << QByteArray("{}") << 0 << QString() << qint64(0) << 0;
    // Text that breaks off in the middle gives an empty map, with nothing taken from the part
    // before the break.
    QTest::newRow("not json") << QByteArray("[{\"sn\":") << 0 << QString() << qint64(0) << 0;
    // Entries are stored by serial number, so the second one replaces the first as a whole: token
    // t2, time stamp 6, lifetime 10, and one entry in total.
    QTest::newRow("later entry wins")
        << QByteArray(R"([{"sn":"A","token":"t1","timestamp":5,"expire":9},
                         {"sn":"A","token":"t2","timestamp":6,"expire":10}])")
        << 1 << "t2" << qint64(6) << 10;
    // The two fields differ on purpose: a time stamp is accepted as text, while a lifetime given
    // as text reads as 0.
    QTest::newRow("timestamp as digits, expire as text")
        << QByteArray(R"([{"sn":"A","token":"t","timestamp":"1734567890123","expire":"60"}])") << 1
        << "t" << qint64(1734567890123) << 0;
    QTest::newRow("missing fields")
        << QByteArray(R"([{"sn":"A"}])") << 1 << QString() << qint64(0) << 0;
}

void TestNetworkRequestToken::cacheReadForms() {
    QFETCH(QByteArray, file);
    QFETCH(int, entries);
    QFETCH(QString, token);
    QFETCH(qint64, timestamp);
    QFETCH(int, expire);
    writeCache(file);
    MouseNetworkRequest::readTokenDatas();
    const QMap<QString, TokenRecord> map = MouseNetworkRequest::tokenMap();
    QCOMPARE(map.size(), entries);
    if (entries > 0) {
        QCOMPARE(map.value("A").token, token);
        QCOMPARE(map.value("A").timestamp, timestamp);
        QCOMPARE(map.value("A").expire, expire);
    }
}

void TestNetworkRequestToken::damagedTimestampsReadAsZero_data() {
    // The values are pieces of raw JSON that are pasted into the file, so the rows that stand for
    // text bring their own quotes.
    QTest::addColumn<QByteArray>("timestamp");
    QTest::newRow("huge number") << QByteArray("1e300");
    QTest::newRow("huge negative number") << QByteArray("-1e300");
    QTest::newRow("largest 64-bit value as text") << QByteArray("\"9223372036854775807\"");
    QTest::newRow("smallest 64-bit value as text") << QByteArray("\"-9223372036854775808\"");
}

// A damaged cache with a time stamp far beyond any real clock reads it as 0, so the token counts
// as expired instead of the expiry sum overflowing into "usable for ever".
void TestNetworkRequestToken::damagedTimestampsReadAsZero() {
    QFETCH(QByteArray, timestamp);
    // Put together as text so that the number reaches the parser exactly as written in the row.
    writeCache("[{\"sn\":\"" + kSerial.toUtf8() +
               "\",\"token\":\"damaged\",\"timestamp\":" + timestamp + ",\"expire\":0}]");
    MouseNetworkRequest::readTokenDatas();
    // Only the time stamp is reset. The entry and its token stay in the map, and the expiry check
    // is what rejects them.
    QCOMPARE(MouseNetworkRequest::tokenMap().value(kSerial).token, QStringLiteral("damaged"));
    QCOMPARE(MouseNetworkRequest::tokenMap().value(kSerial).timestamp, qint64(0));
    QCOMPARE(MouseNetworkRequest::lookupToken(), QString());
}

// Values with quotes, backslashes, line ends and non-ASCII text keep the file well-formed
// JSON; entries come in ascending order of the serial number with no trailing comma.
void TestNetworkRequestToken::cacheWriteRoundTripsHostileValues() {
    // Written without escaping, the first serial number would close its string and object early
    // and make a second entry named "evil" appear. The second has the smaller key, since "A" sorts
    // before "z", although it is listed last.
    const QJsonArray entries{
        QJsonObject{{"sn", "zz\"},{\"sn\":\"evil"},
                    {"token", "a\\\"b\nc"},
                    {"timestamp", 17},
                    {"expire", 3}},
        QJsonObject{
            {"sn", "AA-序列"}, {"token", "tök\t"}, {"timestamp", 1734567890.0}, {"expire", 7200}},
    };
    writeCache(QJsonDocument(entries).toJson());
    MouseNetworkRequest::readTokenDatas();
    const QMap<QString, TokenRecord> before = MouseNetworkRequest::tokenMap();
    QCOMPARE(before.size(), 2);
    // With the file gone, whatever is read below must come from writeTokenDatas and not from the
    // text this test put there.
    QFile::remove(MouseNetworkRequest::tokenFilePath());

    MouseNetworkRequest::writeTokenDatas();
    QFile file(MouseNetworkRequest::tokenFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Pins the layout with its line ends and tabs; the parser further down checks separately that
    // it is valid JSON.
    QVERIFY(text.startsWith("[\n\t{\n\t\t\"sn\":"));
    QVERIFY(text.endsWith("}\n]"));
    QVERIFY(!text.contains("},\n]"));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(document.array().size(), 2);
    // The entry given second comes out first, because the map is ordered by its key.
    QCOMPARE(document.array().at(0).toObject().value("sn").toString(), QStringLiteral("AA-序列"));
    QCOMPARE(file.permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    MouseNetworkRequest::readTokenDatas();
    const QMap<QString, TokenRecord> after = MouseNetworkRequest::tokenMap();
    QCOMPARE(after.keys(), before.keys());
    for (const QString& sn : before.keys()) {
        QCOMPARE(after.value(sn).token, before.value(sn).token);
        QCOMPARE(after.value(sn).timestamp, before.value(sn).timestamp);
        QCOMPARE(after.value(sn).expire, before.value(sn).expire);
    }
}

void TestNetworkRequestToken::emptyMapLeavesCacheFileAlone() {
    // Text that cannot be parsed leaves the map empty. Creating and destroying a client must then
    // not replace the file with an empty list.
    writeCache("not a cache");
    MouseNetworkRequest::readTokenDatas();
    QVERIFY(MouseNetworkRequest::tokenMap().isEmpty());
    { MouseNetworkRequest client; }
    QFile file(MouseNetworkRequest::tokenFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("not a cache"));
}

// The cache is a few hundred bytes, which reach the disk only in the last flush: on a full disk
// the write must fail and keep the previous cache, not put a short or empty one in its place.
void TestNetworkRequestToken::cacheOnAFullDiskKeepsThePreviousFile() {
    FullDisk disk;
    QVERIFY(disk.isValid());
    const QString work = QDir::currentPath();
    // The cache lives in the current folder, so changing folder moves it onto the small disk.
    QDir::setCurrent(disk.path());
    writeCache(R"([{"sn":"SN-A","token":"tok-a","timestamp":1700000000,"expire":7200},
                   {"sn":"SN-B","token":"tok-b","timestamp":1700000001,"expire":7200}])");
    MouseNetworkRequest::readTokenDatas();
    // Writing once while there is room puts the file into the client's own layout, which gives the
    // bytes to compare with later.
    MouseNetworkRequest::writeTokenDatas();
    QFile file(MouseNetworkRequest::tokenFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray previous = file.readAll();
    file.close();
    QVERIFY(previous.contains("tok-b"));

    disk.fill(16);
    MouseNetworkRequest::writeTokenDatas();
    disk.release();
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray after = file.readAll();
    file.close();
    // Done before the checks, because a failing one leaves the function at once and the later
    // tests need their usual folder.
    QDir::setCurrent(work);
    QCOMPARE(after, previous);
    // The cache must be the only file left, so a failed write may not leave a temporary file
    // behind.
    QCOMPARE(disk.files(), QStringList{"cefbrowser.dat"});
    // The map did not change, so a write that succeeded would give the same bytes. This line in
    // the log is what shows that the write did fail.
    QVERIFY(cloudtest::LogRecorder::instance().contains("token cache could not be written"));
}

// Runs last: by now every token this process was given, the pass phrase and the envelopes have
// been through the client's logging; a configuration with speech-service credentials follows.
void TestNetworkRequestToken::secretsAreNeverLogged() {
    FakeCloudServer& server = env_.server();
    MouseNetworkRequest client;
    const QJsonObject account{{"appid", "app-7f3a"},
                              {"apikey", "key-9c1d"},
                              {"apisecret", "secret-4e8b"},
                              {"user_id", "u1"}};
    // The first answer refuses the token and the second delivers the account, so a single
    // configuration request goes through the logging of the token error and of the configuration.
    server.enqueue(
        FakeCloudServer::kConfigPath,
        {Reply::tokenError(),
         Reply::success(QJsonObject{
             {"web_url", "https://pages.example/"},
             {"config", QJsonObject{{"channel", "morlet"}, {"korvana_asr_zh", account}}}})});
    QSignalSpy config(&client, &MouseNetworkRequest::mouseConfigResponsed);
    client.requestMouseConfig(QString());
    QTRY_COMPARE_WITH_TIMEOUT(config.count(), 1, 10000);
    QVERIFY(server.issuedTokens().size() >= 1);

    const cloudtest::LogRecorder& log = cloudtest::LogRecorder::instance();
    // These lines must be present first; otherwise the checks for missing text would also pass
    // with a log that recorded nothing.
    QVERIFY(log.contains("sendTokenRequest:"));
    QVERIFY(log.contains("token error: "));
    QVERIFY(!log.contains(kPassPhrase));
    QVERIFY(!log.contains("fake-token-"));
    QVERIFY(!log.contains("t-other"));
    QVERIFY(!log.contains("t-slow"));
    QVERIFY(log.contains("configReplied json:"));
    QVERIFY(!log.contains("app-7f3a"));
    QVERIFY(!log.contains("key-9c1d"));
    QVERIFY(!log.contains("secret-4e8b"));
    // The server is new for this test, so the loop covers the token requests made here. The value
    // looked up is the encrypted envelope as it was sent.
    for (const FakeCloudServer::Request& request : server.received(FakeCloudServer::kTokenPath)) {
        QVERIFY(!log.contains(request.json().value("info").toString()));
    }
}

// The network layer's text for an HTTP error holds the request's whole address, user info
// included. Each line that logs a refused request shows where it went and what the cloud said,
// and nothing of an API base's user info.
void TestNetworkRequestToken::refusedRequestsLogNoSecretOfTheAddress_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("line");  // what the line says before the error text
    QTest::newRow("token") << FakeCloudServer::kTokenPath << "Reply error: ";
    QTest::newRow("config") << FakeCloudServer::kConfigPath << "Reply error: ";
    QTest::newRow("start task") << FakeCloudServer::kStartTaskPath
                                << "onStartSummaryTaskReplied for id=[rec-7] network error: ";
    QTest::newRow("upload") << FakeCloudServer::kUploadPath << "uploadRecordFile error: ";
    QTest::newRow("add record") << FakeCloudServer::kAddRecordPath << "voiceTranscribe add error: ";
}

void TestNetworkRequestToken::refusedRequestsLogNoSecretOfTheAddress() {
    QFETCH(QString, path);
    QFETCH(QString, line);
    FakeCloudServer& server = env_.server();
    const QString base = server.baseUrl();
    // Turns "://host" into "://USER:SECRET@host", while base keeps the plain form that the log is
    // expected to show. The set-up of the next row points the API base at its own server again.
    Endpoints::instance().set(Endpoints::kApiBase, QString(base).replace("://", "://USER:SECRET@"));
    server.setStandingReply(path, Reply::httpError(403));
    const QString expected =
        line + "Error transferring " + base + path + " - server replied: Forbidden";
    const cloudtest::LogRecorder& log = cloudtest::LogRecorder::instance();
    // The recorder keeps the lines of the whole process, so only those after this position belong
    // to the row.
    const int before = log.lines().size();
    {
        MouseNetworkRequest client;
        if (path == FakeCloudServer::kTokenPath) {
            QVERIFY(!client.ensureToken());
        } else if (path == FakeCloudServer::kConfigPath) {
            client.requestMouseConfig(QString());
        } else if (path == FakeCloudServer::kStartTaskPath) {
            client.startSummaryTask(QStringLiteral("rec-7"));
        } else {
            QFile audio(env_.path("work/refused.mp3"));
            QVERIFY(audio.open(QIODevice::WriteOnly));
            audio.write("ID3 audio");
            audio.close();
            // Serves both remaining rows: whichever of the two paths has the standing refusal
            // decides whether the upload or the adding of the record fails.
            client.uploadRecordFile(audio.fileName(), QJsonObject{{"title", "refused"}});
        }
        // Waits while the client still exists, since some of these calls return before their reply
        // arrives and the line is logged only when it does.
        QVERIFY(QTest::qWaitFor([&] { return !log.lines().mid(before).filter(line).isEmpty(); },
                                10000));
    }
    // At least one and not exactly one, as a refused request may be repeated.
    QVERIFY(server.count(path) >= 1);
    const QStringList logged = log.lines().mid(before);
    const QString all = logged.join('\n');
    QVERIFY2(logged.contains(expected), qPrintable(all));
    // Searches everything logged since the start of the row, so lines from retries and from the
    // token request are covered as well as the expected one.
    QVERIFY2(!all.contains("SECRET") && !all.contains("USER"), qPrintable(all));
}

// The tests need an event loop for timers and network replies but no windows, so they run without
// a display.
QTEST_GUILESS_MAIN(TestNetworkRequestToken)
#include "test_network_request_token.moc"

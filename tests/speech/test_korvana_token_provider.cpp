/*
 * Runs the token provider against an in-process fake server and checks the request it sends, how
 * it reads replies, and what it reports on failure. Before a test function or data row runs, a new
 * fake and a new provider are built, joined by credentials that point at the fake and by a clock
 * the test moves by hand. A refresh blocks its caller while events keep running, so most tests
 * read the signal spies straight after the call. The last test drops the fixed clock and calls the
 * provider from three threads while a message handler counts Qt's thread warnings.
 */
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>

#include "speech/korvana_token_provider.h"
#include "tests/fakes/speech_server/fake_speech_server.h"

namespace {

// The time the provider sees at the start of a test. Being fixed, it lets the signature and the
// expiries be compared exactly.
constexpr qint64 kT = 1700000000;

// Atomic because the message handler runs on whichever thread logs.
std::atomic_int g_threadWarnings{0};
QtMessageHandler g_previous = nullptr;

// Picks out Qt's warnings about objects used from the wrong thread by their wording, and passes
// each message on so that normal test output is kept.
void countThreadWarnings(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
    if (msg.contains(QLatin1String("different thread")) ||
        msg.contains(QLatin1String("Cannot create children"))) {
        ++g_threadWarnings;
    }
    g_previous(type, context, msg);
}

// A port with nothing listening on it.
int closedPort() {
    // Port 0 lets the system choose a free port. The server closes when it goes out of scope, so
    // the number returned no longer has a listener.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

}  // namespace

// One object serves the whole run, so what a test changes in a member stays until init sets it
// again.
class TestKorvanaTokenProvider : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void signsTheRequest();
    void replyTable_data();
    void replyTable();
    void incompleteCredentialsSendNothing_data();
    void incompleteCredentialsSendNothing();
    void secondRefreshWhileOneRunsReturnsAtOnce();
    void stalledRequestTimesOutAndLaterRefreshWorks();
    void transportErrorFails_data();
    void transportErrorFails();
    void refreshesFromSeveralThreads();

  private:
    KorvanaCredentials credentials() const;

    QTemporaryDir home_;
    std::unique_ptr<FakeSpeechServer> fake_;
    std::unique_ptr<KorvanaTokenProvider> provider_;
    // Read by the clock lambda at the moment the provider asks, so assigning it moves the
    // provider's time.
    qint64 now_ = kT;
};

void TestKorvanaTokenProvider::initTestCase() {
    // Set before the first provider is built, so that paths derived from these variables fall in
    // the temporary directory and not in the user's own home.
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
}

void TestKorvanaTokenProvider::init() {
    fake_ = std::make_unique<FakeSpeechServer>();
    QVERIFY(fake_->start());
    // Must match the strings in credentials() and those in signsTheRequest.
    fake_->setAccount("app-1", "key-1", "secret-1");
    provider_ = std::make_unique<KorvanaTokenProvider>();
    now_ = kT;
    provider_->setClock([this] { return now_; });
    // Comes after the fake has started, because credentials() asks it for its addresses.
    provider_->setCredentials(credentials());
}

void TestKorvanaTokenProvider::cleanup() {
    // Reverse of the order in init: the provider goes while the server it talks to still exists.
    provider_.reset();
    fake_.reset();
}

KorvanaCredentials TestKorvanaTokenProvider::credentials() const {
    KorvanaCredentials c;
    c.appId = "app-1";
    c.apiKey = "key-1";
    c.apiSecret = "secret-1";
    c.authHost = fake_->httpBase();
    c.fileHost = fake_->httpBase();
    c.streamHost = fake_->wsBase();
    return c;
}

void TestKorvanaTokenProvider::signsTheRequest() {
    QSignalSpy ready(provider_.get(), &KorvanaTokenProvider::tokenReady);
    provider_->requestRefresh();
    // No wait is needed: the reply has been handled and the signal emitted by the time
    // requestRefresh returns.
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.at(0).at(0).toString(), QStringLiteral("tok-1"));
    QCOMPARE(provider_->token(), QStringLiteral("tok-1"));

    const QList<FakeSpeechServer::HttpRecord> requests = fake_->tokenRequests();
    QCOMPARE(requests.size(), 1);
    const FakeSpeechServer::HttpRecord& r = requests.at(0);
    QCOMPARE(r.path, QByteArray("/api/auth/get_token"));
    QCOMPARE(r.headers.value("content-type"), QByteArray("application/json"));
    QVERIFY2(!r.body.contains(' ') && !r.body.contains('\n'), r.body.constData());  // compact
    const QJsonObject body = QJsonDocument::fromJson(r.body).object();
    // An exact count, so a field added to the request by mistake fails here.
    QCOMPARE(body.size(), 4);
    QCOMPARE(body.value("appId").toString(), QStringLiteral("app-1"));
    QCOMPARE(body.value("apiKey").toString(), QStringLiteral("key-1"));
    QVERIFY(body.value("timeStamp").isDouble());
    QCOMPARE(static_cast<qint64>(body.value("timeStamp").toDouble()), kT);
    // The signed text is app id, key, time and secret joined without separators, here
    // "app-1key-11700000000secret-1"; the signature is its MD5 in lower-case hex.
    const QByteArray expected =
        QCryptographicHash::hash("app-1key-1" + QByteArray::number(kT) + "secret-1",
                                 QCryptographicHash::Md5)
            .toHex();
    QCOMPARE(body.value("sign").toString().toLatin1(), expected);
    // Looks at the raw body, so the secret would be found under any field name.
    QVERIFY(!r.body.contains("secret-1"));
}

// Rows cover where the token and its lifetime may stand in a reply and which codes count as
// success: 0, 200, 1000 or none. Failure rows carry a zero expiry and an empty token as fillers,
// since replyTable returns before reading them.
void TestKorvanaTokenProvider::replyTable_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<qint64>("expiry");  // as the service meant it
    QTest::addColumn<QString>("token");

    // Without a lifetime in the reply, 3600 seconds are assumed.
    QTest::newRow("top-level token, no code")
        << QByteArray(R"({"token":"abc"})") << true << 0 << QString() << kT + 3600 << "abc";
    QTest::newRow("data access_token, expires_in")
        << QByteArray(R"({"code":0,"data":{"access_token":"t2","expires_in":7200}})") << true << 0
        << QString() << kT + 7200 << "t2";
    QTest::newRow("code 200, data accessToken")
        << QByteArray(R"({"code":200,"data":{"accessToken":"t3"}})") << true << 0 << QString()
        << kT + 3600 << "t3";
    // A value this large is taken as the expiry itself and is not added to the current time, even
    // though it lies long before kT.
    QTest::newRow("absolute expireTime in the past")
        << QByteArray(R"({"code":1000,"token":"t4","expireTime":2592000})") << true << 0
        << QString() << qint64(2592000) << "t4";
    // A zero, negative or non-numeric lifetime is treated like a missing one and gives the 3600
    // second default.
    QTest::newRow("expire 0") << QByteArray(R"({"token":"t","expire":0})") << true << 0 << QString()
                              << kT + 3600 << "t";
    QTest::newRow("expire negative")
        << QByteArray(R"({"token":"t","expire":-5})") << true << 0 << QString() << kT + 3600 << "t";
    QTest::newRow("expire text without number") << QByteArray(R"({"token":"t","expire":"soon"})")
                                                << true << 0 << QString() << kT + 3600 << "t";
    QTest::newRow("expire as text of a number") << QByteArray(R"({"token":"t","expire":"900"})")
                                                << true << 0 << QString() << kT + 900 << "t";
    // Token and lifetime are looked up separately: the token comes from the top level, the 100
    // seconds from "data".
    QTest::newRow("data expire wins over top-level expiresIn")
        << QByteArray(R"({"token":"t","expiresIn":5000,"data":{"expire":100}})") << true << 0
        << QString() << kT + 100 << "t";
    QTest::newRow("code as text counts as missing")
        << QByteArray(R"({"code":"0","token":"t"})") << true << 0 << QString() << kT + 3600 << "t";
    // A success code does not help without a token. The failure then carries the reply's own code,
    // so a failure can also arrive with code 0, as in the "no token" row.
    QTest::newRow("code 1000, empty token")
        << QByteArray(R"({"code":1000,"msg":"nope","token":""})") << false << 1000 << "nope"
        << qint64(0) << QString();
    QTest::newRow("other code with token") << QByteArray(R"({"code":5,"msg":"quota","token":"t"})")
                                           << false << 5 << "quota" << qint64(0) << QString();
    QTest::newRow("no token, no msg") << QByteArray(R"({"code":0,"data":{}})") << false << 0
                                      << "getToken no token" << qint64(0) << QString();
    // With no code to read, the failure reports -1.
    QTest::newRow("not json") << QByteArray("<html>oops</html>") << false << -1
                              << "getToken no token" << qint64(0) << QString();
}

void TestKorvanaTokenProvider::replyTable() {
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(int, code);
    QFETCH(QString, msg);
    QFETCH(qint64, expiry);
    QFETCH(QString, token);

    // A previous token must survive a failed refresh untouched.
    provider_->requestRefresh();
    QCOMPARE(provider_->token(), QStringLiteral("tok-1"));
    const qint64 previousExpiry = provider_->storedExpiry();

    // Queued after the first refresh, which must get the fake's ordinary reply, so that this body
    // answers the second.
    fake_->queueTokenReplies({body});
    QSignalSpy ready(provider_.get(), &KorvanaTokenProvider::tokenReady);
    QSignalSpy failed(provider_.get(), &KorvanaTokenProvider::tokenFailed);
    provider_->requestRefresh();
    if (!ok) {
        QCOMPARE(ready.count(), 0);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toInt(), code);
        QCOMPARE(failed.at(0).at(1).toString(), msg);
        QCOMPARE(provider_->token(), QStringLiteral("tok-1"));
        QCOMPARE(provider_->storedExpiry(), previousExpiry);
        return;
    }
    QCOMPARE(failed.count(), 0);
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.at(0).at(0).toString(), token);
    // The stored expiry is 60 seconds earlier than the service's.
    QCOMPARE(provider_->storedExpiry(), expiry - 60);
    // Handed out while more than 120 s remain before the service's expiry.
    now_ = qMax(kT, expiry - 121);
    // For a lifetime of 3600 the clock stands at kT + 3479, with 121 seconds left, and the token
    // is given; one second later it is not. For a lifetime of 100, expiry - 121 lies before kT, so
    // qMax keeps the clock at kT and an empty token is expected at once.
    QCOMPARE(provider_->token(), expiry - 121 >= kT ? token : QString());
    now_ = expiry - 120;
    QCOMPARE(provider_->token(), QString());
}

void TestKorvanaTokenProvider::incompleteCredentialsSendNothing_data() {
    QTest::addColumn<int>("missing");
    QTest::newRow("appId") << 0;
    QTest::newRow("apiKey") << 1;
    QTest::newRow("apiSecret") << 2;
}

void TestKorvanaTokenProvider::incompleteCredentialsSendNothing() {
    QFETCH(int, missing);
    KorvanaCredentials c = credentials();
    (missing == 0 ? c.appId : missing == 1 ? c.apiKey : c.apiSecret).clear();
    provider_->setCredentials(c);
    QSignalSpy failed(provider_.get(), &KorvanaTokenProvider::tokenFailed);
    provider_->requestRefresh();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toInt(), -1);
    QCOMPARE(failed.at(0).at(1).toString(), QStringLiteral("Korvana credentials not configured"));
    // Lets events run for a moment, so that a request sent by mistake could reach the fake before
    // the list is checked.
    QTest::qWait(50);
    QVERIFY(fake_->tokenRequests().isEmpty());
}

void TestKorvanaTokenProvider::secondRefreshWhileOneRunsReturnsAtOnce() {
    // The fake holds its answer, which keeps the first refresh waiting until the lambda below
    // releases it.
    fake_->setTokenStalled(true);
    QSignalSpy ready(provider_.get(), &KorvanaTokenProvider::tokenReady);
    QSignalSpy failed(provider_.get(), &KorvanaTokenProvider::tokenFailed);
    bool nestedReturned = false;
    // Starts at -1 so that a lambda that never ran cannot pass for "no signals seen".
    int signalsSeenInNested = -1;
    // Captures locals by reference, so no token request may reach the fake after this function
    // returns.
    connect(fake_.get(), &FakeSpeechServer::tokenRequestReceived, this, [&] {
        // Runs inside the first refresh's wait, while it is still running.
        QVERIFY(provider_->isRefreshing());
        provider_->requestRefresh();
        nestedReturned = true;
        // Counted before the release, so 0 shows that the nested call itself emitted neither
        // success nor failure.
        signalsSeenInNested = ready.count() + failed.count();
        fake_->releaseTokenRequests();
    });
    provider_->requestRefresh();
    QVERIFY(nestedReturned);
    QCOMPARE(signalsSeenInNested, 0);
    QCOMPARE(ready.count(), 1);
    QCOMPARE(failed.count(), 0);
    QCOMPARE(fake_->tokenRequests().size(), 1);
    QVERIFY(!provider_->isRefreshing());
}

void TestKorvanaTokenProvider::stalledRequestTimesOutAndLaterRefreshWorks() {
    fake_->setTokenStalled(true);
    provider_->setRequestTimeoutMs(300);
    QSignalSpy failed(provider_.get(), &KorvanaTokenProvider::tokenFailed);
    provider_->requestRefresh();
    QCOMPARE(failed.count(), 1);
    // A timeout reports -2, the same code as the transport errors below; -1 stands for missing
    // credentials or an unreadable reply.
    QCOMPARE(failed.at(0).at(0).toInt(), -2);
    QVERIFY(!provider_->isRefreshing());

    fake_->setTokenStalled(false);
    QSignalSpy ready(provider_.get(), &KorvanaTokenProvider::tokenReady);
    // Shows that the timed-out request leaves nothing behind that blocks the next refresh.
    provider_->requestRefresh();
    QCOMPARE(ready.count(), 1);
    QVERIFY(!provider_->token().isEmpty());
}

void TestKorvanaTokenProvider::transportErrorFails_data() {
    QTest::addColumn<bool>("answered");  // a server answers, with an HTTP error
    QTest::newRow("nothing listening") << false;
    QTest::newRow("no such address") << true;
}

// The failure's text, which is also logged, shows the address without its user info.
void TestKorvanaTokenProvider::transportErrorFails() {
    QFETCH(bool, answered);
    KorvanaCredentials c = credentials();
    // The answered case puts user info into the address and adds a path that the fake answers with
    // Not Found; the other case uses a port that refuses the connection.
    c.authHost = answered ? QString(c.authHost).replace("://", "://USER:SECRET@") + "/gone"
                          : QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
    provider_->setCredentials(c);
    QSignalSpy failed(provider_.get(), &KorvanaTokenProvider::tokenFailed);
    provider_->requestRefresh();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toInt(), -2);
    const QString text = failed.at(0).at(1).toString();
    QVERIFY(!text.isEmpty());
    QVERIFY2(!text.contains("SECRET") && !text.contains("USER"), qPrintable(text));
    if (answered) {
        // The wording is Qt's own for an HTTP error reply. The provider's path is appended to
        // authHost, and the user info is gone from the address.
        QCOMPARE(text, "Error transferring " + fake_->httpBase() +
                           "/gone/api/auth/get_token - server replied: Not Found");
    }
}

// The provider lives on a token thread; refreshes run on that thread (queued), on this thread
// and on a third one (direct calls), each with network objects of its own thread.
void TestKorvanaTokenProvider::refreshesFromSeveralThreads() {
    // The lambda set in init reads now_, a plain member of this object, so it is removed before
    // other threads use the provider.
    provider_->setClock(nullptr);
    QThread tokenThread;
    // An object can be moved only from the thread it lives on, so this happens here, while that is
    // still the test's thread.
    provider_->moveToThread(&tokenThread);
    tokenThread.start();

    g_threadWarnings = 0;
    g_previous = qInstallMessageHandler(countThreadWarnings);
    QObject receiver;
    int tokens = 0;
    // With a receiver on this thread, the lambda runs here whichever thread emits, so the counter
    // can be a plain int. Emissions from other threads are queued and need the event loop that the
    // QTRY macros run.
    connect(provider_.get(), &KorvanaTokenProvider::tokenReady, &receiver, [&] { ++tokens; });

    QMetaObject::invokeMethod(provider_.get(), "requestRefresh", Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(tokens, 1, 10000);

    provider_->invalidate();
    provider_->requestRefresh();  // this thread
    QTRY_COMPARE_WITH_TIMEOUT(tokens, 2, 10000);

    provider_->invalidate();
    KorvanaTokenProvider* p = provider_.get();
    std::unique_ptr<QThread> other(QThread::create([p] { p->requestRefresh(); }));
    other->start();
    // Polls instead of calling wait(), because the fake was created on this thread and events must
    // keep running here while the other thread waits for its reply.
    QTRY_VERIFY_WITH_TIMEOUT(other->isFinished(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(tokens, 3, 10000);

    // No invalidate() this time: a refresh sends a request even while a token is held, which is
    // why four requests are expected below.
    QMetaObject::invokeMethod(provider_.get(), "requestRefresh", Qt::QueuedConnection);
    QTRY_COMPARE_WITH_TIMEOUT(tokens, 4, 10000);
    qInstallMessageHandler(g_previous);

    QCOMPARE(fake_->tokenRequests().size(), 4);
    QCOMPARE(g_threadWarnings.load(), 0);
    // Hand the provider back so that cleanup deletes it on this thread.
    QMetaObject::invokeMethod(
        provider_.get(), [p] { p->moveToThread(QCoreApplication::instance()->thread()); },
        Qt::BlockingQueuedConnection);
    // The blocking call above has returned, so the provider has already left this thread. The
    // thread must finish before its QThread object is destroyed at the end of the function.
    tokenThread.quit();
    tokenThread.wait();
}

// Supplies a main() with a QCoreApplication, whose event handling the sockets and queued calls
// depend on, without needing a display.
QTEST_GUILESS_MAIN(TestKorvanaTokenProvider)
#include "test_korvana_token_provider.moc"

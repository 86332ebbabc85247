#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "core/app_settings.h"
#include "speech/korvana_stream_asr.h"
#include "speech/korvana_token_provider.h"
#include "tests/fakes/speech_server/fake_speech_server.h"

namespace {

// Byte i is (i * 7 + seed) mod 256, so seed 3 gives 3, 10, 17 and so on. As 7 is odd, the values
// repeat only after 256 bytes. Blocks fed one after another get different seeds where a test has
// to tell them apart.
QByteArray pattern(int n, int seed = 0) {
    // Leaving the bytes unset is fine because the loop writes each of them.
    QByteArray bytes(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>((i * 7 + seed) & 0xff);
    }
    return bytes;
}

// Bytes without a short period, so that a digest of one stretch matches no other stretch.
QByteArray noise(int n, quint32 seed) {
    QByteArray bytes(n, Qt::Uninitialized);
    quint32 x = seed * 2654435761u + 1;
    for (int i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

// The final answers of the fake ("<bytes>:<digest>" each) laid end to end over the audio: empty
// when they answer its first bytes in order, each byte once, else what does not fit.
QString answersFit(const QStringList& answers, const QByteArray& audio, int* covered) {
    int at = 0;
    for (const QString& a : answers) {
        const int n = a.section(QLatin1Char(':'), 0, 0).toInt();
        if (FakeSpeechServer::heardText(audio.mid(at, n)) != a.toLatin1()) {
            return QStringLiteral("answer '%1' does not match the audio from byte %2")
                .arg(a)
                .arg(at);
        }
        at += n;
    }
    *covered = at;
    return QString();
}

// Lists frame lengths in order of arrival. Joined audio shows only that the bytes are right; the
// sizes show where the recogniser cut them.
QList<int> frameSizes(const FakeSpeechServer::StreamSession& s) {
    QList<int> sizes;
    for (const QByteArray& f : s.frames) {
        sizes.append(f.size());
    }
    return sizes;
}

// Port 0 lets the system choose a free port. The number is read before the local server is
// destroyed on return, which stops the listening, so a later connection to that port is refused.
int closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Upper limit in milliseconds for waits that end as soon as their condition holds. A passing test
// does not spend this time.
constexpr int kLong = 15000;
// The recogniser's waits in these tests: a tenth of the program's, so that the back-off rule
// runs through in moments instead of real seconds.
constexpr int kFirst = 100;
// Expected back-offs below are written as multiples of this value: 200, 400, 800 and 1600 ms.
constexpr int kInitial = 100;
// Lies between 16 and 32 times kInitial, so the fifth doubling (3200) is cut to 3000 and the cap
// can be told from plain doubling.
constexpr int kCap = 3000;

}  // namespace

class TestKorvanaStreamAsr : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void lanidTable_data();
    void lanidTable();
    void handshake_data();
    void handshake();
    void audioBeforeStartIsDropped();
    void framesWhileStreamingAndFinishing();
    void finishBeforeAcceptanceSendsAllAfterAccept();
    void resultsPassUnchanged();
    void retryCodesBackOffAndReconnect();
    void backoffDoublesToTheCap();
    void socketErrorsBackOff();
    void droppedConnectionReconnects();
    void refusedUrlFailsAndIsRetried();
    void tokenRejectedRefreshesAndReconnects();
    void tokenRejectedOverAndOverBacksOff();
    void fatalCodesEndReconnection_data();
    void fatalCodesEndReconnection();
    void stopDuringStreaming();
    void bufferIsBoundedWhileNotConnected();
    void firstConnectionWithoutToken();
    void defaultDelays();
    void nothingFedIsLost_data();
    void nothingFedIsLost();
    void unansweredAudioGoesOutAgain_data();
    void unansweredAudioGoesOutAgain();
    void secondAcceptanceSendsNothingAgain();
    void unansweredAudioKeepsTheBound();

  private:
    KorvanaCredentials credentials() const;
    // Starts a stream and waits for "1000".
    bool startAccepted();
    // Returns a copy, or a default-made session when index i does not exist yet. QTRY macros can
    // therefore poll it before the connection opens, but a stored copy does not follow later
    // frames; call it again for those.
    FakeSpeechServer::StreamSession session(int i) const { return fake_->sessions().value(i); }

    QTemporaryDir home_;
    std::unique_ptr<FakeSpeechServer> fake_;
    std::unique_ptr<KorvanaTokenProvider> provider_;
    // Holds a raw pointer to the provider, so it is declared last and destroyed first.
    std::unique_ptr<KorvanaStreamAsr> asr_;
};

// Runs before the first init(), which is where these tests first touch AppSettings, so the
// environment already points into the temporary directory by then.
void TestKorvanaStreamAsr::initTestCase() {
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
}

void TestKorvanaStreamAsr::init() {
    // The settings object outlives a test and handshake() changes the language, so it is set again
    // each time.
    AppSettings::instance().setLanguageString(AppSettings::instance().input, "zh_cn");
    fake_ = std::make_unique<FakeSpeechServer>();
    // The server has to be up before credentials() asks it for its addresses.
    QVERIFY(fake_->start());
    fake_->setAccount("app-1", "key-1", "secret-1");
    provider_ = std::make_unique<KorvanaTokenProvider>();
    provider_->setCredentials(credentials());
    // The token is there as soon as this returns, with no wait. It is also the first entry in
    // tokenRequests(), which is why later tests count 2 after a single renewal.
    provider_->requestRefresh();
    QVERIFY(!provider_->token().isEmpty());
    asr_ = std::make_unique<KorvanaStreamAsr>(provider_.get());
    // Replaces the default delays before any stream starts, since the tests' expected times are
    // built on these constants.
    asr_->setDelays({kFirst, kInitial, kCap});
    asr_->connectSocketSignals();
}

// Releases the user before what it uses: the recogniser points to the provider, and the provider
// was given the server's addresses.
void TestKorvanaStreamAsr::cleanup() {
    asr_.reset();
    provider_.reset();
    fake_.reset();
}

// Matches the account that init() registers with the server. Each call builds a new value, so a
// test can change one field, such as the stream host, and later restore the working set by calling
// it again.
KorvanaCredentials TestKorvanaStreamAsr::credentials() const {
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

// The start only schedules a connection, so the event loop has to run before anything is accepted.
// A timeout gives false, which callers turn into a failure with QVERIFY.
bool TestKorvanaStreamAsr::startAccepted() {
    asr_->onMeetingOperate(1);
    return QTest::qWaitFor([this] { return asr_->isConnected(); }, kLong);
}

// The match is exact in letter case and separator: "de_DE" gives "11" but "de_de" gives an empty
// string, and "ru-ru" gives "5" but "ru_ru" gives nothing.
void TestKorvanaStreamAsr::lanidTable_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("lanid");
    const QList<QPair<QString, QString>> table = {
        {"zh_cn", "0"},  {"en_us", "1"}, {"ct_cn", "100"}, {"ja_jp", "2"}, {"ko_kr", "3"},
        {"fr_fr", "10"}, {"es_es", "7"}, {"de_DE", "11"},  {"ru-ru", "5"}, {"it_IT", "8"},
        {"pt_PT", "12"}, {"de_de", ""},  {"ZH_CN", ""},    {"ru_ru", ""},  {"", ""}};
    for (const auto& row : table) {
        // The quotes give the row for the empty language a visible name.
        QTest::newRow(qPrintable("'" + row.first + "'")) << row.first << row.second;
    }
}

void TestKorvanaStreamAsr::lanidTable() {
    QFETCH(QString, language);
    QFETCH(QString, lanid);
    QCOMPARE(KorvanaStreamAsr::languageToLanid(language), lanid);
}

// Covers two fallbacks: an empty user id is replaced by the app id in the user header, and an
// unknown language still sends the lanid key, with an empty value.
void TestKorvanaStreamAsr::handshake_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("userId");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("userHeader");
    QTest::newRow("zh_cn with user id") << "zh_cn"
                                        << "user-7"
                                        << "lanid=0" << QByteArray("user-7");
    QTest::newRow("de_DE without user id") << "de_DE"
                                           << ""
                                           << "lanid=11" << QByteArray("app-1");
    QTest::newRow("case differs: empty lanid") << "DE_de"
                                               << "u"
                                               << "lanid=" << QByteArray("u");
}

void TestKorvanaStreamAsr::handshake() {
    QFETCH(QString, language);
    QFETCH(QString, userId);
    QFETCH(QString, query);
    QFETCH(QByteArray, userHeader);
    // The recogniser already exists at this point, so the test also shows that language and
    // credentials are read after construction.
    AppSettings::instance().setLanguageString(AppSettings::instance().input, language);
    KorvanaCredentials c = credentials();
    c.userId = userId;
    provider_->setCredentials(c);
    provider_->requestRefresh();

    QVERIFY(startAccepted());
    const FakeSpeechServer::StreamSession s = session(0);
    QCOMPARE(s.url.path(), QStringLiteral("/talentStreamAsr"));
    QCOMPARE(s.url.query(), query);
    QCOMPARE(s.authorization, provider_->token().toUtf8());
    QCOMPARE(s.userId, userHeader);
    QCOMPARE(asr_->sid(), QStringLiteral("sid-1"));
}

void TestKorvanaStreamAsr::audioBeforeStartIsDropped() {
    asr_->onSendMeetingAudioData(176, pattern(2000));
    asr_->onSendMeetingAudioData(4, pattern(1280));  // not the audio event: ignored
    QVERIFY(startAccepted());
    // Nothing signals that audio was not sent, so a fixed wait gives any wrongly kept bytes time
    // to arrive.
    QTest::qWait(100);
    QCOMPARE(asr_->bufferedBytes(), 0);
    QVERIFY(session(0).frames.isEmpty());

    // A different seed makes this block distinct from the dropped one, so the first frame can only
    // match if nothing older went out ahead of it.
    const QByteArray audio = pattern(1280, 3);
    asr_->onSendMeetingAudioData(176, audio);
    QTRY_COMPARE_WITH_TIMEOUT(session(0).frames.size(), 1, kLong);
    QCOMPARE(session(0).frames.at(0), audio);
}

// 3000 bytes make two frames of 1280 and a rest of 440. The rest stays buffered while streaming
// and goes out as a short frame on finish, before "end".
void TestKorvanaStreamAsr::framesWhileStreamingAndFinishing() {
    QVERIFY(startAccepted());
    const QByteArray audio = pattern(3000);
    asr_->onSendMeetingAudioData(176, audio);
    QTRY_COMPARE_WITH_TIMEOUT(session(0).frames.size(), 2, kLong);
    QTest::qWait(100);  // a partial chunk waits for more audio
    QCOMPARE(frameSizes(session(0)), (QList<int>{1280, 1280}));
    QCOMPARE(asr_->bufferedBytes(), 440);
    QVERIFY(session(0).texts.isEmpty());

    asr_->onMeetingOperate(2);
    // "end" follows the audio on the same socket, so once it has arrived the frame list is
    // complete.
    QTRY_COMPARE_WITH_TIMEOUT(session(0).texts, QStringList{"end"}, kLong);
    QCOMPARE(frameSizes(session(0)), (QList<int>{1280, 1280, 440}));
    QCOMPARE(session(0).frames.join(), audio);
    QVERIFY(!asr_->isSending());
}

// An opened socket is not enough to send: audio and finish both come before the service accepts,
// and both have to wait for it.
void TestKorvanaStreamAsr::finishBeforeAcceptanceSendsAllAfterAccept() {
    fake_->queueConnectionAnswers({QByteArray()});  // hold the first connection
    asr_->onMeetingOperate(1);
    QTRY_COMPARE_WITH_TIMEOUT(fake_->sessionCount(), 1, kLong);
    const QByteArray audio = pattern(3000, 5);
    asr_->onSendMeetingAudioData(176, audio);
    asr_->onMeetingOperate(2);
    QTest::qWait(100);
    QVERIFY(session(0).frames.isEmpty());
    QVERIFY(session(0).texts.isEmpty());

    fake_->acceptHeld();
    QTRY_COMPARE_WITH_TIMEOUT(session(0).texts, QStringList{"end"}, kLong);
    QCOMPARE(frameSizes(session(0)), (QList<int>{1280, 1280, 440}));
    QCOMPARE(session(0).frames.join(), audio);
}

// Codes "0", "3" and "10" are passed on as results; the notice "1001" and text that is not JSON
// are not.
void TestKorvanaStreamAsr::resultsPassUnchanged() {
    QVERIFY(startAccepted());
    QSignalSpy results(asr_.get(), &KorvanaStreamAsr::resultSended);
    const QList<QByteArray> sent = {
        R"({"errCode":"0","result":"你好","seg":{"bg":0,"ed":1200},"ls":false})",
        R"({"errCode":"3","result":"partial"})",
        R"({"errCode":"10","result":"final.","extra":[1,2,3]})",
    };
    for (const QByteArray& m : sent) {
        fake_->sendToAll(m);
    }
    fake_->sendToAll(R"({"errCode":"1001","result":"notice"})");
    fake_->sendToAll("this is not json");
    QTRY_COMPARE_WITH_TIMEOUT(results.count(), 3, kLong);
    // Leaves time for a wrong fourth result, as the notice and the plain text were sent after the
    // three counted ones.
    QTest::qWait(100);
    QCOMPARE(results.count(), 3);
    for (int i = 0; i < sent.size(); ++i) {
        // Compares parsed objects, so key order and spacing do not matter but extra fields must
        // survive.
        QCOMPARE(results.at(i).at(0).toJsonObject(), QJsonDocument::fromJson(sent.at(i)).object());
    }
    // The notice and the non-JSON text change nothing.
    QVERIFY(asr_->isConnected());
    QCOMPARE(asr_->backoffMs(), kInitial);
    QVERIFY(!asr_->isFatal());
}

// The back-off goes from 100 to 200 on the error, to 400 on the tick that reconnects, and back to
// 100 on acceptance.
void TestKorvanaStreamAsr::retryCodesBackOffAndReconnect() {
    QVERIFY(startAccepted());
    int backoffAtReconnect = 0;
    // Samples the value when the session opens, because acceptance resets it soon after and
    // polling could miss it.
    connect(fake_.get(), &FakeSpeechServer::sessionOpened, this,
            [&] { backoffAtReconnect = asr_->backoffMs(); });
    fake_->sendToAll(R"({"errCode":"5001","result":"busy"})");
    QTRY_VERIFY_WITH_TIMEOUT(!asr_->isConnected(), kLong);
    QCOMPARE(asr_->socketState(), 3);
    QCOMPARE(asr_->backoffMs(), 2 * kInitial);
    // Allows a tenth for timer slack: 200 * 11 / 10 is 220. The multiplication has to come first,
    // as 11 / 10 alone is 1 in integers.
    QVERIFY2(
        asr_->reconnectRemainingMs() > 0 && asr_->reconnectRemainingMs() <= 2 * kInitial * 11 / 10,
        qPrintable(QString::number(asr_->reconnectRemainingMs())));

    // Audio fed meanwhile waits for the new connection.
    const QByteArray audio = pattern(1280, 9);
    asr_->onSendMeetingAudioData(176, audio);
    QTRY_COMPARE_WITH_TIMEOUT(fake_->sessionCount(), 2, kLong);
    QCOMPARE(backoffAtReconnect, 4 * kInitial);  // the tick that reconnected doubled it
    QTRY_VERIFY_WITH_TIMEOUT(asr_->isConnected(), kLong);
    QCOMPARE(asr_->backoffMs(), kInitial);
    QTRY_COMPARE_WITH_TIMEOUT(session(1).frames.size(), 1, kLong);
    QCOMPARE(session(1).frames.at(0), audio);
    // The audio must not have gone to the connection that reported the error.
    QVERIFY(session(0).frames.isEmpty());
}

void TestKorvanaStreamAsr::backoffDoublesToTheCap() {
    QVERIFY(startAccepted());
    // In numbers: 200, 400, 800, 1600, then 3000 instead of 3200, and 3000 again.
    const QList<int> expected = {2 * kInitial,  4 * kInitial, 8 * kInitial,
                                 16 * kInitial, kCap,         kCap};
    for (int i = 0; i < expected.size(); ++i) {
        // The code runs through 5000, 5001 and 5002 in turn.
        fake_->sendToAll(QStringLiteral(R"({"errCode":"500%1","result":"x"})").arg(i % 3).toUtf8());
        QTRY_COMPARE_WITH_TIMEOUT(asr_->backoffMs(), expected.at(i), kLong);
    }
    // More than 1600 ms left means the pending timer was started with the capped wait, not with
    // the one before it.
    QVERIFY(asr_->reconnectRemainingMs() > 16 * kInitial);
    // A finished stream does not reconnect.
    asr_->onMeetingOperate(2);
    // -1 means that no reconnect is scheduled.
    QCOMPARE(asr_->reconnectRemainingMs(), -1);
}

void TestKorvanaStreamAsr::socketErrorsBackOff() {
    KorvanaCredentials c = credentials();
    c.streamHost = QStringLiteral("ws://127.0.0.1:%1").arg(closedPort());
    provider_->setCredentials(c);
    provider_->requestRefresh();
    asr_->onMeetingOperate(1);
    // The first tick sets twice the initial back-off and its refused connection four times.
    QTRY_COMPARE_WITH_TIMEOUT(asr_->backoffMs(), 4 * kInitial, kLong);
    QCOMPARE(asr_->socketState(), 3);
    // More than 200 ms left shows that the refused connection restarted the timer with the 400 ms
    // wait.
    QVERIFY(asr_->reconnectRemainingMs() > 2 * kInitial);
    QVERIFY(!asr_->isConnected());
}

// A connection lost without a close handshake (the network went away) is an error: the
// recogniser reconnects on the back-off and the audio fed meanwhile goes out on the new one.
void TestKorvanaStreamAsr::droppedConnectionReconnects() {
    QVERIFY(startAccepted());
    fake_->dropAll();
    QTRY_VERIFY_WITH_TIMEOUT(!asr_->isConnected() && asr_->reconnectRemainingMs() > 0, kLong);
    // Two whole frames, so all of it can go out without a finish to flush a rest.
    const QByteArray audio = pattern(2560, 4);
    asr_->onSendMeetingAudioData(176, audio);
    QTRY_COMPARE_WITH_TIMEOUT(fake_->sessionCount(), 2, kLong);
    QTRY_COMPARE_WITH_TIMEOUT(session(1).frames.size(), 2, kLong);
    QCOMPARE(session(1).frames.join(), audio);
    // The value stays -1 because no close code was exchanged on the lost connection.
    QCOMPARE(session(0).closeCode, -1);
}

// A stream host that the socket refuses at once (no websocket scheme) fails like any other
// socket error: the back-off goes on, and a corrected host connects on a later tick.
void TestKorvanaStreamAsr::refusedUrlFailsAndIsRetried() {
    KorvanaCredentials c = credentials();
    c.streamHost =
        QString(c.streamHost).replace(QStringLiteral("ws://"), QStringLiteral("http://"));
    provider_->setCredentials(c);
    provider_->requestRefresh();
    asr_->onMeetingOperate(1);
    QTRY_COMPARE_WITH_TIMEOUT(asr_->backoffMs(), 4 * kInitial, kLong);
    QCOMPARE(asr_->socketState(), 3);
    QVERIFY(asr_->reconnectRemainingMs() > 0);
    QCOMPARE(fake_->sessionCount(), 0);

    // Nothing restarts the stream here. The pending tick picks up the new host from the provider,
    // so the address is read anew for an attempt.
    provider_->setCredentials(credentials());
    provider_->requestRefresh();
    QTRY_VERIFY_WITH_TIMEOUT(asr_->isConnected(), kLong);
    QCOMPARE(fake_->sessionCount(), 1);
}

void TestKorvanaStreamAsr::tokenRejectedRefreshesAndReconnects() {
    QVERIFY(startAccepted());
    // Kept before the renewal so that the second session can be shown to use another token.
    const QByteArray firstToken = session(0).authorization;
    fake_->revokeTokens();
    fake_->sendToAll(R"({"errCode":"4010","result":"token expired"})");
    // The drop and the new connection can both come within one round of the wait below, so the
    // second session is what shows that the refused one ended.
    QTRY_COMPARE_WITH_TIMEOUT(fake_->sessionCount(), 2, kLong);
    QTRY_VERIFY_WITH_TIMEOUT(asr_->isConnected(), kLong);
    // One request from init() and one renewal.
    QCOMPARE(fake_->tokenRequests().size(), 2);
    QVERIFY(session(1).authorization != firstToken);
    QCOMPARE(session(1).authorization, fake_->issuedTokens().last().toUtf8());
    // The rejected connection was closed by the client.
    QTRY_VERIFY_WITH_TIMEOUT(!session(0).open, kLong);
    // 1000 is the normal closure code of the WebSocket protocol.
    QCOMPARE(session(0).closeCode, 1000);
    QVERIFY(!asr_->isWaitingForToken());
}

// A service that refuses fresh tokens again and again is not asked in a tight loop: after the
// second refusal in a row the new token waits for the back-off.
void TestKorvanaStreamAsr::tokenRejectedOverAndOverBacksOff() {
    const QByteArray rejection = R"({"errCode":"4010","result":"token expired"})";
    // Only two answers are queued, so the third connection gets the usual acceptance.
    fake_->queueConnectionAnswers({rejection, rejection});
    asr_->onMeetingOperate(1);
    // The first refusal reconnects at once on its new token; the second one does not.
    QTRY_VERIFY_WITH_TIMEOUT(fake_->tokenRequests().size() == 3 && !asr_->isWaitingForToken() &&
                                 fake_->sessionCount() == 2,
                             kLong);
    QCOMPARE(asr_->backoffMs(), 2 * kInitial);
    QVERIFY(asr_->reconnectRemainingMs() > 0);
    QVERIFY(asr_->socketState() != 0 && asr_->socketState() != 1);

    QTRY_VERIFY_WITH_TIMEOUT(asr_->isConnected(), kLong);
    QCOMPARE(fake_->sessionCount(), 3);
    // The third connection uses the token fetched before the wait, so no further request is made.
    QCOMPARE(fake_->tokenRequests().size(), 3);
    QCOMPARE(asr_->backoffMs(), kInitial);
}

// The code has to be a JSON string: the number 0 ends the stream, although "0" as a string marks a
// result.
void TestKorvanaStreamAsr::fatalCodesEndReconnection_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("unknown code") << QByteArray(R"({"errCode":"4003","result":"no quota"})");
    QTest::newRow("numeric code") << QByteArray(R"({"errCode":0,"result":"x"})");
    QTest::newRow("missing code") << QByteArray(R"({"result":"x"})");
}

void TestKorvanaStreamAsr::fatalCodesEndReconnection() {
    QFETCH(QByteArray, message);
    QSignalSpy results(asr_.get(), &KorvanaStreamAsr::resultSended);
    QVERIFY(startAccepted());
    fake_->sendToAll(message);
    QTRY_VERIFY_WITH_TIMEOUT(asr_->isFatal(), kLong);
    QVERIFY(!asr_->isConnected());
    QCOMPARE(asr_->reconnectRemainingMs(), -1);
    QCOMPARE(results.count(), 0);

    // The fatal state outlasts a finish, a stop and a new start. The wait of 500 ms covers the 100
    // ms first delay, and the session count still has to be 1.
    asr_->onMeetingOperate(2);
    asr_->stop();
    QTRY_COMPARE_WITH_TIMEOUT(fake_->openSessionCount(), 0, kLong);
    asr_->onMeetingOperate(1);
    QTest::qWait(5 * kFirst);  // past the first reconnect tick of the new stream
    QCOMPARE(fake_->sessionCount(), 1);
    QVERIFY(asr_->isFatal());
}

// 500 bytes are less than one frame, so they are still buffered when stop() comes. Unlike a
// finish, stop() discards them instead of sending a short frame. isRunning() stays true
// afterwards.
void TestKorvanaStreamAsr::stopDuringStreaming() {
    QVERIFY(startAccepted());
    asr_->onSendMeetingAudioData(176, pattern(500));
    asr_->stop();
    QCOMPARE(asr_->bufferedBytes(), 0);
    QVERIFY(asr_->isRunning());
    QVERIFY(!asr_->isConnected());
    QTRY_VERIFY_WITH_TIMEOUT(!session(0).open, kLong);
    QCOMPARE(session(0).closeCode, 1000);
    QVERIFY(session(0).frames.isEmpty());
}

void TestKorvanaStreamAsr::bufferIsBoundedWhileNotConnected() {
    // 1,920,000 bytes, or 60 seconds of 16000 two-byte samples each.
    QCOMPARE(RealtimeAsrI::kDefaultMaxBufferBytes, 16000 * 2 * 60);
    asr_->setMaxBufferBytes(4000);
    fake_->queueConnectionAnswers({QByteArray()});
    asr_->onMeetingOperate(1);
    QByteArray all;
    for (int i = 0; i < 10; ++i) {
        const QByteArray block = pattern(1001, i);  // odd sizes: drops stay sample-aligned
        all += block;
        asr_->onSendMeetingAudioData(176, block);
        QVERIFY(asr_->bufferedBytes() <= 4000);
    }
    QCOMPARE(asr_->droppedBytes() % 2, 0);
    // Fed bytes are either kept or counted as dropped. Of the 10010 fed here at most 4000 are
    // kept, so at least 6010 are dropped.
    QCOMPARE(asr_->bufferedBytes() + asr_->droppedBytes(), qint64(all.size()));
    QTRY_COMPARE_WITH_TIMEOUT(fake_->sessionCount(), 1, kLong);
    // Read while the connection is still held, as acceptance starts to empty the buffer.
    const int kept = asr_->bufferedBytes();
    // Finishing before acceptance makes the last partial frame go out too, so the received audio
    // can equal everything that was kept.
    asr_->onMeetingOperate(2);
    fake_->acceptHeld();
    QTRY_COMPARE_WITH_TIMEOUT(session(0).texts, QStringList{"end"}, kLong);
    // The newest audio was kept.
    QCOMPARE(session(0).frames.join(), all.right(kept));
}

void TestKorvanaStreamAsr::firstConnectionWithoutToken() {
    provider_->invalidate();
    asr_->onMeetingOperate(1);
    // The first tick refreshes synchronously; the next tick, on the back-off, connects.
    QTRY_VERIFY_WITH_TIMEOUT(asr_->isConnected(), kLong);
    // One request from init() and one from the first tick; the tick that connects needs no third.
    QCOMPARE(fake_->tokenRequests().size(), 2);
    QCOMPARE(fake_->sessionCount(), 1);
}

// The program's waits: the first attempt 1 s after a start, a back-off from 1 s to 30 s.
void TestKorvanaStreamAsr::defaultDelays() {
    // A separate recogniser, because init() has already shortened the delays of asr_.
    KorvanaStreamAsr asr(provider_.get());
    asr.connectSocketSignals();
    QCOMPARE(asr.delays().firstConnectMs, 1000);
    QCOMPARE(asr.delays().initialBackoffMs, 1000);
    QCOMPARE(asr.delays().maxBackoffMs, 30000);
    QCOMPARE(asr.backoffMs(), 1000);
    asr.onMeetingOperate(1);
    // A coarse timer may run up to 5 % late.
    QVERIFY(asr.reconnectRemainingMs() > 900 && asr.reconnectRemainingMs() <= 1100);
    asr.onMeetingOperate(2);
    asr.stop();
}

// Audio fed into a stream reaches the service, whatever happens to the connection on the way:
// each case reconnects on the back-off and sends what no result has answered, then "end". No
// result is given here, so the last connection carries the whole stream.
enum class Loss { RefreshFailsAfter4010, ServiceClosesMidStream, LostWhileFinishing, ShortPress };
// Lets the enum be a test data column. The macro has to stand at global scope, which is why the
// enum is outside the test class.
Q_DECLARE_METATYPE(Loss)

void TestKorvanaStreamAsr::nothingFedIsLost_data() {
    QTest::addColumn<Loss>("loss");
    QTest::newRow("token refresh fails after 4010") << Loss::RefreshFailsAfter4010;
    QTest::newRow("service closes cleanly mid-stream") << Loss::ServiceClosesMidStream;
    QTest::newRow("connection lost while finishing") << Loss::LostWhileFinishing;
    QTest::newRow("finish before the first connection") << Loss::ShortPress;
}

void TestKorvanaStreamAsr::nothingFedIsLost() {
    QFETCH(Loss, loss);
    auto lastSessionBytes = [this] { return session(fake_->sessionCount() - 1).bytes(); };
    QByteArray fed;
    auto feed = [&](int n, int seed) {
        const QByteArray audio = pattern(n, seed);
        fed += audio;
        asr_->onSendMeetingAudioData(176, audio);
    };
    switch (loss) {
        case Loss::RefreshFailsAfter4010:
            QVERIFY(startAccepted());
            feed(3840, 1);
            QTRY_COMPARE_WITH_TIMEOUT(fake_->receivedAudioBytes(), qint64(3840), kLong);
            fake_->queueTokenReplies({R"({"code":500,"msg":"auth service down"})"});
            {
                QSignalSpy refreshFailed(provider_.get(), &KorvanaTokenProvider::tokenFailed);
                fake_->sendToAll(R"({"errCode":"4010","result":"token expired"})");
                QTRY_VERIFY_WITH_TIMEOUT(!asr_->isConnected(), kLong);
                feed(2000, 2);
                QTRY_COMPARE_WITH_TIMEOUT(fake_->tokenRequests().size(), 2, kLong);
                QTRY_COMPARE_WITH_TIMEOUT(refreshFailed.size(), 1, kLong);
            }
            // The key is still held: the back-off after the failed refresh brings the stream
            // back by itself, and audio fed after the failure reaches the service before the
            // finish (which would arm a reconnect of its own). Up to whole frames, which go out
            // while streaming.
            feed(2 * 1280 - fed.size() % 1280, 7);
            QTRY_VERIFY_WITH_TIMEOUT(fake_->sessionCount() >= 2 && asr_->isConnected(), kLong);
            QTRY_COMPARE_WITH_TIMEOUT(lastSessionBytes(), qint64(fed.size()), kLong);
            asr_->onMeetingOperate(2);
            break;
        case Loss::ServiceClosesMidStream:
            QVERIFY(startAccepted());
            feed(3840, 3);
            QTRY_COMPARE_WITH_TIMEOUT(fake_->receivedAudioBytes(), qint64(3840), kLong);
            fake_->closeAll();
            QTRY_VERIFY_WITH_TIMEOUT(!asr_->isConnected(), kLong);
            feed(2560, 4);
            // Still streaming: the recogniser reconnects by itself, not only at the finish.
            QTRY_VERIFY_WITH_TIMEOUT(fake_->sessionCount() == 2, kLong);
            QTRY_COMPARE_WITH_TIMEOUT(lastSessionBytes(), qint64(fed.size()), kLong);
            asr_->onMeetingOperate(2);
            break;
        case Loss::LostWhileFinishing:
            fake_->queueConnectionAnswers({QByteArray()});  // opened, never accepted
            asr_->onMeetingOperate(1);
            QTRY_COMPARE_WITH_TIMEOUT(fake_->sessionCount(), 1, kLong);
            feed(3000, 5);
            asr_->onMeetingOperate(2);
            fake_->dropAll();
            break;
        case Loss::ShortPress:
            asr_->onMeetingOperate(1);
            feed(1600, 6);
            asr_->onMeetingOperate(2);  // well before the first connection attempt
            break;
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        fake_->sessionCount() > 0 && session(fake_->sessionCount() - 1).texts.contains("end"),
        kLong);
    const QList<FakeSpeechServer::StreamSession> sessions = fake_->sessions();
    QCOMPARE(sessions.last().frames.join(), fed);
    // Every connection got the stream from its start, in order, each byte once.
    for (const FakeSpeechServer::StreamSession& s : sessions) {
        QVERIFY(fed.startsWith(s.frames.join()));
    }
    QVERIFY(!asr_->isSending());
}

// A connection that ends before the service has answered all of its audio with a final result:
// the next connection of the stream gets every unanswered byte first, in order and once, then
// the rest, so the final answers cover the utterance exactly once. Cut at a share of the
// utterance's bytes or when "end" arrives, with no results before or with a partial ("3",
// which answers nothing) and a final ("0") every 10 frames.
void TestKorvanaStreamAsr::unansweredAudioGoesOutAgain_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("percent");  // -1: when "end" arrives
    QTest::addColumn<bool>("results");
    for (const int kind : {int(FakeSpeechServer::Cut::Drop), int(FakeSpeechServer::Cut::Close)}) {
        const QString how = kind == FakeSpeechServer::Cut::Drop ? "dropped" : "closed";
        for (const int percent : {25, 50, 90, -1}) {
            const QString at = percent < 0 ? "at end" : QString("at %1%").arg(percent);
            QTest::newRow(qPrintable(how + " " + at)) << kind << percent << false;
        }
        QTest::newRow(qPrintable(how + " at 50%, after results")) << kind << 50 << true;
        QTest::newRow(qPrintable(how + " at end, after results")) << kind << -1 << true;
    }
}

void TestKorvanaStreamAsr::unansweredAudioGoesOutAgain() {
    QFETCH(int, kind);
    QFETCH(int, percent);
    QFETCH(bool, results);
    constexpr int kUtterance = 64000;  // 2 s
    const QByteArray fed = noise(kUtterance, 1);
    if (results) {
        fake_->setResults(
            {R"({"errCode":"3","result":"{heard}"})", R"({"errCode":"0","result":"{heard}"})"}, 10);
    }
    fake_->setEndReply(R"({"errCode":"10","result":"{heard}"})");
    fake_->queueCuts(
        {{FakeSpeechServer::Cut::Kind(kind), percent < 0 ? -1 : kUtterance * percent / 100}});
    QStringList answers;
    connect(asr_.get(), &RealtimeAsrI::resultSended, this, [&](const QJsonObject& r) {
        if (r.value("errCode").toString() != QLatin1String("3")) {
            answers << r.value("result").toString();
        }
    });
    auto covered = [&] {
        int n = 0;
        return answersFit(answers, fed, &n).isEmpty() ? n : -1;
    };

    // A frame at a time, each once its answer (if any) is in, as at the pace of speech: a final
    // result answers what was sent before it arrived.
    QByteArray frame;
    auto settled = [&] {
        const QList<FakeSpeechServer::StreamSession> all = fake_->sessions();
        int finals = 0;
        for (const FakeSpeechServer::StreamSession& s : all) {
            finals += s.finalsSent;
        }
        const FakeSpeechServer::StreamSession& s = all.last();
        return !asr_->isConnected() || s.wasCut ||
               (!s.frames.isEmpty() && s.frames.last() == frame && finals == answers.size());
    };
    QVERIFY(startAccepted());
    for (int at = 0; at < fed.size(); at += 1280) {
        frame = fed.mid(at, 1280);
        asr_->onSendMeetingAudioData(176, frame);
        QVERIFY(QTest::qWaitFor(settled, kLong));
    }
    asr_->onMeetingOperate(2);
    QTRY_VERIFY_WITH_TIMEOUT(covered() == kUtterance || covered() < 0, kLong);
    int n = 0;
    const QString misfit = answersFit(answers, fed, &n);
    QVERIFY2(misfit.isEmpty(), qPrintable(misfit + "; answers: " + answers.join(' ')));

    QCOMPARE(fake_->sessionCount(), 2);
    const FakeSpeechServer::StreamSession first = session(0);
    const FakeSpeechServer::StreamSession second = session(1);
    QVERIFY(first.wasCut);
    QCOMPARE(first.frames.join(), fed.left(int(first.bytes())));
    QCOMPARE(first.heardFrom == 0, !results);
    // The next connection: what the first left unanswered, then the rest, each byte once.
    QCOMPARE(second.frames.join(), fed.mid(int(first.heardFrom)));
    QCOMPARE(second.texts, QStringList{"end"});
    QCOMPARE(asr_->unansweredSentBytes(), 0);
    QVERIFY(!asr_->isSending());

    // The hub stops the stream; the next one goes out on a connection of its own.
    asr_->stop();
    answers.clear();
    const QByteArray next = noise(12800, 2);
    asr_->onMeetingOperate(1);
    asr_->onSendMeetingAudioData(176, next);
    asr_->onMeetingOperate(2);
    QTRY_COMPARE_WITH_TIMEOUT(answers, QStringList{FakeSpeechServer::heardText(next)}, kLong);
    QCOMPARE(fake_->sessionCount(), 3);
    QCOMPARE(session(2).frames.join(), next);
}

// A second "1000" on the same connection is no new connection: nothing goes out again.
void TestKorvanaStreamAsr::secondAcceptanceSendsNothingAgain() {
    QVERIFY(startAccepted());
    const QByteArray audio = noise(2560, 3);
    asr_->onSendMeetingAudioData(176, audio);
    QTRY_COMPARE_WITH_TIMEOUT(session(0).bytes(), qint64(audio.size()), kLong);
    fake_->sendToAll(R"({"errCode":"1000","sid":"again"})");
    QTRY_COMPARE_WITH_TIMEOUT(asr_->sid(), QStringLiteral("again"), kLong);
    QTest::qWait(100);
    QCOMPARE(session(0).frames.join(), audio);
    QCOMPARE(asr_->unansweredSentBytes(), audio.size());
}

// The unanswered audio shares the buffer's bound: a connection lost after more than that leaves
// only the newest audio for the next one.
void TestKorvanaStreamAsr::unansweredAudioKeepsTheBound() {
    asr_->setMaxBufferBytes(4000);
    QVERIFY(startAccepted());
    QByteArray fed;
    for (int i = 0; i < 8; ++i) {
        const QByteArray block = noise(1280, 10 + i);
        fed += block;
        asr_->onSendMeetingAudioData(176, block);
        QTRY_COMPARE_WITH_TIMEOUT(session(0).bytes(), qint64(fed.size()), kLong);
        QVERIFY(asr_->unansweredSentBytes() <= 4000);
    }
    QCOMPARE(asr_->droppedBytes(), 0);  // sent before they left the bound
    fake_->dropAll();
    QTRY_VERIFY_WITH_TIMEOUT(fake_->sessionCount() == 2 && asr_->isConnected(), kLong);
    asr_->onMeetingOperate(2);
    QTRY_COMPARE_WITH_TIMEOUT(session(1).texts, QStringList{"end"}, kLong);
    QCOMPARE(session(1).frames.join(), fed.right(4000));
}

// Runs the tests with an event loop but without a GUI. The generated moc code is included after it
// because the Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(TestKorvanaStreamAsr)
#include "test_korvana_stream_asr.moc"

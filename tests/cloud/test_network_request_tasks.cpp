/*
 * Runs a real MouseNetworkRequest against the fake cloud and compares both ends of each exchange:
 * what the client signals, and how many requests with which bodies and headers the server
 * received. A test queues replies for a path, or sets a standing one, before the client asks, and
 * the server falls back to its own default reply once a queue is empty. init leaves a cached token
 * behind and a cleared request log, so the counts start at zero. Tests ending in _data supply the
 * rows for the test of the same name. The token and the timings outlive any one client, which is
 * why some tests replace or restore them.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

#include "cloud_test_fixture.h"

using Reply = FakeCloudServer::Reply;
using ReplyList = QList<FakeCloudServer::Reply>;
// addColumn and QFETCH carry values through Qt's meta type system, so the list has to be declared
// to it. The alias gives the macro and the columns one short name.
Q_DECLARE_METATYPE(ReplyList)

// The hub's exchanges against the fake cloud: the configuration with its retries and attempt
// counter, the upgrade data, and the summary task with its start retries and status polls.
class TestNetworkRequestTasks : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void configRetries_data();
    void configRetries();
    void failingConfigStopsAfterSixRequests();
    void successResetsAttemptCounter();
    void upgradeReplies_data();
    void upgradeReplies();
    void rejectedTokenIsReplacedForTheRetry();
    void summaryTask_data();
    void summaryTask();
    void summaryChainDiesWithClient();
    void rejectedTokenInASummaryIsReplaced_data();
    void rejectedTokenInASummaryIsReplaced();
    void summaryPollsStopAtTheLimit_data();
    void summaryPollsStopAtTheLimit();

  private:
    // Starts the summary of id on a new client and waits for its answer, and a little beyond so
    // that a second one would show; result gets the answer's data text. Fails the test unless
    // exactly one answer, for id, came (check QTest::currentTestFailed()).
    void summaryOf(const QString& id, QString& result);

    // Set up once for the whole run, while its server is started before and stopped after each
    // test, so queued and standing replies do not reach the next test.
    cloudtest::Environment env_;
};

// If this check fails, Qt Test runs none of the test functions, so they can rely on a working
// environment.
void TestNetworkRequestTasks::initTestCase() {
    QVERIFY(env_.setUp());
}

// The order matters: the server must be up before the token is asked for, and the log is cleared
// only after that. Clearing earlier would leave one token request in the log, and rows that expect
// 0 would see 1.
void TestNetworkRequestTasks::init() {
    env_.startServer();
    // Every test starts with a token, so the counts below are only those of the exchange.
    MouseNetworkRequest client;
    // The token stays available after this local client is gone, so the client that a test creates
    // finds it without a request of its own.
    QVERIFY(client.ensureToken());
    env_.server().clearReceived();
}

void TestNetworkRequestTasks::cleanup() {
    env_.stopServer();
}

// A failing check in here returns from this helper only, not from the test that called it, and
// leaves result as it was. That is why callers have to ask for the failure themselves.
void TestNetworkRequestTasks::summaryOf(const QString& id, QString& result) {
    MouseNetworkRequest client;
    // The spy is connected before the task starts, so an answer cannot slip past it.
    QSignalSpy summary(&client, &MouseNetworkRequest::summaryResultResponsed);
    client.startSummaryTask(id);
    QTRY_COMPARE_WITH_TIMEOUT(summary.count(), 1, 10000);
    QTest::qWait(300);
    QCOMPARE(summary.count(), 1);
    QCOMPARE(summary.first().at(0).toString(), id);
    result = summary.first().at(1).toString();
}

// Each list is used up in order, one reply per request, and the request after the last one gets
// the server's default configuration. Only a token error costs a token request; the other failures
// are simply asked again with the same token.
void TestNetworkRequestTasks::configRetries_data() {
    QTest::addColumn<ReplyList>("failures");
    QTest::addColumn<int>("tokenRequests");
    // A success by its code, but with an empty web_url the client has to treat it as a failure and
    // ask again.
    const QJsonObject emptyUrl{{"web_url", ""}, {"config", QJsonObject()}};
    QTest::newRow("empty web_url") << ReplyList{Reply::success(emptyUrl)} << 0;
    QTest::newRow("no data") << ReplyList{Reply::success()} << 0;
    QTest::newRow("code 0") << ReplyList{Reply::envelope(0, "no")} << 0;
    QTest::newRow("not json") << ReplyList{Reply::raw("<html>")} << 0;
    QTest::newRow("http error") << ReplyList{Reply::httpError(502)} << 0;
    QTest::newRow("dropped") << ReplyList{Reply::dropped()} << 0;
    QTest::newRow("token error") << ReplyList{Reply::tokenError()} << 1;
    // Three different kinds of failure in a row: the fourth request gets the good reply, so the
    // server should count 4.
    QTest::newRow("three failures")
        << ReplyList{Reply::envelope(0, "a"), Reply::raw("x"), Reply::success(emptyUrl)} << 0;
}

// Each failure is asked again shortly after; the first good reply is signalled once.
void TestNetworkRequestTasks::configRetries() {
    QFETCH(ReplyList, failures);
    QFETCH(int, tokenRequests);
    FakeCloudServer& server = env_.server();
    server.enqueue(FakeCloudServer::kConfigPath, failures);
    MouseNetworkRequest client;
    QSignalSpy config(&client, &MouseNetworkRequest::mouseConfigResponsed);
    client.requestMouseConfig(QString());
    QTRY_COMPARE_WITH_TIMEOUT(config.count(), 1, 10000);
    // Waited for rather than compared at once, so the test does not depend on whether the token
    // request or the config signal comes first.
    QTRY_COMPARE_WITH_TIMEOUT(server.count(FakeCloudServer::kTokenPath), tokenRequests, 10000);
    // Leaves time for a surplus retry or a second signal to show up before the exact counts are
    // compared.
    QTest::qWait(200);
    QCOMPARE(config.count(), 1);
    // One request per failure plus the one that succeeded: 1 + 1 = 2 for the single failures, 3 +
    // 1 = 4 for the last row.
    QCOMPARE(server.count(FakeCloudServer::kConfigPath), failures.size() + 1);
    // This address and the channel below come from the server's default reply, which shows that
    // none of the queued failures was signalled as the result.
    QCOMPARE(config.first().at(0).toString(), server.baseUrl() + "/web/");
    QCOMPARE(config.first().at(1).toJsonObject().value("config").toObject().value("channel"),
             QJsonValue("morlet"));
    // An empty version still sends the field name, and each retry has to repeat the body of the
    // first attempt unchanged.
    for (const FakeCloudServer::Request& request : server.received(FakeCloudServer::kConfigPath)) {
        QCOMPARE(request.body, QByteArray("ota_version="));
    }
}

// A standing reply answers every request on the path, so the client can stop only because of its
// own attempt limit and not because a good reply arrived.
void TestNetworkRequestTasks::failingConfigStopsAfterSixRequests() {
    FakeCloudServer& server = env_.server();
    server.setStandingReply(FakeCloudServer::kConfigPath, Reply::envelope(0, "down"));
    MouseNetworkRequest client;
    QSignalSpy config(&client, &MouseNetworkRequest::mouseConfigResponsed);
    client.requestMouseConfig(QString());
    // This wait ends as soon as the sixth request is seen, so it cannot tell whether a seventh
    // would follow. The pause and the second comparison below settle that.
    QTRY_COMPARE_WITH_TIMEOUT(server.count(FakeCloudServer::kConfigPath), 6, 10000);
    QTest::qWait(300);  // several retry delays: the seventh call was dropped
    QCOMPARE(server.count(FakeCloudServer::kConfigPath), 6);
    QCOMPARE(config.count(), 0);

    // The dropped call started the counter over: the user's next request goes out and works.
    server.clearStandingReply(FakeCloudServer::kConfigPath);
    client.requestMouseConfig(QString());
    QTRY_COMPARE_WITH_TIMEOUT(config.count(), 1, 10000);
    // The six failed requests plus this one: the new request succeeded at its first attempt.
    QCOMPARE(server.count(FakeCloudServer::kConfigPath), 7);
}

// Repeated successful requests are never dropped: a success starts the count over, so the
// seventh "check for update" of a session still reaches the cloud.
void TestNetworkRequestTasks::successResetsAttemptCounter() {
    FakeCloudServer& server = env_.server();
    MouseNetworkRequest client;
    QSignalSpy config(&client, &MouseNetworkRequest::mouseConfigResponsed);
    QSignalSpy upgrade(&client, &MouseNetworkRequest::upgradeConfigResponsed);
    // Eight rounds go past the limit of six attempts. If a success did not start the count over, a
    // request would be dropped by round 7 at the latest, and the wait for the i-th signal would
    // time out. Waiting for both signals in each round keeps the rounds from overlapping.
    for (int i = 1; i <= 8; ++i) {
        client.requestMouseConfig(QString());
        client.requestUpgradeConfig();
        QTRY_COMPARE_WITH_TIMEOUT(config.count(), i, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(upgrade.count(), i, 10000);
    }
    QCOMPARE(server.count(FakeCloudServer::kConfigPath), 8);
    QCOMPARE(server.count(FakeCloudServer::kUpgradePath), 8);
}

// The upgrade exchange judges replies differently from the configuration: a success without data
// is final here and signalled as an empty object, and code 0 is final without a signal. Unreadable
// replies, network errors and token errors are asked again.
void TestNetworkRequestTasks::upgradeReplies_data() {
    QTest::addColumn<ReplyList>("replies");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("tokenRequests");
    QTest::addColumn<bool>("signalled");
    QTest::addColumn<QJsonObject>("data");
    const QJsonObject win{{"win", QJsonObject{{"latestVersion", "1.0.17"}}}};
    QTest::newRow("data") << ReplyList{Reply::success(win)} << 1 << 0 << true << win;
    QTest::newRow("no data") << ReplyList{Reply::success()} << 1 << 0 << true << QJsonObject();
    QTest::newRow("not json, then data")
        << ReplyList{Reply::raw("oops"), Reply::success(win)} << 2 << 0 << true << win;
    QTest::newRow("network error, then data")
        << ReplyList{Reply::httpError(503), Reply::success(win)} << 2 << 0 << true << win;
    QTest::newRow("token error, then data")
        << ReplyList{Reply::tokenError(), Reply::success(win)} << 2 << 1 << true << win;
    // A refusal is neither retried nor signalled, so one request and no signal is the expected end
    // state.
    QTest::newRow("code 0") << ReplyList{Reply::envelope(0, "no")} << 1 << 0 << false
                            << QJsonObject();
}

void TestNetworkRequestTasks::upgradeReplies() {
    QFETCH(ReplyList, replies);
    QFETCH(int, requests);
    QFETCH(int, tokenRequests);
    QFETCH(bool, signalled);
    QFETCH(QJsonObject, data);
    FakeCloudServer& server = env_.server();
    server.enqueue(FakeCloudServer::kUpgradePath, replies);
    MouseNetworkRequest client;
    QSignalSpy upgrade(&client, &MouseNetworkRequest::upgradeConfigResponsed);
    client.requestUpgradeConfig();
    QTRY_COMPARE_WITH_TIMEOUT(server.count(FakeCloudServer::kUpgradePath), requests, 10000);
    // For a row without a signal this holds immediately, as the count is 0 from the start. Only
    // the pause and the repeated checks after it can reveal a late signal or an unwanted retry.
    QTRY_COMPARE_WITH_TIMEOUT(upgrade.count(), signalled ? 1 : 0, 10000);
    QTest::qWait(300);
    QCOMPARE(server.count(FakeCloudServer::kUpgradePath), requests);
    QCOMPARE(server.count(FakeCloudServer::kTokenPath), tokenRequests);
    QCOMPARE(upgrade.count(), signalled ? 1 : 0);
    // The spy is empty in the refused row, so taking its first entry there would be invalid.
    if (signalled) {
        QCOMPARE(upgrade.first().first().toJsonObject(), data);
    }
}

// A cloud that no longer accepts the cached token: the refresh that the token error starts
// stores a new token, and the upgrade request that follows it carries that one.
void TestNetworkRequestTasks::rejectedTokenIsReplacedForTheRetry() {
    FakeCloudServer& server = env_.server();
    // Read before the exchange, because the refresh replaces the current token and the old value
    // is needed for the comparisons.
    const QString rejected = MouseNetworkRequest::currentToken();
    // Both calls are needed: the first withdraws the token that init fetched, the second makes the
    // server insist on a token it has issued. The first upgrade request is therefore refused
    // without queuing an error.
    server.revokeTokens();
    server.setRequireIssuedToken(true);
    MouseNetworkRequest client;
    QSignalSpy upgrade(&client, &MouseNetworkRequest::upgradeConfigResponsed);
    client.requestUpgradeConfig();
    QTRY_COMPARE_WITH_TIMEOUT(upgrade.count(), 1, 10000);
    const QList<FakeCloudServer::Request> requests = server.received(FakeCloudServer::kUpgradePath);
    // The refused request and its repeat. Exactly one token request may lie between them, and the
    // repeat must carry the token which that one brought.
    QCOMPARE(requests.size(), 2);
    QCOMPARE(requests.at(0).header("token"), rejected);
    QCOMPARE(server.count(FakeCloudServer::kTokenPath), 1);
    QCOMPARE(server.issuedTokens().size(), 1);
    QCOMPARE(requests.at(1).header("token"), server.issuedTokens().first());
    QVERIFY(requests.at(1).header("token") != rejected);
}

// Start and status replies are queued on separate paths, so starts and polls are counted
// independently. Where no poll is expected, polledTaskId is empty and unused. The expected result
// is compact JSON with its keys in sorted order, the way Qt writes an object.
void TestNetworkRequestTasks::summaryTask_data() {
    QTest::addColumn<ReplyList>("startReplies");
    QTest::addColumn<ReplyList>("statusReplies");
    QTest::addColumn<int>("starts");
    QTest::addColumn<int>("polls");
    QTest::addColumn<QString>("polledTaskId");
    QTest::addColumn<QString>("result");

    // Status 2 ends the polling. The extra field is there to show that the whole data object is
    // handed on, not just the fields the client knows.
    const Reply done =
        Reply::success(QJsonObject{{"status", 2}, {"paragraph_summary", "S"}, {"extra", 1}});
    QTest::newRow("task id, done at once")
        << ReplyList{Reply::success(QJsonObject{{"taskId", "T1"}})} << ReplyList{done} << 1 << 1
        << "T1"
        << R"({"extra":1,"paragraph_summary":"S","status":2})";
    QTest::newRow("no task id: the record id is polled")
        << ReplyList{Reply::success(QJsonObject())} << ReplyList{done} << 1 << 1 << "rec-1"
        << R"({"extra":1,"paragraph_summary":"S","status":2})";
    // Status 1, an unreadable reply and an HTTP error each lead to another poll, and the fourth
    // reply ends the task: 4 polls for a single start.
    QTest::newRow("polled until done") << ReplyList{Reply::success(QJsonObject{{"taskId", "T2"}})}
                                       << ReplyList{Reply::success(QJsonObject{{"status", 1}}),
                                                    Reply::raw("busy"), Reply::httpError(500), done}
                                       << 1 << 4 << "T2"
                                       << R"({"extra":1,"paragraph_summary":"S","status":2})";
    // Status -1 ends the polling as well, at the first poll, and its data is passed on unchanged.
    QTest::newRow("task failed") << ReplyList{Reply::success(QJsonObject{{"taskId", "T3"}})}
                                 << ReplyList{Reply::success(
                                        QJsonObject{{"status", -1}, {"reason", "x"}})}
                                 << 1 << 1 << "T3"
                                 << R"({"reason":"x","status":-1})";
    // With a textual error_code the message is taken from error_msg. In the next row the code is a
    // number, and the general msg is used instead.
    QTest::newRow("refused, error_code text")
        << ReplyList{Reply::json(QJsonObject{
               {"code", 0}, {"error_code", "E12"}, {"error_msg", "too short"}, {"msg", "failed"}})}
        << ReplyList{} << 1 << 0 << ""
        << R"({"msg":"too short","status":0})";
    QTest::newRow("refused, error_code number")
        << ReplyList{Reply::json(QJsonObject{
               {"code", 0}, {"error_code", 12}, {"error_msg", "too short"}, {"msg", "failed"}})}
        << ReplyList{} << 1 << 0 << ""
        << R"({"msg":"failed","status":0})";
    // A refusal whose data holds status -1 passes that status on, whereas the refusals above,
    // which have no data, give 0.
    QTest::newRow("refused for good")
        << ReplyList{Reply::envelope(0, "gone", QJsonObject{{"status", -1}})} << ReplyList{} << 1
        << 0 << ""
        << R"({"msg":"gone","status":-1})";
    // A refusal with status 1 or 3 is not final: two busy replies and then a task id make 3
    // starts, and polling begins only after the last one.
    QTest::newRow("busy, started again")
        << ReplyList{Reply::envelope(0, "busy", QJsonObject{{"status", 1}}),
                     Reply::envelope(0, "busy", QJsonObject{{"status", 3}}),
                     Reply::success(QJsonObject{{"taskId", "T4"}})}
        << ReplyList{done} << 3 << 1 << "T4"
        << R"({"extra":1,"paragraph_summary":"S","status":2})";
    // Not an answer of the cloud: an empty result, so the record keeps its cloud id.
    QTest::newRow("start network error")
        << ReplyList{Reply::httpError(500)} << ReplyList{} << 1 << 0 << ""
        << "";
    QTest::newRow("start connection dropped")
        << ReplyList{Reply::dropped()} << ReplyList{} << 1 << 0 << ""
        << "";
    QTest::newRow("start reply unreadable")
        << ReplyList{Reply::raw("<html>gateway</html>")} << ReplyList{} << 1 << 0 << ""
        << "";
}

void TestNetworkRequestTasks::summaryTask() {
    QFETCH(ReplyList, startReplies);
    QFETCH(ReplyList, statusReplies);
    QFETCH(int, starts);
    QFETCH(int, polls);
    QFETCH(QString, polledTaskId);
    QFETCH(QString, result);
    FakeCloudServer& server = env_.server();
    server.enqueue(FakeCloudServer::kStartTaskPath, startReplies);
    server.enqueue(FakeCloudServer::kTaskStatusPath, statusReplies);
    QString answer;
    summaryOf(QStringLiteral("rec-1"), answer);
    // Without this return the test would go on comparing an answer that never came.
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(answer, result);
    QCOMPARE(server.count(FakeCloudServer::kStartTaskPath), starts);
    QCOMPARE(server.count(FakeCloudServer::kTaskStatusPath), polls);
    QCOMPARE(server.count(FakeCloudServer::kTokenPath), 0);
    // Every start, repeated ones included, has to send the same record id and nothing else.
    for (const FakeCloudServer::Request& start : server.received(FakeCloudServer::kStartTaskPath)) {
        QCOMPARE(start.body, QByteArray(R"({"id":"rec-1"})"));
    }
    for (const FakeCloudServer::Request& poll : server.received(FakeCloudServer::kTaskStatusPath)) {
        QCOMPARE(poll.json(), QJsonObject({{"taskId", polledTaskId}}));
    }
}

// The task is kept at status 1 for good, so the polling can end here only through the destruction
// of the client.
void TestNetworkRequestTasks::summaryChainDiesWithClient() {
    FakeCloudServer& server = env_.server();
    server.setStandingReply(FakeCloudServer::kTaskStatusPath,
                            Reply::success(QJsonObject{{"status", 1}}));
    {
        MouseNetworkRequest client;
        client.startSummaryTask(QStringLiteral("rec-2"));
        // Two polls prove that the chain is repeating itself at the moment the client goes away.
        QTRY_VERIFY_WITH_TIMEOUT(server.count(FakeCloudServer::kTaskStatusPath) >= 2, 10000);
    }
    const int polls = server.count(FakeCloudServer::kTaskStatusPath);
    QTest::qWait(300);
    // One more is allowed, since a poll already on its way may be counted after the client is
    // gone. The second pause then has to pass without any further one.
    QVERIFY(server.count(FakeCloudServer::kTaskStatusPath) <= polls + 1);
    const int settled = server.count(FakeCloudServer::kTaskStatusPath);
    QTest::qWait(300);
    QCOMPARE(server.count(FakeCloudServer::kTaskStatusPath), settled);
}

// A token the cloud revoked, on the start or on a status poll: a fresh token, and the request
// is made again with it. A start refused twice is reported as not answered (empty), never as a
// refusal of the task, which would make the hub drop the record's cloud id.
void TestNetworkRequestTasks::rejectedTokenInASummaryIsReplaced_data() {
    QTest::addColumn<ReplyList>("startReplies");
    QTest::addColumn<ReplyList>("statusReplies");
    QTest::addColumn<int>("starts");
    QTest::addColumn<int>("polls");
    QTest::addColumn<QString>("result");
    const Reply task = Reply::success(QJsonObject{{"taskId", "T7"}});
    const Reply done = Reply::success(QJsonObject{{"status", 2}, {"paragraph_summary", "S"}});
    const QString doneText = R"({"paragraph_summary":"S","status":2})";
    QTest::newRow("status poll") << ReplyList{task} << ReplyList{Reply::tokenError(), done} << 1
                                 << 2 << doneText;
    QTest::newRow("start") << ReplyList{Reply::tokenError(), task} << ReplyList{done} << 2 << 1
                           << doneText;
    // The second refusal is final: two starts, no poll and, as in the other rows, only one token
    // request.
    QTest::newRow("start, twice") << ReplyList{Reply::tokenError(), Reply::tokenError()}
                                  << ReplyList{} << 2 << 0 << "";
}

void TestNetworkRequestTasks::rejectedTokenInASummaryIsReplaced() {
    QFETCH(ReplyList, startReplies);
    QFETCH(ReplyList, statusReplies);
    QFETCH(int, starts);
    QFETCH(int, polls);
    QFETCH(QString, result);
    FakeCloudServer& server = env_.server();
    server.enqueue(FakeCloudServer::kStartTaskPath, startReplies);
    server.enqueue(FakeCloudServer::kTaskStatusPath, statusReplies);
    QString answer;
    summaryOf(QStringLiteral("rec-5"), answer);
    if (QTest::currentTestFailed()) {
        return;
    }
    QCOMPARE(answer, result);
    QCOMPARE(server.count(FakeCloudServer::kStartTaskPath), starts);
    QCOMPARE(server.count(FakeCloudServer::kTaskStatusPath), polls);
    QCOMPARE(server.count(FakeCloudServer::kTokenPath), 1);
    // The request after the refusal carried the fresh token.
    const QString path =
        polls == 2 ? FakeCloudServer::kTaskStatusPath : FakeCloudServer::kStartTaskPath;
    // In each row the refused path has exactly two requests, the refused one first and its repeat
    // last. Two polls mean that the poll was refused; otherwise it was the start.
    const QList<FakeCloudServer::Request> sent = server.received(path);
    QVERIFY(sent.last().header("token") != sent.first().header("token"));
    QVERIFY(server.issuedTokens().contains(sent.last().header("token")));
}

// Status polls that never bring a result (a failing or garbled service, a task that never
// ends) stop at the limit and report the task as not answered, so the catch-up asks later.
void TestNetworkRequestTasks::summaryPollsStopAtTheLimit_data() {
    QTest::addColumn<Reply>("standing");
    QTest::newRow("http 500") << Reply::httpError(500);
    QTest::newRow("unreadable") << Reply::raw("<html>busy</html>");
    QTest::newRow("still running") << Reply::success(QJsonObject{{"status", 1}});
}

void TestNetworkRequestTasks::summaryPollsStopAtTheLimit() {
    QFETCH(Reply, standing);
    // Asks a freshly constructed CloudTimings, so it pins the built-in default whatever timings
    // are in force for this run.
    QCOMPARE(CloudTimings().summaryPollLimit, 200);
    CloudTimings timings = MouseNetworkRequest::timings();
    const CloudTimings saved = timings;
    // Five polls show the limit as well as 200 would, in a fraction of the time.
    timings.summaryPollLimit = 5;
    MouseNetworkRequest::setTimings(timings);
    FakeCloudServer& server = env_.server();
    server.setStandingReply(FakeCloudServer::kTaskStatusPath, standing);
    QString answer;
    // No start reply is queued, so the server's default one begins the task, and the standing
    // reply then answers every poll.
    summaryOf(QStringLiteral("rec-6"), answer);
    // Restored whatever the outcome, so that a failure here leaves the later tests alone.
    MouseNetworkRequest::setTimings(saved);
    if (QTest::currentTestFailed()) {
        return;
    }
    // The answer would be empty after a failure in summaryOf too, so this comparison means
    // something only because of the check above.
    QCOMPARE(answer, QString());
    QCOMPARE(server.count(FakeCloudServer::kTaskStatusPath), 5);
}

// Provides a main with a QCoreApplication, which is enough for timers and networking without a
// display. The moc include below is needed because the class with Q_OBJECT is defined in this
// source file.
QTEST_GUILESS_MAIN(TestNetworkRequestTasks)
#include "test_network_request_tasks.moc"

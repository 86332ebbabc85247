#include <QSemaphore>
#include <QtTest>
#include <atomic>

#include "core/connect_thread.h"
#include "core/endpoints.h"
#include "core/reachability_probe.h"
#include "kits/platform/connection_state.h"
#include "tests/fakes/dns_server/fake_dns_server.h"
#include "tests/fakes/dns_server/resolver_namespace.h"

using name_lookup::AddressFamily;

// Drives the probe loop one probe at a time: each probe announces itself and then waits for the
// test to hand it its outcome, so that when probe n + 1 has started, probe n has been recorded.
class SteppedProbe {
  public:
    bool next() {
        started_.release();
        outcome_.acquire();
        return result_.load();
    }
    // Lets the waiting probe finish with result and waits until the following one has begun.
    void answer(bool result) {
        answerLast(result);
        QVERIFY(started_.tryAcquire(1, 30000));
    }
    // Lets the waiting probe finish with result; no later one is awaited.
    void answerLast(bool result) {
        result_ = result;
        outcome_.release();
    }
    void firstStarted() { QVERIFY(started_.tryAcquire(1, 30000)); }
    void releaseForever() { outcome_.release(1000); }
    // Probes begun since the test last waited for one.
    int unclaimedStarts() const { return started_.available(); }

  private:
    QSemaphore started_;
    QSemaphore outcome_;
    std::atomic<bool> result_{false};
};

// One probe of a scripted run: when it happens, what the system and the resolver say, and what
// the probe must do.
struct ProbeStep {
    qint64 atMs;
    bool connectionState;
    bool lookupAnswers;
    bool expectLookup;
    bool expectReachable;
    bool expectConnected;  // the fail counter after this probe
};
using ProbeSteps = QVector<ProbeStep>;
Q_DECLARE_METATYPE(ProbeSteps)

namespace {

const QString kProbeHost = QStringLiteral("api.zephrin.example");

// What the probe handed the resolver.
struct LookupCall {
    QString host;
    AddressFamily family;
};

}  // namespace

class TestConnectThread : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void counterCapsFailures();
    void probeLooksUpOnlyWhenNoAnswerStands_data();
    void probeLooksUpOnlyWhenNoAnswerStands();
    void probeAsksForIPv4AddressesOnly();
    void connectedBeforeAnyProbe();
    void fiveFailuresTurnOfflineOneSuccessOnline();
    void noLookupWithoutConnection();
    void interruptionEndsWithinOnePass();
    void realLookupOfConfiguredHost();
    void realThreadAsksTheResolverOnceIn20Seconds();

  private:
    QTemporaryDir home_;
};

void TestConnectThread::initTestCase() {
    // The endpoints configuration reads the settings file: keep it away from the real one.
    QVERIFY(home_.isValid());
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath("config").toUtf8());
    Endpoints::instance().set(Endpoints::kProbeHost, kProbeHost);
}

void TestConnectThread::counterCapsFailures() {
    ConnectFailCounter counter;
    for (int i = 0; i < 100; ++i) {
        counter.record(false);
    }
    QCOMPARE(counter.failures(), 5);
    QVERIFY(!counter.isConnected());
    counter.record(true);
    QVERIFY(counter.isConnected());
    QCOMPARE(counter.failures(), 0);
}

void TestConnectThread::probeLooksUpOnlyWhenNoAnswerStands_data() {
    QTest::addColumn<ProbeSteps>("steps");
    // at ms, state, resolver answers, lookup made, reachable, connected
    QTest::newRow("answer reused within 60 s")
        << ProbeSteps{{0, true, true, true, true, true},
                      {256, true, false, false, true, true},
                      {30000, true, false, false, true, true},
                      {59999, true, false, false, true, true}};
    QTest::newRow("looked up again once 60 s have passed since the last success")
        << ProbeSteps{{0, true, true, true, true, true},
                      {60000, true, true, true, true, true},
                      {60256, true, true, false, true, true},
                      {119999, true, true, false, true, true},
                      {120000, true, true, true, true, true}};
    QTest::newRow("looked up at once after a failed connection state")
        << ProbeSteps{{0, true, true, true, true, true},
                      {256, false, true, false, false, true},
                      {512, true, true, true, true, true},
                      {768, true, true, false, true, true}};
    QTest::newRow("no lookup without a connection")
        << ProbeSteps{{0, false, true, false, false, true}, {256, false, true, false, false, true}};
    QTest::newRow("a failed lookup leaves no answer standing")
        << ProbeSteps{{0, true, false, true, false, true},
                      {256, true, true, true, true, true},
                      {512, true, true, false, true, true}};
    QTest::newRow("offline after five failed lookups") << ProbeSteps{
        {0, true, false, true, false, true},     {256, true, false, true, false, true},
        {512, true, false, true, false, true},   {768, true, false, true, false, true},
        {1024, true, false, true, false, false}, {1280, true, true, true, true, true}};
    // A resolver that stops answering while the connection holds: noticed a minute after the
    // last answer, plus five probes.
    QTest::newRow("resolver gone: offline 60 s and five lookups after the last answer")
        << ProbeSteps{
               {0, true, true, true, true, true},        {59744, true, false, false, true, true},
               {60000, true, false, true, false, true},  {60256, true, false, true, false, true},
               {60512, true, false, true, false, true},  {60768, true, false, true, false, true},
               {61024, true, false, true, false, false}, {61280, true, true, true, true, true}};
}

void TestConnectThread::probeLooksUpOnlyWhenNoAnswerStands() {
    QFETCH(ProbeSteps, steps);
    qint64 now = 0;
    bool state = true;
    bool answers = true;
    int lookups = 0;
    ReachabilityProbe probe;
    probe.setClock([&now] { return now; });
    probe.setStateCheck([&state] { return state; });
    probe.setLookup([&](const QString&, AddressFamily) {
        ++lookups;
        return answers;
    });
    ConnectFailCounter counter;
    for (const ProbeStep& step : steps) {
        now = step.atMs;
        state = step.connectionState;
        answers = step.lookupAnswers;
        const int before = lookups;
        const bool reachable = probe.probe();
        counter.record(reachable);
        const QByteArray at = "at " + QByteArray::number(step.atMs) + " ms";
        QVERIFY2(lookups - before == (step.expectLookup ? 1 : 0), at.constData());
        QVERIFY2(reachable == step.expectReachable, at.constData());
        QVERIFY2(counter.isConnected() == step.expectConnected, at.constData());
    }
}

// One A query per lookup: an address of any family would send an AAAA query besides.
void TestConnectThread::probeAsksForIPv4AddressesOnly() {
    QList<LookupCall> calls;
    ReachabilityProbe probe;
    probe.setStateCheck([] { return true; });
    probe.setLookup([&calls](const QString& host, AddressFamily family) {
        calls << LookupCall{host, family};
        return false;
    });
    QVERIFY(!probe.probe());
    QVERIFY(!probe.probe());
    QCOMPARE(calls.size(), 2);
    for (const LookupCall& call : calls) {
        QCOMPARE(call.host, kProbeHost);
        QVERIFY(call.family == AddressFamily::IPv4);
    }
}

void TestConnectThread::connectedBeforeAnyProbe() {
    ConnectThread thread;
    QVERIFY(thread.isConnected());
}

void TestConnectThread::fiveFailuresTurnOfflineOneSuccessOnline() {
    SteppedProbe probe;
    ConnectThread thread;
    thread.setStateCheck([] { return true; });
    thread.setLookup([&probe](const QString&, AddressFamily) { return probe.next(); });
    thread.setProbeInterval(1);
    thread.start();
    probe.firstStarted();
    QVERIFY(thread.isConnected());
    for (int i = 1; i <= 4; ++i) {
        probe.answer(false);
        QVERIFY2(thread.isConnected(), qPrintable(QString("after %1 failures").arg(i)));
    }
    probe.answer(false);
    QVERIFY(!thread.isConnected());
    for (int i = 0; i < 10; ++i) {
        probe.answer(false);
    }
    QVERIFY(!thread.isConnected());
    // The answer then stands: the probes after it make no lookup to wait for.
    probe.answerLast(true);
    QTRY_VERIFY_WITH_TIMEOUT(thread.isConnected(), 30000);

    thread.requestInterruption();
    probe.releaseForever();
    QVERIFY(thread.wait(30000));
}

void TestConnectThread::noLookupWithoutConnection() {
    std::atomic<int> lookups{0};
    std::atomic<int> checks{0};
    ConnectThread thread;
    thread.setStateCheck([&checks] {
        ++checks;
        return false;
    });
    thread.setLookup([&lookups](const QString&, AddressFamily) {
        ++lookups;
        return true;
    });
    thread.setProbeInterval(1);
    thread.start();
    QTRY_VERIFY_WITH_TIMEOUT(!thread.isConnected(), 30000);
    thread.requestInterruption();
    QVERIFY(thread.wait(30000));
    QVERIFY(checks >= 5);
    QCOMPARE(lookups.load(), 0);
}

// After the request the loop ends at its next pass: the probe under way, then one sleep.
void TestConnectThread::interruptionEndsWithinOnePass() {
    SteppedProbe probe;
    ConnectThread thread;
    thread.setStateCheck([] { return true; });
    thread.setLookup([&probe](const QString&, AddressFamily) { return probe.next(); });
    thread.start();  // the real 256 ms period
    probe.firstStarted();
    thread.requestInterruption();
    probe.releaseForever();
    QVERIFY(thread.wait(30000));
    QCOMPARE(probe.unclaimedStarts(), 0);  // no probe after the one under way
}

// The built-in lookup resolves the configured host; "localhost" needs no network.
void TestConnectThread::realLookupOfConfiguredHost() {
    const auto probeOnce = [] {
        ReachabilityProbe probe;
        probe.setStateCheck([] { return true; });
        return probe.probe();
    };
    Endpoints::instance().set(Endpoints::kProbeHost, "localhost");
    QVERIFY(probeOnce());
    Endpoints::instance().set(Endpoints::kProbeHost, "no-such-host.invalid");
    QVERIFY(!probeOnce());
    Endpoints::instance().set(Endpoints::kProbeHost, "");
    QVERIFY(!probeOnce());
    Endpoints::instance().set(Endpoints::kProbeHost, kProbeHost);
}

// The real thread, the system's connection state and resolver, in a network namespace whose
// only name server is a loopback stand-in: in 20 s of probes every 256 ms, one A query and no
// AAAA query reach it.
void TestConnectThread::realThreadAsksTheResolverOnceIn20Seconds() {
    if (!ResolverNamespace::inside()) {
        ResolverNamespace space;
        QString why;
        if (!space.available(&why)) {
            QSKIP(qPrintable(why));
        }
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        space.start(child, QCoreApplication::applicationFilePath(), {QTest::currentTestFunction()});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 output.constData());
        QVERIFY2(output.contains("PASS   : TestConnectThread::"
                                 "realThreadAsksTheResolverOnceIn20Seconds()") &&
                     output.contains(" 0 failed, 0 skipped"),
                 output.constData());
        return;
    }

    FakeDnsServer dns(kProbeHost, QHostAddress("10.213.0.9"));
    QVERIFY2(dns.start(), "port 53 of the namespace's loopback is taken");
    QVERIFY(connection_state::hasActiveInterface());
    ConnectThread thread;
    thread.start();
    QTest::qWait(20000);
    QVERIFY(thread.isConnected());
    thread.requestInterruption();
    QVERIFY(thread.wait(30000));
    QCOMPARE(dns.count(FakeDnsServer::kTypeAaaa), 0);
    QCOMPARE(dns.queries().size(), 1);
    QCOMPARE(dns.queries().first().name, kProbeHost);
    QCOMPARE(dns.queries().first().type, FakeDnsServer::kTypeA);
}

QTEST_GUILESS_MAIN(TestConnectThread)
#include "test_connect_thread.moc"

#include <QSemaphore>
#include <QtTest>
#include <atomic>

#include "core/connect_thread.h"
#include "core/endpoints.h"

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
        result_ = result;
        outcome_.release();
        QVERIFY(started_.tryAcquire(1, 30000));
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

class TestConnectThread : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void counterCapsFailures();
    void connectedBeforeAnyProbe();
    void fiveFailuresTurnOfflineOneSuccessOnline();
    void noLookupWithoutConnection();
    void interruptionEndsWithinOnePass();
    void realLookupOfConfiguredHost();

  private:
    QTemporaryDir home_;
};

void TestConnectThread::initTestCase() {
    // The endpoints configuration reads the settings file: keep it away from the real one.
    QVERIFY(home_.isValid());
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath("config").toUtf8());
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

void TestConnectThread::connectedBeforeAnyProbe() {
    ConnectThread thread;
    QVERIFY(thread.isConnected());
}

void TestConnectThread::fiveFailuresTurnOfflineOneSuccessOnline() {
    SteppedProbe probe;
    ConnectThread thread;
    thread.setStateCheck([] { return true; });
    thread.setLookup([&probe] { return probe.next(); });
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
    probe.answer(true);
    QVERIFY(thread.isConnected());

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
    thread.setLookup([&lookups] {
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
    thread.setLookup([&probe] { return probe.next(); });
    thread.start();  // the real 256 ms period
    probe.firstStarted();
    thread.requestInterruption();
    probe.releaseForever();
    QVERIFY(thread.wait(30000));
    QCOMPARE(probe.unclaimedStarts(), 0);  // no probe after the one under way
}

// The built-in probe resolves the configured host; "localhost" needs no network.
void TestConnectThread::realLookupOfConfiguredHost() {
    Endpoints::instance().set(Endpoints::kProbeHost, "localhost");
    QVERIFY(ConnectThread::lookupProbeHost());
    Endpoints::instance().set(Endpoints::kProbeHost, "no-such-host.invalid");
    QVERIFY(!ConnectThread::lookupProbeHost());
    Endpoints::instance().set(Endpoints::kProbeHost, "");
    QVERIFY(!ConnectThread::lookupProbeHost());
}

QTEST_GUILESS_MAIN(TestConnectThread)
#include "test_connect_thread.moc"

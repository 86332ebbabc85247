#include <errno.h>
#include <signal.h>

#include <QSignalSpy>
#include <QtTest>

#include "kits/platform/termination_watcher.h"

class TestTerminationWatcher : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase() {
        // A runner started with nohup hands the ignored hang-up down to us.
        ::signal(SIGHUP, SIG_DFL);
    }

    void signalBecomesOneQtSignal_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void signalBecomesOneQtSignal() {
        QFETCH(int, signalNumber);
        TerminationWatcher watcher;
        QSignalSpy spy(&watcher, &TerminationWatcher::terminationRequested);
        QCOMPARE(::raise(signalNumber), 0);
        QCOMPARE(::raise(signalNumber), 0);
        QTRY_VERIFY(spy.count() >= 1);
        // Both bytes are drained at once, so nothing is left to report later.
        QTest::qWait(50);
        QCOMPARE(spy.count(), 1);
    }

    void hangupIgnoredAtStartStaysIgnored() {
        ::signal(SIGHUP, SIG_IGN);
        {
            TerminationWatcher watcher;
            QSignalSpy spy(&watcher, &TerminationWatcher::terminationRequested);
            QCOMPARE(::raise(SIGHUP), 0);  // would end the process if it were not ignored
            QTest::qWait(50);
            QCOMPARE(spy.count(), 0);
        }
        struct sigaction now {};
        sigaction(SIGHUP, nullptr, &now);
        QVERIFY(now.sa_handler == SIG_IGN);
        ::signal(SIGHUP, SIG_DFL);
    }

    void handlerLeavesErrnoAsItFoundIt() {
        TerminationWatcher watcher;
        QSignalSpy spy(&watcher, &TerminationWatcher::terminationRequested);
        // Fill the pipe (64 KiB by default) without running the event loop, so the handler's
        // write fails and sets errno; the interrupted code must still see its own value.
        for (int i = 0; i < (1 << 17); ++i) {
            ::raise(SIGTERM);
        }
        errno = EDOM;
        ::raise(SIGTERM);
        QCOMPARE(errno, EDOM);
        QTRY_VERIFY(spy.count() >= 1);
    }
};

QTEST_GUILESS_MAIN(TestTerminationWatcher)
#include "test_termination_watcher.moc"

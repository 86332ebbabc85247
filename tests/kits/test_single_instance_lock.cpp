#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "kits/platform/single_instance_lock.h"

class TestSingleInstanceLock : public QObject {
    Q_OBJECT
  private slots:
    void nameIsHeldOncePerUser() {
        QTemporaryDir runtime;
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        SingleInstanceLock first;
        SingleInstanceLock second;
        QCOMPARE(first.acquire("zephrin-test"), SingleInstanceLock::Result::Acquired);
        QCOMPARE(second.acquire("zephrin-test"), SingleInstanceLock::Result::AlreadyExists);
        QCOMPARE(second.acquire("another-name"), SingleInstanceLock::Result::Acquired);
        first.release();
        first.release();
        QCOMPARE(SingleInstanceLock().acquire("zephrin-test"),
                 SingleInstanceLock::Result::Acquired);
    }

    void startedProgramsDoNotInheritTheLock() {
        QTemporaryDir runtime;
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        SingleInstanceLock lock;
        QCOMPARE(lock.acquire("zephrin-test"), SingleInstanceLock::Result::Acquired);
        // A child that outlives us must not keep the name taken.
        QProcess child;
        child.start("sleep", {"30"});
        QVERIFY(child.waitForStarted());
        lock.release();
        QCOMPARE(SingleInstanceLock().acquire("zephrin-test"),
                 SingleInstanceLock::Result::Acquired);
        child.kill();
        child.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestSingleInstanceLock)
#include "test_single_instance_lock.moc"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "kits/platform/folder_lock.h"

namespace {

// Whether another process could take the folder now (flock(1) locks what it is given).
bool otherProcessGetsIt(const QString& folder) {
    QProcess flock;
    flock.start("flock", {"--nonblock", "--exclusive", folder, "true"});
    return flock.waitForFinished(10000) && flock.exitStatus() == QProcess::NormalExit &&
           flock.exitCode() == 0;
}

}  // namespace

class TestFolderLock : public QObject {
    Q_OBJECT

  private slots:
    void oneHolderAtATime() {
        QTemporaryDir dir;
        FolderLock first;
        QCOMPARE(first.tryLock(dir.path()), FolderLock::Result::Acquired);
        QCOMPARE(FolderLock().tryLock(dir.path()), FolderLock::Result::HeldElsewhere);
        QVERIFY(!otherProcessGetsIt(dir.path()));
        // Another folder is free; the lock leaves no file behind.
        QTemporaryDir other;
        QCOMPARE(FolderLock().tryLock(other.path()), FolderLock::Result::Acquired);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList());
        first.release();
        QVERIFY(otherProcessGetsIt(dir.path()));
        QCOMPARE(FolderLock().tryLock(dir.path()), FolderLock::Result::Acquired);
    }

    void programsStartedMeanwhileDoNotKeepIt() {
        QTemporaryDir dir;
        FolderLock lock;
        QCOMPARE(lock.tryLock(dir.path()), FolderLock::Result::Acquired);
        QProcess child;
        child.start("sleep", {"30"});
        QVERIFY(child.waitForStarted());
        lock.release();
        QCOMPARE(FolderLock().tryLock(dir.path()), FolderLock::Result::Acquired);
        child.kill();
        child.waitForFinished();
    }

    void missingFolderFails() {
        QTemporaryDir dir;
        FolderLock lock;
        QCOMPARE(lock.tryLock(dir.filePath("missing")), FolderLock::Result::Failed);
        QVERIFY2(lock.errorString().contains(dir.filePath("missing")),
                 qPrintable(lock.errorString()));
    }
};

QTEST_GUILESS_MAIN(TestFolderLock)
#include "test_folder_lock.moc"

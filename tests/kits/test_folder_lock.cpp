#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "kits/platform/folder_lock.h"

namespace {

QString lockFile(const QString& folder) {
    return folder + '/' + QLatin1String(FolderLock::kFileName);
}

// Whether another process could take the folder's lock now (flock(1) locks what it is given).
bool otherProcessGetsIt(const QString& folder) {
    QProcess flock;
    flock.start("flock", {"--nonblock", "--exclusive", lockFile(folder), "true"});
    return flock.waitForFinished(10000) && flock.exitStatus() == QProcess::NormalExit &&
           flock.exitCode() == 0;
}

QStringList asNobody(const QStringList& command) {
    return QStringList{"--reuid", "nobody", "--regid", "nogroup", "--clear-groups", "--"} + command;
}

bool canBeAnotherAccount() {
    return ::geteuid() == 0 && !QStandardPaths::findExecutable("setpriv").isEmpty();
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
        // Another folder is free; the lock is a file of this user's alone.
        QTemporaryDir other;
        QCOMPARE(FolderLock().tryLock(other.path()), FolderLock::Result::Acquired);
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{FolderLock::kFileName});
        struct stat info {};
        QVERIFY(::lstat(QFile::encodeName(lockFile(dir.path())).constData(), &info) == 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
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

    // Any account that may read the folder may lock the folder itself, and so could keep every
    // update from starting: that neither takes the lock nor can it reach the lock file.
    void anotherAccountCannotHoldIt() {
        if (!canBeAnotherAccount()) {
            QSKIP("running as another account needs root and setpriv");
        }
        QTemporaryDir dir;
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        QVERIFY(FolderLock().tryLock(dir.path()) == FolderLock::Result::Acquired);  // file made
        QProcess holder;
        holder.start("setpriv", asNobody({"flock", "--nonblock", "--exclusive", dir.path(), "sh",
                                          "-c", "echo held; exec sleep 60"}));
        QVERIFY(QTest::qWaitFor([&] { return holder.readAllStandardOutput().contains("held"); },
                                20000));
        FolderLock lock;
        QCOMPARE(lock.tryLock(dir.path()), FolderLock::Result::Acquired);
        QProcess other;
        other.start("setpriv",
                    asNobody({"flock", "--nonblock", "--exclusive", lockFile(dir.path()), "true"}));
        QVERIFY(other.waitForFinished(10000));
        QVERIFY(other.exitCode() != 0);
        holder.kill();
        holder.waitForFinished(10000);
    }

    // A lock file that someone else made or could open is not one to trust: the lock fails (the
    // updater then says so in the log and goes on), and the planted file stays as it was.
    void plantedLockFileFails_data() {
        QTest::addColumn<QString>("planted");
        QTest::newRow("another account's, open to all") << "other's";
        QTest::newRow("ours, but open to all") << "open";
        QTest::newRow("a link") << "link";
    }
    void plantedLockFileFails() {
        QFETCH(QString, planted);
        if (planted == "other's" && ::geteuid() != 0) {
            QSKIP("a file of another account needs root to make");
        }
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QByteArray path = QFile::encodeName(lockFile(dir.path()));
        if (planted == "link") {
            QVERIFY(QFile::link(outside.filePath("target"), lockFile(dir.path())));
        } else {
            QFile file(lockFile(dir.path()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            QVERIFY(::chmod(path.constData(), 0666) == 0);
            if (planted == "other's") {
                QVERIFY(::chown(path.constData(), 65534, 65534) == 0);
            }
        }
        FolderLock lock;
        QCOMPARE(lock.tryLock(dir.path()), FolderLock::Result::Failed);
        QVERIFY2(lock.errorString().contains(lockFile(dir.path())), qPrintable(lock.errorString()));
        QVERIFY(!QFileInfo::exists(outside.filePath("target")));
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

/*
 * Exercises a lock that gives a name within a folder to one holder at a time, using real files and
 * permissions. Each test works in a temporary folder of its own, so lock files left by one cannot
 * affect another. The tests drive the lock through acquire and release, then look at the disk
 * themselves for modes and link targets. A name already held (AlreadyExists) is kept apart from a
 * place the lock refuses to use (Failed), which must also come with an error text.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "kits/platform/single_instance_lock.h"

namespace {

// An account that is not ours, to own what another local user could plant.
constexpr uid_t kOtherUser = 65534;

// Uses lstat, so a link is reported as itself and not as its target. The mask drops the file type:
// 0100600 becomes 0600. A path that cannot be read gives 0, which matches none of the modes
// expected below.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

}  // namespace

class TestSingleInstanceLock : public QObject {
    Q_OBJECT
  private slots:
    void nameIsHeldOnce() {
        QTemporaryDir dir;
        SingleInstanceLock first;
        SingleInstanceLock second;
        QCOMPARE(first.acquire(dir.path(), "zephrin-test"), SingleInstanceLock::Result::Acquired);
        QCOMPARE(second.acquire(dir.path(), "zephrin-test"),
                 SingleInstanceLock::Result::AlreadyExists);
        // Being refused one name leaves the object usable, and names in the same folder are
        // independent.
        QCOMPARE(second.acquire(dir.path(), "another-name"), SingleInstanceLock::Result::Acquired);
        first.release();
        // A second release must do no harm: the name can still be taken afterwards.
        first.release();
        QCOMPARE(SingleInstanceLock().acquire(dir.path(), "zephrin-test"),
                 SingleInstanceLock::Result::Acquired);
    }

    void missingFoldersAreMadePrivateAndOpenOnesTightened() {
        QTemporaryDir dir;
        // Two missing levels, so the mode of the intermediate folder is checked as well as the
        // last one.
        const QString folder = dir.filePath("state/Zephrin");
        SingleInstanceLock lock;
        QCOMPARE(lock.acquire(folder, "zephrin-test"), SingleInstanceLock::Result::Acquired);
        QCOMPARE(modeOf(dir.filePath("state")), mode_t(0700));
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(folder + "/zephrin-test.lock"), mode_t(0600));
        lock.release();

        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        QCOMPARE(lock.acquire(folder, "zephrin-test"), SingleInstanceLock::Result::Acquired);
        // Only the write bits of group and others go: 0777 without 0022 is 0755. An existing
        // folder is not cut down to 0700 as a new one is.
        QCOMPARE(modeOf(folder), mode_t(0755));
    }

    // What another account placed is refused with a reason, never taken as a running instance.
    void refusesWhatAnotherUserControls_data() {
        QTest::addColumn<QString>("planted");  // "file", "folder", "link" or "open file"
        QTest::newRow("lock file of another user") << "file";
        // Others could open it, and so hold the name: this user's program would never start.
        QTest::newRow("lock file of ours, open to all") << "open file";
        QTest::newRow("folder of another user") << "folder";
        QTest::newRow("lock file is a link") << "link";
    }
    void refusesWhatAnotherUserControls() {
        QFETCH(QString, planted);
        // Only root may give a file away with chown; the other two rows run under any account.
        if ((planted == "file" || planted == "folder") && ::geteuid() != 0) {
            QSKIP("planting a file of another user needs root");
        }
        QTemporaryDir dir;
        const QString folder = dir.filePath("lock");
        const QString file = folder + "/zephrin-test.lock";
        QVERIFY(QDir().mkpath(folder));
        if (planted == "link") {
            // The link dangles on purpose: opening through it for creation would make "elsewhere",
            // which the last check would notice.
            QVERIFY(QFile::link(dir.filePath("elsewhere"), file));
        } else {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.close();
            // Set explicitly because the umask usually strips write bits from a newly created
            // file.
            QVERIFY(::chmod(QFile::encodeName(file).constData(), 0666) == 0);
            if (planted != "open file") {
                const QString owned = planted == "file" ? file : folder;
                QVERIFY(::chown(QFile::encodeName(owned).constData(), kOtherUser, kOtherUser) == 0);
            }
        }

        SingleInstanceLock lock;
        QCOMPARE(lock.acquire(folder, "zephrin-test"), SingleInstanceLock::Result::Failed);
        // The message has to name the path at fault, so that the user can find what to remove or
        // repair.
        QVERIFY2(lock.errorString().contains(planted == "folder" ? folder : file),
                 qPrintable(lock.errorString()));
        QVERIFY(!QFile::exists(dir.filePath("elsewhere")));
    }

    void startedProgramsDoNotInheritTheLock() {
        QTemporaryDir dir;
        SingleInstanceLock lock;
        QCOMPARE(lock.acquire(dir.path(), "zephrin-test"), SingleInstanceLock::Result::Acquired);
        // A child that outlives us must not keep the name taken.
        QProcess child;
        // Sleeps far longer than the test needs, so the child is still alive when the name is
        // taken again.
        child.start("sleep", {"30"});
        QVERIFY(child.waitForStarted());
        lock.release();
        QCOMPARE(SingleInstanceLock().acquire(dir.path(), "zephrin-test"),
                 SingleInstanceLock::Result::Acquired);
        child.kill();
        // Reaps the killed child before its QProcess is destroyed, which would otherwise warn
        // about a running process.
        child.waitForFinished();
    }
};

QTEST_GUILESS_MAIN(TestSingleInstanceLock)
#include "test_single_instance_lock.moc"

// The folder and files that another account must not be able to prepare for us. What another
// local user could plant is planted as one (uid nobody through setpriv) where this test runs as
// root, so the kernel's own rules for that account apply; the modes are read back with lstat.

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "kits/platform/private_folder.h"

namespace {

constexpr uid_t kOtherUser = 65534;

struct Status {
    bool exists = false;
    uid_t owner = 0;
    mode_t mode = 0;  // type and permission bits
};

Status statusOf(const QString& path) {
    struct stat info {};
    Status status;
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0) {
        status.exists = true;
        status.owner = info.st_uid;
        status.mode = info.st_mode;
    }
    return status;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}  // namespace

class TestPrivateFolder : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir root_;
    // A folder every account may write in, as /tmp is.
    QString shared_;

    // Runs a command as the account nobody; false when this test cannot take that account.
    static bool runAsNobody(const QStringList& command) {
        QProcess p;
        p.start("setpriv",
                QStringList{"--reuid", "nobody", "--regid", "nogroup", "--clear-groups", "--"} +
                    command);
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }

    // Plants what the row names at path: "nothing", "our folder 0700", "our folder 0755",
    // "our folder 0777", "nobody's folder 0777", "nobody's folder 0700", "link to our folder",
    // "file".
    void plant(const QString& kind, const QString& path) {
        if (kind == "nothing") {
            return;
        }
        if (kind.startsWith("our folder")) {
            QVERIFY(QDir().mkdir(path));
            QVERIFY(::chmod(QFile::encodeName(path).constData(),
                            mode_t(kind.right(4).toUInt(nullptr, 8))) == 0);
        } else if (kind.startsWith("nobody's folder")) {
            QVERIFY(runAsNobody({"mkdir", "-m", kind.right(4), path}));
            QCOMPARE(statusOf(path).owner, kOtherUser);
        } else if (kind == "link to our folder") {
            QVERIFY(QDir().mkdir(path + "-target"));
            QVERIFY(::chmod(QFile::encodeName(path + "-target").constData(), 0700) == 0);
            QVERIFY(QFile::link(path + "-target", path));
        } else if (kind == "file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }

  private slots:
    void initTestCase() {
        QVERIFY(root_.isValid());
        if (::geteuid() != 0 || !runAsNobody({"true"})) {
            QSKIP("planting as another account needs root and setpriv");
        }
        // nobody has to reach the shared folder inside the test's own one.
        QVERIFY(::chmod(QFile::encodeName(root_.path()).constData(), 0711) == 0);
        shared_ = root_.filePath("shared");
        QVERIFY(QDir().mkdir(shared_));
        QVERIFY(::chmod(QFile::encodeName(shared_).constData(), 01777) == 0);
    }

    void folderIsUsedOnlyWhenItIsThisUsersAlone_data() {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("usable");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing: made") << "nothing" << true << "";
        QTest::newRow("ours and private") << "our folder 0700" << true << "";
        QTest::newRow("ours, readable by all") << "our folder 0755" << false << "open to other";
        QTest::newRow("ours, open to all") << "our folder 0777" << false << "open to other";
        QTest::newRow("another account's, open to all")
            << "nobody's folder 0777" << false << "belongs to another account";
        QTest::newRow("another account's, closed")
            << "nobody's folder 0700" << false << "belongs to another account";
        QTest::newRow("a link to a folder of ours") << "link to our folder" << false << "a link";
        QTest::newRow("a file") << "file" << false << "not a folder";
    }

    void folderIsUsedOnlyWhenItIsThisUsersAlone() {
        QFETCH(QString, planted);
        QFETCH(bool, usable);
        QFETCH(QString, reason);
        const QString path = shared_ + "/" + QTest::currentDataTag();
        plant(planted, path);
        const Status before = statusOf(path);

        QString error;
        QCOMPARE(PrivateFolder::prepare(path, &error), usable);
        QCOMPARE(PrivateFolder::isPrivate(path), usable);
        const Status after = statusOf(path);
        if (usable) {
            QVERIFY(error.isEmpty());
            QVERIFY(S_ISDIR(after.mode));
            QCOMPARE(after.mode & 07777, mode_t(0700));
            QCOMPARE(after.owner, ::geteuid());
        } else {
            QVERIFY2(error.contains(path) && error.contains(reason), qPrintable(error));
            // Refused as it is: no mode or owner taken over.
            QCOMPARE(after.mode, before.mode);
            QCOMPARE(after.owner, before.owner);
        }
    }

    void missingLevelsAreMadePrivate() {
        const QString path = root_.filePath("cache/Zephrin/work");
        QVERIFY(PrivateFolder::prepare(path));
        for (const QString& level :
             {root_.filePath("cache"), root_.filePath("cache/Zephrin"), path}) {
            QCOMPARE(statusOf(level).mode & 07777, mode_t(0700));
        }
        QCOMPARE(statusOf(root_.path()).mode & 07777, mode_t(0711));  // existing: left alone
    }

    // Another account that could write in the folder earlier may have left links named after
    // the files to come, or files of its own: none is written through or replaced.
    void filesAreOnlyEverCreatedAnew_data() {
        QTest::addColumn<QString>("planted");  // "nothing", "link", "dangling link", "file"
        QTest::newRow("new name") << "nothing";
        QTest::newRow("link to a file of ours") << "link";
        QTest::newRow("dangling link") << "dangling link";
        QTest::newRow("another account's file") << "file";
    }

    void filesAreOnlyEverCreatedAnew() {
        QFETCH(QString, planted);
        const QString folder = shared_ + "/files-" + QTest::currentDataTag();
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        const QString victim = root_.filePath(QString("notes-%1.txt").arg(QTest::currentDataTag()));
        {
            QFile notes(victim);
            QVERIFY(notes.open(QIODevice::WriteOnly));
            notes.write("the user's notes");
        }
        const QString path = folder + "/20270101000000000.pdf";
        if (planted == "link") {
            QVERIFY(runAsNobody({"ln", "-s", victim, path}));
        } else if (planted == "dangling link") {
            QVERIFY(runAsNobody({"ln", "-s", root_.filePath("made-through-a-link"), path}));
        } else if (planted == "file") {
            QVERIFY(runAsNobody({"sh", "-c", "echo planted > \"$1\"", "sh", path}));
        }

        QFile file;
        QString error;
        const bool created = PrivateFolder::createFile(path, file, &error);
        if (created) {
            QCOMPARE(file.write("document"), qint64(8));
            file.close();
        }
        QCOMPARE(created, planted == "nothing");
        QCOMPARE(readFile(victim), QByteArray("the user's notes"));
        QVERIFY(!QFileInfo::exists(root_.filePath("made-through-a-link")));
        const Status status = statusOf(path);
        if (created) {
            QVERIFY(S_ISREG(status.mode));
            QCOMPARE(status.mode & 07777, mode_t(0600));
            QCOMPARE(status.owner, ::geteuid());
            QCOMPARE(readFile(path), QByteArray("document"));
        } else {
            QVERIFY2(error.contains(path), qPrintable(error));
            QCOMPARE(status.owner, kOtherUser);  // what was planted is still there, unchanged
            if (planted == "file") {
                QCOMPARE(readFile(path), QByteArray("planted\n"));
            } else {
                QVERIFY(S_ISLNK(status.mode));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestPrivateFolder)
#include "test_private_folder.moc"

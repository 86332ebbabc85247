/*
 * Checks AutostartEntry through the real desktop entry file it writes, reads and removes. init()
 * points XDG_CONFIG_HOME at a new temporary folder before each test function and each data row, so
 * no entry carries over from one to the next. The helpers reach the file directly, which lets the
 * tests compare its raw bytes and folder modes with what the class reports.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "kits/platform/autostart_entry.h"

namespace {

// The mkpath() is needed because the folder from init() starts out empty. The text is flushed when
// file goes out of scope, so callers can read the entry at once.
void writeEntry(const QByteArray& text) {
    QDir().mkpath(QFileInfo(AutostartEntry::filePath()).absolutePath());
    QFile file(AutostartEntry::filePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// lstat() reports a link itself, not its target. The mask drops the file type bits; a failed call
// gives 0, which matches neither mode expected below.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Returns the undecoded bytes after the first "Exec=", or nothing without a file or such a line.
// Reading past the class's own parser keeps matching mistakes in its writing and reading from
// cancelling out.
QByteArray execLine() {
    QFile file(AutostartEntry::filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("Exec=")) {
            return line.mid(5);
        }
    }
    return {};
}

}  // namespace

// Every case runs in a configuration folder of its own, never the user's.
class TestAutostartEntry : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        config_.reset(new QTemporaryDir);
        QVERIFY(config_->isValid());
        // The variable holds for the whole process, so this also undoes the change a previous test
        // made to it.
        qputenv("XDG_CONFIG_HOME", config_->path().toLocal8Bit());
    }

    void entryLivesInTheAutostartFolder() {
        QCOMPARE(AutostartEntry::filePath(), config_->path() + "/autostart/Zephrin.desktop");
    }

    void roundTrip_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("exec");
        QTest::newRow("plain") << "/opt/zephrin/Zephrin" << QByteArray("\"/opt/zephrin/Zephrin\"");
        QTest::newRow("space") << "/home/u/My Apps/Zephrin"
                               << QByteArray("\"/home/u/My Apps/Zephrin\"");
        // Inside quotes " ` $ \ take a backslash, and the string escapes double every backslash.
        QTest::newRow("quote, backtick, dollar")
            << "/a\"b`c$d/Zephrin" << QByteArray("\"/a\\\\\"b\\\\`c\\\\$d/Zephrin\"");
        // One backslash becomes two by the quoting rule and four by the string escape; the literal
        // spells those four as eight.
        QTest::newRow("backslash") << "/a\\b/Zephrin" << QByteArray("\"/a\\\\\\\\b/Zephrin\"");
        // A per cent sign starts a field code in Exec, so a literal one is doubled.
        QTest::newRow("per cent") << "/100%/Zephrin" << QByteArray("\"/100%%/Zephrin\"");
        QTest::newRow("field code look-alike")
            << "/x/%f/Zephrin" << QByteArray("\"/x/%%f/Zephrin\"");
        // A raw newline would end the Exec line early, so it is written as a backslash and an n.
        QTest::newRow("newline and tab")
            << "/a\nb\tc/Zephrin" << QByteArray("\"/a\\nb\\tc/Zephrin\"");
        QTest::newRow("not ASCII") << QString::fromUtf8("/home/用户/Zephrin")
                                   << QString::fromUtf8("\"/home/用户/Zephrin\"").toUtf8();
    }

    void roundTrip() {
        QFETCH(QString, path);
        QFETCH(QByteArray, exec);
        QVERIFY(!AutostartEntry::isEnabled(path));
        QString error;
        QVERIFY(AutostartEntry::enable(path, &error));
        QCOMPARE(execLine(), exec);
        QCOMPARE(AutostartEntry::command(), QStringList{path});
        QVERIFY(AutostartEntry::isEnabled(path));
        // The whole path has to match; a shared beginning is not enough.
        QVERIFY(!AutostartEntry::isEnabled(path + "2"));
        QVERIFY(AutostartEntry::disable(&error));
        QVERIFY(!QFile::exists(AutostartEntry::filePath()));
        QVERIFY(!AutostartEntry::isEnabled(path));
        QVERIFY(AutostartEntry::disable(&error));  // nothing left to remove
    }

    void handWrittenEntries_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<bool>("enabled");  // for the path /opt/z/Zephrin
        // Ends inside the [Desktop Entry] group, so a line added right after it belongs to that
        // group.
        const QByteArray head = "[Desktop Entry]\nType=Application\nName=Zephrin\n";
        const QStringList path{"/opt/z/Zephrin"};
        QTest::newRow("unquoted") << head + "Exec=/opt/z/Zephrin\n" << path << true;
        QTest::newRow("spaces around =") << head + "Exec = \"/opt/z/Zephrin\"\n" << path << true;
        // command() returns the argument too, but an entry counts as enabled only when the path
        // stands alone.
        QTest::newRow("with an argument") << head + "Exec=\"/opt/z/Zephrin\" --hidden\n"
                                          << QStringList{"/opt/z/Zephrin", "--hidden"} << false;
        QTest::newRow("string escape \\s") << head + "Exec=\"/opt/my\\sz/Zephrin\"\n"
                                           << QStringList{"/opt/my z/Zephrin"} << false;
        // Hidden=true makes the entry count as absent, so command() is empty despite the Exec
        // line.
        QTest::newRow("hidden") << head + "Exec=/opt/z/Zephrin\nHidden=true\n"
                                << QStringList() << false;
        QTest::newRow("Exec of another group") << head + "[Desktop Action x]\nExec=/opt/z/Zephrin\n"
                                               << QStringList() << false;
        QTest::newRow("other letter case") << head + "Exec=/opt/z/zephrin\n"
                                           << QStringList{"/opt/z/zephrin"} << false;
        QTest::newRow("no Exec") << head << QStringList() << false;
    }

    void handWrittenEntries() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, command);
        QFETCH(bool, enabled);
        writeEntry(text);
        QCOMPARE(AutostartEntry::command(), command);
        QCOMPARE(AutostartEntry::isEnabled("/opt/z/Zephrin"), enabled);
        // Enabling writes a fresh entry in place of whatever stood there.
        QVERIFY(AutostartEntry::enable("/opt/z/Zephrin"));
        // Holds for the hidden row as well, so the old Hidden=true must not survive enable().
        QVERIFY(AutostartEntry::isEnabled("/opt/z/Zephrin"));
    }

    // Made under a umask that leaves new folders open to all (022): the folders made for the
    // entry are this user's alone; an autostart folder that is there keeps its mode.
    void foldersMadeForTheEntryAreTheUsersAlone_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("configuration and autostart folders made") << false;
        QTest::newRow("existing 0755 autostart folder kept") << true;
    }
    void foldersMadeForTheEntryAreTheUsersAlone() {
        QFETCH(bool, existing);
        // Not created yet, so without the existing folder enable() has to make both levels.
        const QString config = config_->path() + "/config";
        qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
        if (existing) {
            QVERIFY(QDir().mkpath(config + "/autostart"));
            // Set outright, because the modes mkpath() gives depend on the umask the test was
            // started with.
            QVERIFY(::chmod(QFile::encodeName(config).constData(), 0755) == 0);
            QVERIFY(::chmod(QFile::encodeName(config + "/autostart").constData(), 0755) == 0);
        }
        // The umask belongs to the process and is restored before the first QVERIFY, which would
        // return early on failure. Under 022 a plain mkdir with 0777 gives 0755, so finding 0700
        // shows that enable() narrowed the mode itself.
        const mode_t old = ::umask(022);
        const bool enabled = AutostartEntry::enable("/opt/z/Zephrin");
        ::umask(old);
        QVERIFY(enabled);
        const mode_t expected = existing ? 0755 : 0700;
        QCOMPARE(modeOf(config), expected);
        QCOMPARE(modeOf(config + "/autostart"), expected);
    }

    void unwritableFolderFailsWithAReason() {
        // A plain file where the autostart folder belongs (works as root too, unlike modes).
        QFile blocker(config_->path() + "/autostart");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QString error;
        QVERIFY(!AutostartEntry::enable("/opt/z/Zephrin", &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!AutostartEntry::isEnabled("/opt/z/Zephrin"));
        QVERIFY(AutostartEntry::disable(&error));  // there is no entry to remove
    }

    void entryThatCannotBeRemovedReportsIt() {
        QVERIFY(AutostartEntry::enable("/opt/z/Zephrin"));
        // A folder in the entry's place cannot be removed as a file.
        QVERIFY(QFile::remove(AutostartEntry::filePath()));
        // The inner folder keeps the entry's place from being an empty directory, which some
        // remove calls would delete.
        QVERIFY(QDir().mkpath(AutostartEntry::filePath() + "/inside"));
        QString error;
        QVERIFY(!AutostartEntry::disable(&error));
        QVERIFY(!error.isEmpty());
    }

  private:
    // Replacing or destroying this deletes the folder with everything the test left in it.
    std::unique_ptr<QTemporaryDir> config_;
};

QTEST_GUILESS_MAIN(TestAutostartEntry)
#include "test_autostart_entry.moc"

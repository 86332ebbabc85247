/*
 * Checks the startup helpers against real files: the log configuration, the pruning of the browser
 * cache, the debug log handler, the choice of folders and the making of private folders. The file
 * tests build their tree in a fresh QTemporaryDir, call the helper and then read back bytes, modes
 * or links, so they leave nothing for one another. A slot ending in _data fills a table, and Qt
 * Test runs the slot of the same name once per row. The working directory and the environment
 * belong to the whole process, so tests that change them put the working directory and HOME back
 * before comparing, because a failed QCOMPARE returns at once.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "core/startup_helpers.h"

namespace {

// A file that can't be opened and an empty file both give an empty array, so tests that care about
// the difference also check existence.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the missing parent folders first and replaces any earlier content. QVERIFY returns only
// from this helper, so after a failed open the calling test still runs on, already marked as
// failed.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

class TestStartupHelpers : public QObject {
    Q_OBJECT
  private slots:
    void newLogConfigHasDefaultLines() {
        QTemporaryDir dir;
        const QString path = ensureLogConfig(dir.path());
        QCOMPARE(path, dir.path() + "/log4qt.conf");
        const QString text = QString::fromUtf8(readAll(path));
        const QStringList lines = text.split('\n');
        // Splitting gives one piece more than there are newlines: 30 pieces mean 29 newlines, and
        // as the last piece is the pattern line checked below, the file ends without a newline.
        QCOMPARE(lines.size(), 30);
        QCOMPARE(lines.at(0), QStringLiteral("# 设置储存log文件的根目录"));
        QCOMPARE(lines.at(1), "logpath=" + dir.path());
        QCOMPARE(lines.at(2), QString());
        QCOMPARE(lines.at(13), QStringLiteral("log4j.rootLogger=ALL, console, daily"));
        QCOMPARE(lines.at(29),
                 QStringLiteral("log4j.appender.daily.layout.ConversionPattern="
                                "${log4j.appender.console.layout.ConversionPattern}"));
        // A second start leaves it as it is.
        const QByteArray before = readAll(path);
        ensureLogConfig(dir.path());
        QCOMPARE(readAll(path), before);
    }

    void existingLogConfigIsPatchedOnlyWithMarker_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("expected");  // %1 stands for the folder
        // Only the dot after "logpath=" gives way to the folder, wherever the text stands in a
        // line: with /tmp/t, "logpath=./x" becomes "logpath=/tmp/t/x" and "b=logpath=." becomes
        // "b=logpath=/tmp/t".
        QTest::newRow("relative root") << QByteArray("a\nlogpath=./x\nb=logpath=.\n")
                                       << QByteArray("a\nlogpath=%1/x\nb=logpath=%1\n");
        // The trailing blank, the CR LF and the missing last newline must all survive, which a
        // rewrite line by line could lose.
        QTest::newRow("no marker") << QByteArray("logpath=/var/log\n# 注释 \r\nz")
                                   << QByteArray("logpath=/var/log\n# 注释 \r\nz");
        QTest::newRow("case matters") << QByteArray("LOGPATH=.\n") << QByteArray("LOGPATH=.\n");
    }
    void existingLogConfigIsPatchedOnlyWithMarker() {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, expected);
        QTemporaryDir dir;
        writeFile(dir.filePath("log4qt.conf"), content);
        ensureLogConfig(dir.path());
        // Rows without %1 pass through arg() unchanged; Qt merely prints a warning about the
        // missing marker.
        QCOMPARE(readAll(dir.filePath("log4qt.conf")),
                 QString::fromUtf8(expected).arg(dir.path()).toUtf8());
    }

    void cacheKeepsOnlyLocalStorage() {
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString cache = dir.filePath("cefCache");
        writeFile(cache + "/Default/Local Storage/leveldb/000003.log", "keep");
        writeFile(cache + "/Default/Local Storage/LOCK", "keep");
        writeFile(cache + "/Default/Cache/data_0", "drop");
        // Differs from the kept folder only in case, so this needs a case-sensitive file system to
        // be a second folder.
        writeFile(cache + "/Default/local storage/x", "drop");
        writeFile(cache + "/Cookies", "drop");
        writeFile(cache + "/.hidden", "stays");
        writeFile(outside.filePath("precious/file"), "outside");
        // The link needs its parent folder, which the writeFile calls above have already made.
        QVERIFY(QFile::link(outside.filePath("precious"), cache + "/Default/linked"));
        QVERIFY(QFile::link(outside.filePath("precious/file"), cache + "/filelink"));

        clearCefCache(cache);

        QCOMPARE(readAll(cache + "/Default/Local Storage/leveldb/000003.log"), QByteArray("keep"));
        QVERIFY(QFile::exists(cache + "/Default/Local Storage/LOCK"));
        QVERIFY(!QFileInfo::exists(cache + "/Default/Cache"));
        QVERIFY(!QFileInfo::exists(cache + "/Default/local storage"));
        QVERIFY(!QFileInfo::exists(cache + "/Cookies"));
        QVERIFY(QFile::exists(cache + "/.hidden"));
        // isSymLink() looks at the entry itself, whereas exists() would follow it and report on
        // the target.
        QVERIFY(!QFileInfo(cache + "/Default/linked").isSymLink());
        QVERIFY(!QFileInfo(cache + "/filelink").isSymLink());
        QCOMPARE(readAll(outside.filePath("precious/file")), QByteArray("outside"));
    }

    // With no Local Storage to keep, Default and the cache folder itself go too, and the removal
    // stops there.
    void emptiedCacheIsRemovedButNotItsParent() {
        QTemporaryDir dir;
        const QString parent = dir.filePath("program");
        const QString cache = parent + "/cefCache";
        writeFile(cache + "/Default/Cache/data_0", "drop");
        clearCefCache(cache);
        QVERIFY(!QFileInfo::exists(cache));
        QVERIFY(QFileInfo(parent).isDir());
    }

    void missingCacheIsNotCreated() {
        QTemporaryDir dir;
        clearCefCache(dir.filePath("cefCache"));
        QVERIFY(!QFileInfo::exists(dir.filePath("cefCache")));
    }

    void debugLogAppendsLines() {
        QTemporaryDir dir;
        const QString old = QDir::currentPath();
        // The handler writes to debug.log in the current directory, so the test moves into its own
        // folder for the two calls.
        QDir::setCurrent(dir.path());
        debugLogMessageHandler(QtWarningMsg, QMessageLogContext(), "one");
        debugLogMessageHandler(QtDebugMsg, QMessageLogContext(), "zwei 二");
        QDir::setCurrent(old);
        // Neither the message type nor a time is written: a warning and a debug message each give
        // just their text in UTF-8 and a newline.
        QCOMPARE(readAll(dir.filePath("debug.log")), QStringLiteral("one\nzwei 二\n").toUtf8());
    }

    // The folder the program starts in may be shared, as /tmp is: what another account put
    // there under the name takes no message, and what it points to stays as it was.
    void debugLogKeepsToFilesOfItsOwn_data() {
        QTest::addColumn<QString>("planted");
        QTest::addColumn<bool>("logged");  // whether the message lands in ./debug.log
        QTest::newRow("nothing: a new file of this user's alone") << "nothing" << true;
        QTest::newRow("our own file of an earlier start") << "our file" << true;
        QTest::newRow("link to a file of the user's") << "link" << false;
        QTest::newRow("dangling link") << "dangling link" << false;
        QTest::newRow("another account's file, writable by all") << "other's file" << false;
        // A plain open of a pipe for writing blocks until somebody reads, so a handler that waited
        // would hang the test on this row.
        QTest::newRow("a pipe nobody reads") << "pipe" << false;
    }
    void debugLogKeepsToFilesOfItsOwn() {
        QFETCH(QString, planted);
        QFETCH(bool, logged);
        // Giving a file away with chown needs root; the skip drops this row alone.
        if (planted == "other's file" && ::geteuid() != 0) {
            QSKIP("a file of another account needs root to make");
        }
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString log = dir.filePath("debug.log");
        const QString victim = outside.filePath("notes.txt");
        if (planted == "our file") {
            writeFile(log, "earlier\n");
        } else if (planted == "link") {
            writeFile(victim, "notes\n");
            QVERIFY(QFile::link(victim, log));
        } else if (planted == "dangling link") {
            QVERIFY(QFile::link(victim, log));
        } else if (planted == "other's file") {
            writeFile(log, "theirs\n");
            QVERIFY(::chown(QFile::encodeName(log).constData(), 65534, 65534) == 0);
            // Mode 0666 lets everybody write, so the permission bits can't be what stops the
            // message; the owner has to be.
            QVERIFY(::chmod(QFile::encodeName(log).constData(), 0666) == 0);
        } else if (planted == "pipe") {
            QVERIFY(::mkfifo(QFile::encodeName(log).constData(), 0600) == 0);
        }
        // Reading the pipe would block here as well. With nothing planted, or a dangling link,
        // this is empty; for our own file it is "earlier\n", so the log must end up as
        // "earlier\nsecret words\n".
        const QByteArray before = planted == "pipe" ? QByteArray() : readAll(log);
        const QString old = QDir::currentPath();
        QDir::setCurrent(dir.path());
        debugLogMessageHandler(QtWarningMsg, QMessageLogContext(), "secret words");
        QDir::setCurrent(old);

        struct stat info {};
        // lstat doesn't follow links, so this also proves that a planted link, even a dangling
        // one, is still in place.
        QVERIFY(::lstat(QFile::encodeName(log).constData(), &info) == 0);
        if (logged) {
            QCOMPARE(readAll(log), before + "secret words\n");
            if (planted == "nothing") {
                // The mask drops the file type bits. Only a new file is checked, as the earlier
                // one got its mode from writeFile.
                QCOMPARE(info.st_mode & 07777, mode_t(0600));
            }
        } else if (planted != "pipe") {
            QCOMPARE(readAll(log), before);
        }
        if (planted == "link") {
            QCOMPARE(readAll(victim), QByteArray("notes\n"));
        }
        if (planted == "dangling link") {
            // Opening a dangling link with plain creation would make its target, so the target
            // must still be absent.
            QVERIFY(!QFileInfo::exists(victim));
        }
    }

    // A writable program folder keeps everything beside the program; a read-only one uses the
    // XDG folders, whose variables count only when they hold absolute paths.
    void foldersFollowTheProgramFolder_data() {
        QTest::addColumn<bool>("writable");
        QTest::addColumn<QString>("xdgBase");       // XDG_*_HOME = <xdgBase>/{state,cache,data}
        QTest::addColumn<QStringList>("expected");  // log root, browser cache, token cache
        // The token cache folder stays empty in this case, while the other two lie in the program
        // folder.
        QTest::newRow("writable") << true << "/x" << QStringList{"/opt/z", "/opt/z/cefCache", ""};
        QTest::newRow("read-only")
            << false << "/x"
            << QStringList{"/x/state/Zephrin", "/x/cache/Zephrin/cefCache", "/x/data/Zephrin"};
        // "x/state" is not absolute and is ignored, so each folder falls back to its default under
        // HOME, here /home/u/.local/state for the logs.
        QTest::newRow("read-only, relative variables")
            << false << "x"
            << QStringList{"/home/u/.local/state/Zephrin", "/home/u/.cache/Zephrin/cefCache",
                           "/home/u/.local/share/Zephrin"};
    }
    void foldersFollowTheProgramFolder() {
        QFETCH(bool, writable);
        QFETCH(QString, xdgBase);
        QFETCH(QStringList, expected);
        const QByteArray home = qgetenv("HOME");
        qputenv("HOME", "/home/u");
        qputenv("XDG_STATE_HOME", (xdgBase + "/state").toUtf8());
        qputenv("XDG_CACHE_HOME", (xdgBase + "/cache").toUtf8());
        qputenv("XDG_DATA_HOME", (xdgBase + "/data").toUtf8());
        // Whether the folder is writable is passed in, so the rows need no real /opt/z.
        const ProgramFolders folders = programFoldersFor("/opt/z", writable);
        qputenv("HOME", home);
        QCOMPARE(folders.relocated, !writable);
        QCOMPARE((QStringList{folders.logRoot, folders.cefCache, folders.tokenCacheDir}), expected);
    }

    void privatePathMakesOnlyMissingLevelsPrivate() {
        QTemporaryDir dir;
        // Opens the existing folder to its group (0750), since QTemporaryDir makes it 0700 and a
        // wrongly tightened parent would otherwise go unnoticed.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ReadGroup |
                                                      QFile::ExeGroup));
        QVERIFY(makePrivatePath(dir.filePath("a/b")));
        // On Unix Qt reports the rights of the current user next to those of the owner, so mode
        // 0700 shows up as both sets of flags.
        const auto privateOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                 QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
        QCOMPARE(QFileInfo(dir.filePath("a")).permissions(), privateOnly);
        QCOMPARE(QFileInfo(dir.filePath("a/b")).permissions(), privateOnly);
        QVERIFY(QFileInfo(dir.path()).permissions() & QFile::ReadGroup);
        // A path that already exists in full counts as success.
        QVERIFY(makePrivatePath(dir.filePath("a/b")));
    }
};

// A QCoreApplication is enough here, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestStartupHelpers)
#include "test_startup_helpers.moc"

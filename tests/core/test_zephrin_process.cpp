#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "core/constants.h"
#include "core/startup_helpers.h"
#include "kits/platform/local_notice_socket.h"

// Runs the real program as a separate process from a temporary program folder, with a
// temporary home, so nothing of the user's is touched.
class TestZephrinProcess : public QObject {
    Q_OBJECT
  private:
    QTemporaryDir root_;
    // Holds the copied program and, as long as it is writable, also its logs, log4qt.conf and
    // cefCache.
    QString programDir_;
    QString program_;
    // The base environment for the started programs; tests that need other folders change a copy,
    // so later tests are unaffected.
    QProcessEnvironment env_;

    QString readText(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The program's daily log files, oldest first: a run across midnight writes two.
    QString readLog(const QString& logRoot = QString()) {
        // A folder that does not exist yet gives an empty text, so callers can poll before the
        // program has created its logs.
        QString text;
        const QDir logs((logRoot.isEmpty() ? programDir_ : logRoot) + "/logs");
        for (const QString& name : logs.entryList({"tavrix_*.log"}, QDir::Files, QDir::Name)) {
            text += readText(logs.filePath(name));
        }
        return text;
    }

    // Root ignores permission bits, so a folder is made read-only the way an install under /usr
    // is: a read-only bind mount, in a mount namespace of the started program alone.
    static QStringList readOnlyStart(const QString& program, const QStringList& folders) {
        // A bind mount takes the read-only flag only in a second step, hence the remount. For the
        // arguments "sh", program, folder, $0 is "sh" and $1 the program; after the shift, the
        // loop runs over the folders. A failed mount ends with 99 before the program starts. The
        // final exec keeps the process id, so a signal sent to the QProcess id reaches the program
        // and not a shell.
        const QString script = QStringLiteral(
            "p=$1; shift; for d; do mount --bind \"$d\" \"$d\" && "
            "mount -o remount,ro,bind \"$d\" \"$d\" || exit 99; done; exec \"$p\"");
        return QStringList{"-m", "sh", "-c", script, "sh", program} + folders;
    }
    // Tries the real mount sequence with "true" as the program. A missing unshare, a refused
    // namespace or a failed mount all give false, and the caller then skips its test.
    bool canMountReadOnly() {
        QTemporaryDir probe;
        QProcess p;
        p.start("unshare", readOnlyStart("true", {probe.path()}));
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }
    // Callers pass a new folder each time, because QFile::copy does not overwrite an existing
    // file. The copy keeps the permission bits and so stays executable.
    QString copyProgramTo(const QString& folder) {
        QDir().mkpath(folder);
        QFile::copy(program_, folder + "/Zephrin");
        return folder + "/Zephrin";
    }

    // Starts the program in the temporary root, waits until its window is set up, sends it
    // signalNumber and waits for its end; log gets what it wrote meanwhile. Fails the test when
    // any step does not happen (check QTest::currentTestFailed()).
    void runUntilShownThenSignal(int signalNumber, QProcess& app, QString& log) {
        // The daily log grows over several runs. If it held 5000 characters before, mid(5000) is
        // this run's part alone; without the offset, the message of an earlier run would end the
        // wait at once.
        const int logBefore = readLog().size();
        app.setProcessEnvironment(env_);
        app.setWorkingDirectory(root_.path());
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(program_, QStringList());
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readLog().mid(logBefore).contains("after main window hide..."),
                                 60000);
        ::kill(pid_t(app.processId()), signalNumber);
        // A failed check returns from this function only, so the caller has to test for failure
        // itself before it looks at app or log.
        QVERIFY(app.waitForFinished(30000));
        log = readLog().mid(logBefore);
    }

  private slots:
    // Qt Test calls this before the other slots and runs none of them if it fails.
    void initTestCase() {
        QVERIFY(root_.isValid());
        programDir_ = root_.filePath("program");
        QVERIFY(QDir().mkpath(programDir_));
        program_ = programDir_ + "/Zephrin";
        // ZEPHRIN_BIN_DIR must name the folder of the built program. It is copied because the
        // program writes beside itself, which would otherwise alter the build folder.
        QVERIFY(QFile::copy(qEnvironmentVariable("ZEPHRIN_BIN_DIR") + "/Zephrin", program_));
        const QString home = root_.filePath("home");
        const QString runtime = root_.filePath("run");
        QVERIFY(QDir().mkpath(home));
        QVERIFY(QDir().mkpath(runtime));
        // The XDG rules demand a runtime folder that only its user can access.
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The lock lives under the home: this test and the programs it starts share one.
        qputenv("HOME", home.toLocal8Bit());
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("HOME", home);
        // The XDG variables are set explicitly, since values inherited from the runner would take
        // precedence over the new home.
        env_.insert("XDG_CONFIG_HOME", home + "/.config");
        env_.insert("XDG_DATA_HOME", home + "/.local/share");
        env_.insert("XDG_RUNTIME_DIR", runtime);
        // Children inherit an ignored hang-up (a runner under nohup); the program must see ours.
        ::signal(SIGHUP, SIG_DFL);
    }

    // Starts the program as a second start of the given home and waits for its end.
    static void runSecondStart(const QProcessEnvironment& env, const QString& program,
                               const QStringList& prefix = {}) {
        QProcess second;
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(env.value("HOME"));
        second.setProcessChannelMode(QProcess::ForwardedChannels);
        if (prefix.isEmpty()) {
            second.start(program, QStringList());
        } else {
            second.start(prefix.first(), prefix.mid(1) + QStringList{program});
        }
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
    }

    static QList<QByteArray> noticesOf(LocalNoticeSocket& listener) {
        QList<QByteArray> notices;
        while (listener.hasPendingNotices()) {
            notices << listener.takeNotice();
        }
        return notices;
    }

    void secondStartNotifiesAndLeaves() {
        QCOMPARE(acquireSingleInstance(), SingleInstanceLock::Result::Acquired);
        // The hand-over beside the lock, as the first instance's mode window listens.
        LocalNoticeSocket listener;
        QVERIFY2(listener.listen(singleInstanceLockFolder(), constants::kSingleInstanceSocket),
                 qPrintable(listener.errorString()));

        runSecondStart(env_, program_);
        if (QTest::currentTestFailed()) {
            return;
        }
        QTRY_VERIFY(listener.hasPendingNotices());
        const QByteArray datagram = listener.takeNotice();
        QCOMPARE(datagram, QByteArray("tavrix already open"));
        QCOMPARE(datagram.size(), 19);
        QTest::qWait(200);
        QVERIFY(!listener.hasPendingNotices());

        // Nothing of a real start happened.
        QVERIFY(!QFile::exists(programDir_ + "/log4qt.conf"));
        QVERIFY(!QFile::exists(root_.filePath("debug.log")));
        QVERIFY(!QFile::exists(root_.filePath("home/.config/Zephrin/setting.ini")));
    }

    // Two users signed in at once (or one user under two homes): a second start hands over to
    // the first instance of its own home and user alone.
    void secondStartReachesOnlyItsOwnFirstInstance_data() {
        QTest::addColumn<bool>("otherUser");
        QTest::newRow("another home of this user") << false;
        QTest::newRow("another user") << true;
    }
    void secondStartReachesOnlyItsOwnFirstInstance() {
        QFETCH(bool, otherUser);
        // This test's process holds the lock of the main home (secondStartNotifiesAndLeaves).
        LocalNoticeSocket ours;
        QVERIFY(ours.listen(singleInstanceLockFolder(), constants::kSingleInstanceSocket));
        QTemporaryDir otherHome;
        QProcessEnvironment otherEnv = env_;
        otherEnv.insert("HOME", otherHome.path());
        otherEnv.insert("XDG_CONFIG_HOME", otherHome.path() + "/.config");
        otherEnv.insert("XDG_DATA_HOME", otherHome.path() + "/.local/share");
        otherEnv.remove("XDG_RUNTIME_DIR");
        const QString otherFolder = otherHome.path() + "/.local/state/Zephrin";

        if (!otherUser) {
            // The other home's first instance: its lock and its listener.
            SingleInstanceLock lock;
            QCOMPARE(lock.acquire(otherFolder, constants::kSingleInstanceName),
                     SingleInstanceLock::Result::Acquired);
            LocalNoticeSocket theirs;
            QVERIFY(theirs.listen(otherFolder, constants::kSingleInstanceSocket));
            runSecondStart(otherEnv, program_);
            QTRY_VERIFY(theirs.hasPendingNotices());
            QCOMPARE(noticesOf(theirs), QList<QByteArray>{"tavrix already open"});
            runSecondStart(env_, program_);
            QTRY_VERIFY(ours.hasPendingNotices());
            QTest::qWait(200);
            QCOMPARE(noticesOf(theirs), QList<QByteArray>());
            QCOMPARE(noticesOf(ours), QList<QByteArray>{"tavrix already open"});
            return;
        }

        // The system's interpreter: one under root's home is out of the other user's reach.
        const QString python = QStringLiteral("/usr/bin/python3");
        if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty() ||
            !QFileInfo(python).isExecutable()) {
            QSKIP("running as another user needs root, setpriv and /usr/bin/python3");
        }
        // The other user's first instance, played by a small listener of that user's that
        // holds the lock (a file of that user's alone, as the program makes it) and listens
        // where the program does.
        const QStringList asOther{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        QVERIFY(::chown(QFile::encodeName(otherHome.path()).constData(), 65534, 65534) == 0);
        // Only for the other user to reach the program copy: the temporary root opens to search.
        QVERIFY(::chmod(QFile::encodeName(root_.path()).constData(), 0711) == 0);
        const char* script = R"(
import fcntl, os, socket, sys
folder = sys.argv[1]
os.makedirs(folder, mode=0o700)
lock = os.open(os.path.join(folder, sys.argv[2] + ".lock"), os.O_RDWR | os.O_CREAT, 0o600)
fcntl.flock(lock, fcntl.LOCK_EX)
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(os.path.join(folder, sys.argv[3]))
print("listening", flush=True)
s.settimeout(60)
print("got " + s.recv(4096).hex(), flush=True)
)";
        QProcess first;
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(asOther.first(),
                    asOther.mid(1) + QStringList{python, "-c", script, otherFolder,
                                                 constants::kSingleInstanceName,
                                                 constants::kSingleInstanceSocket});
        QByteArray said;
        QVERIFY(QTest::qWaitFor(
            [&] { return (said += first.readAllStandardOutput()).contains("listening"); }, 30000));
        runSecondStart(otherEnv, program_, asOther);
        ::chmod(QFile::encodeName(root_.path()).constData(), 0700);
        QVERIFY(first.waitForFinished(30000));
        said += first.readAllStandardOutput();
        QVERIFY2(said.contains("got " + QByteArray("tavrix already open").toHex()),
                 said.constData());
        QTest::qWait(200);
        QVERIFY(!ours.hasPendingNotices());
    }

    void afterReleaseANewInstanceStartsAndExitsCleanly() {
        releaseSingleInstanceMutex();
        releaseSingleInstanceMutex();  // twice is harmless
        QDir().mkpath(programDir_ + "/cefCache/Default/Cache");
        QFile junk(programDir_ + "/cefCache/Default/Cache/data_0");
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.close();

        QProcess app;
        app.setProcessEnvironment(env_);
        app.setWorkingDirectory(root_.path());
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(program_, QStringList());
        QVERIFY(app.waitForStarted());

        const QString settingsPath = root_.filePath("home/.config/Zephrin/setting.ini");
        QTRY_VERIFY_WITH_TIMEOUT(readLog().contains("after main window hide..."), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(settingsPath), 20000);
        QCOMPARE(app.state(), QProcess::Running);
        QVERIFY(!QFileInfo::exists(programDir_ + "/cefCache/Default/Cache"));

        // A second start while it runs is turned away by the program itself, also from an
        // environment without a runtime folder (cron, sudo -u).
        QProcessEnvironment bare = env_;
        bare.remove("XDG_RUNTIME_DIR");
        for (const QProcessEnvironment& env : {env_, bare}) {
            QProcess second;
            second.setProcessEnvironment(env);
            second.start(program_, QStringList());
            QVERIFY(second.waitForFinished(15000));
            QCOMPARE(second.exitCode(), 0);
            QCOMPARE(app.state(), QProcess::Running);
        }

        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);

        const QString log = readLog();
        const QRegularExpression firstLine(
            R"(^\d{4},\d\d,\d\d \d\d:\d\d:\d\d \[[^\]]+\] \{[^}]*main[^}]*\} DEBUG - start working\.\.\.$)",
            QRegularExpression::MultilineOption);
        QVERIFY2(firstLine.match(log).hasMatch(), qPrintable(log.left(400)));
        QVERIFY(
            log.contains(R"(INFO  - "Execution channel: general, ver: 1.0.16, platform: win")"));
        QVERIFY(log.contains("<<<<< MainWindow::quit()"));
        QVERIFY(log.contains("before application exit..."));
        QVERIFY(readText(programDir_ + "/log4qt.conf").contains("logpath=" + programDir_));

        QSettings settings(settingsPath, QSettings::IniFormat);
        QCOMPARE(settings.allKeys().size(), 37);
        QCOMPARE(settings.value("is_ini_exist").toString(), QStringLiteral("true"));
    }

    // A logout, a service manager and a closed terminal all leave through the exit path.
    void signalTakesTheExitPath_data() {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void signalTakesTheExitPath() {
        QFETCH(int, signalNumber);
        QProcess app;
        QString log;
        runUntilShownThenSignal(signalNumber, app, log);
        if (QTest::currentTestFailed()) {
            return;
        }
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QVERIFY(log.contains("<<<<< MainWindow::quit()"));
        QVERIFY(log.contains("before application exit..."));
    }

    // What a start writes for the user is the user's alone, and a setting.ini that an earlier
    // version left readable by others is tightened.
    void startLeavesFilesReadableByTheUserAlone() {
        const QString settingsPath = root_.filePath("home/.config/Zephrin/setting.ini");
        QVERIFY(QFile::exists(settingsPath));
        QVERIFY(::chmod(QFile::encodeName(settingsPath).constData(), 0644) == 0);
        QProcess app;
        QString log;
        runUntilShownThenSignal(SIGTERM, app, log);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY(log.contains(settingsPath +
                             " was readable by other users: now readable by this user only"));

        const QString logFile = programDir_ + "/logs/" +
                                QDir(programDir_ + "/logs").entryList({"tavrix_*.log"}).value(0);
        const QList<QPair<QString, mode_t>> expected{
            {settingsPath, 0600},
            {programDir_ + "/logs", 0700},
            {logFile, 0600},
            {singleInstanceLockFolder(), 0700},
        };
        for (const auto& [path, mode] : expected) {
            struct stat info {};
            QVERIFY2(::stat(QFile::encodeName(path).constData(), &info) == 0, qPrintable(path));
            QVERIFY2((info.st_mode & 07777) == mode,
                     qPrintable(path + ": " + QString::number(info.st_mode & 07777, 8)));
        }
    }

    // A lock file that another account planted neither turns us away nor is used: the program
    // starts and says why it runs without the single-instance guard.
    void foreignLockFileIsRefusedWithALogLine() {
        if (::geteuid() != 0) {
            QSKIP("planting a file of another user needs root");
        }
        const QByteArray lockFile =
            QFile::encodeName(singleInstanceLockFolder() + "/tarvikmouse_20240712_v10.lock");
        QVERIFY(::chown(lockFile.constData(), 65534, 65534) == 0);
        QProcess app;
        QString log;
        runUntilShownThenSignal(SIGTERM, app, log);
        QVERIFY(::chown(lockFile.constData(), 0, 0) == 0);
        if (QTest::currentTestFailed()) {
            return;
        }
        QVERIFY2(
            log.contains("single-instance lock not taken: " + QString::fromLocal8Bit(lockFile) +
                         " is not a lock file of this user"),
            qPrintable(log.left(600)));
    }

    // A session cut short long ago may have left a very long PCM (here 10 GB, minutes of
    // conversion); the program still ends at once when asked, and the session, untouched, is
    // taken up again at the next start.
    void longInterruptedSessionDoesNotHoldTheExit() {
        const QString settingsPath = root_.filePath("home/.config/Zephrin/setting.ini");
        QVERIFY(QFile::exists(settingsPath));
        const QString records = root_.filePath("records");
        const QString folder = records + "/2026-12/20261218093015";
        const QString pcm = folder + "/20261218093015.pcm";
        constexpr qint64 kSize = qint64(10) << 30;
        QVERIFY(QDir().mkpath(folder));
        {
            QFile file(pcm);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(32000, '\x10'));
            QVERIFY(file.resize(kSize));  // a hole: no disk is used for the rest
        }
        QSettings(settingsPath, QSettings::IniFormat).setValue("record_save_path", records);
        // The later starts of this test find no such session, whatever happens here.
        const auto restore = qScopeGuard([&] {
            QSettings(settingsPath, QSettings::IniFormat).remove("record_save_path");
            QDir(records).removeRecursively();
        });

        for (int start = 1; start <= 2; ++start) {
            QProcess app;
            QString log;
            // The signal comes as soon as the window is set up, the conversion just begun.
            runUntilShownThenSignal(SIGTERM, app, log);
            if (QTest::currentTestFailed()) {
                return;
            }
            QCOMPARE(app.exitCode(), 0);
            QVERIFY2(log.contains("recording session never ended, making its record now: \"" + pcm +
                                  "\""),
                     qPrintable(log.left(2000)));
            QVERIFY(log.contains("before application exit..."));
            QCOMPARE(QFileInfo(pcm).size(), kSize);
            QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                            QDir::NoDotAndDotDot),
                     QStringList{"20261218093015.pcm"});
        }
    }

    void readOnlyProgramFolderLogsToTheStateFolder() {
        if (!canMountReadOnly()) {
            QSKIP("no private read-only mounts here (unshare -m needs CAP_SYS_ADMIN)");
        }
        const QString folder = root_.filePath("installed");
        const QString program = copyProgramTo(folder);
        const QString state = root_.filePath("state");
        QProcessEnvironment env = env_;
        env.insert("XDG_STATE_HOME", state);
        env.insert("XDG_CACHE_HOME", root_.filePath("cache"));
        env.insert("XDG_DATA_HOME", root_.filePath("data"));
        const QString logRoot = state + "/Zephrin";

        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start("unshare", readOnlyStart(program, {folder}));
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readLog(logRoot).contains("after main window hide..."), 60000);
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitCode(), 0);

        const QString log = readLog(logRoot);
        QVERIFY2(log.contains(
                     QStringLiteral("program folder %1 is read-only: logs in %2, browser "
                                    "cache in %3/Zephrin/cefCache, token cache in "
                                    "%4/Zephrin")
                         .arg(folder, logRoot, root_.filePath("cache"), root_.filePath("data"))),
                 qPrintable(log.left(800)));
        QVERIFY(log.contains("before application exit..."));
        QVERIFY(readText(logRoot + "/log4qt.conf").contains("logpath=" + logRoot + "\n"));
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{"Zephrin"});
    }

    void warningReachesStderrWhenNoLogFolderCanBeWritten() {
        if (!canMountReadOnly()) {
            QSKIP("no private read-only mounts here (unshare -m needs CAP_SYS_ADMIN)");
        }
        const QString folder = root_.filePath("installed-too");
        const QString program = copyProgramTo(folder);
        const QString state = root_.filePath("read-only-state");
        QVERIFY(QDir().mkpath(state));
        QProcessEnvironment env = env_;
        env.insert("XDG_STATE_HOME", state);
        env.insert("XDG_CACHE_HOME", root_.filePath("cache"));

        QProcess app;
        app.setProcessEnvironment(env);
        app.start("unshare", readOnlyStart(program, {folder, state}));
        QVERIFY(app.waitForStarted());
        QByteArray err;
        QTRY_VERIFY_WITH_TIMEOUT(
            (err += app.readAllStandardError()).contains("after main window hide..."), 60000);
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(30000));
        QCOMPARE(app.exitCode(), 0);
        err += app.readAllStandardError();
        QVERIFY2(err.contains("WARN  - log configuration " + QFile::encodeName(state) +
                              "/Zephrin/log4qt.conf can be neither read nor written: logging to "
                              "stderr"),
                 err.left(800).constData());
        QVERIFY(err.contains("before application exit..."));
    }
};

QTEST_GUILESS_MAIN(TestZephrinProcess)
#include "test_zephrin_process.moc"

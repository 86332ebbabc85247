#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include "core/constants.h"
#include "core/startup_helpers.h"

// Runs the real program as a separate process from a temporary program folder, with a
// temporary home, so nothing of the user's is touched.
class TestZephrinProcess : public QObject {
    Q_OBJECT
  private:
    QTemporaryDir root_;
    QString programDir_;
    QString program_;
    QProcessEnvironment env_;

    QString readText(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // The program's daily log files, oldest first: a run across midnight writes two.
    QString readLog(const QString& logRoot = QString()) {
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
        const QString script = QStringLiteral(
            "p=$1; shift; for d; do mount --bind \"$d\" \"$d\" && "
            "mount -o remount,ro,bind \"$d\" \"$d\" || exit 99; done; exec \"$p\"");
        return QStringList{"-m", "sh", "-c", script, "sh", program} + folders;
    }
    bool canMountReadOnly() {
        QTemporaryDir probe;
        QProcess p;
        p.start("unshare", readOnlyStart("true", {probe.path()}));
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }
    QString copyProgramTo(const QString& folder) {
        QDir().mkpath(folder);
        QFile::copy(program_, folder + "/Zephrin");
        return folder + "/Zephrin";
    }

    // Starts the program in the temporary root, waits until its window is set up, sends it
    // signalNumber and waits for its end; log gets what it wrote meanwhile. Fails the test when
    // any step does not happen (check QTest::currentTestFailed()).
    void runUntilShownThenSignal(int signalNumber, QProcess& app, QString& log) {
        const int logBefore = readLog().size();
        app.setProcessEnvironment(env_);
        app.setWorkingDirectory(root_.path());
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(program_, QStringList());
        QVERIFY(app.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(readLog().mid(logBefore).contains("after main window hide..."),
                                 60000);
        ::kill(pid_t(app.processId()), signalNumber);
        QVERIFY(app.waitForFinished(30000));
        log = readLog().mid(logBefore);
    }

  private slots:
    void initTestCase() {
        QVERIFY(root_.isValid());
        programDir_ = root_.filePath("program");
        QVERIFY(QDir().mkpath(programDir_));
        program_ = programDir_ + "/Zephrin";
        QVERIFY(QFile::copy(qEnvironmentVariable("ZEPHRIN_BIN_DIR") + "/Zephrin", program_));
        const QString home = root_.filePath("home");
        const QString runtime = root_.filePath("run");
        QVERIFY(QDir().mkpath(home));
        QVERIFY(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The lock lives under the home: this test and the programs it starts share one.
        qputenv("HOME", home.toLocal8Bit());
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert("HOME", home);
        env_.insert("XDG_CONFIG_HOME", home + "/.config");
        env_.insert("XDG_DATA_HOME", home + "/.local/share");
        env_.insert("XDG_RUNTIME_DIR", runtime);
        // Children inherit an ignored hang-up (a runner under nohup); the program must see ours.
        ::signal(SIGHUP, SIG_DFL);
    }

    void secondStartNotifiesAndLeaves() {
        QCOMPARE(acquireSingleInstance(), SingleInstanceLock::Result::Acquired);
        QUdpSocket listener;
        QVERIFY(listener.bind(QHostAddress::LocalHost, constants::kSingleInstancePort));

        QProcess second;
        second.setProcessEnvironment(env_);
        second.setWorkingDirectory(root_.path());
        second.start(program_, QStringList());
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);

        QTRY_VERIFY(listener.hasPendingDatagrams());
        QByteArray datagram(int(listener.pendingDatagramSize()), '\0');
        listener.readDatagram(datagram.data(), datagram.size());
        QCOMPARE(datagram, QByteArray("tavrix already open"));
        QCOMPARE(datagram.size(), 19);
        QTest::qWait(200);
        QVERIFY(!listener.hasPendingDatagrams());

        // Nothing of a real start happened.
        QVERIFY(!QFile::exists(programDir_ + "/log4qt.conf"));
        QVERIFY(!QFile::exists(root_.filePath("debug.log")));
        QVERIFY(!QFile::exists(root_.filePath("home/.config/Zephrin/setting.ini")));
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

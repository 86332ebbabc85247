/*
 * Exercises the Log4Qt kit from both ends: some tests feed it properties text and Qt messages and
 * read back the log folder, others build a layout or appender by hand and call it directly. Tests
 * that go through the root logger share process-wide state, so the order is to configure, switch
 * on Qt message handling, log, switch it off, then compare. Behaviour at process exit can't be
 * observed from inside, so the binary starts itself again with an environment variable set, and
 * main() then hands over to a small child program instead of the test class.
 */
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>
#include <vector>

#include "kits/log4qt/daily_file_appender.h"
#include "kits/log4qt/log_manager.h"
#include "kits/log4qt/logger.h"
#include "kits/log4qt/pattern_layout.h"
#include "kits/log4qt/property_configurator.h"

namespace {

// A file that cannot be opened reads as empty text, so a missing log shows up as a failed
// comparison in the caller.
QString readText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Every day's file of a log folder, oldest first: a run across midnight writes two.
QString readLogFolder(const QString& folder) {
    QString text;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        text += readText(dir.filePath(name));
    }
    return text;
}

// Run as a child of this test, logging to standard output; LOG4QT_CHILD names the case. An
// object made before the logger raises a Qt message from its destructor, after the logger itself
// has ended at exit.
int childMain(const QByteArray& mode, int argc, char** argv) {
    struct Late {
        ~Late() { qWarning("late message"); }
    };
    // Statics are destroyed in reverse order of construction, so this has to stay above the first
    // use of the logger; below it, the destructor would run while the logger is still alive.
    static Late late;
    QCoreApplication app(argc, argv);
    Log4Qt::PropertyConfigurator::configure(Log4Qt::PropertyConfigurator::parse(
        "log4j.rootLogger=ALL, console\n"
        "log4j.appender.console=org.apache.log4j.ConsoleAppender\n"
        "log4j.appender.console.layout.ConversionPattern=%p %m%n\n"));
    Log4Qt::LogManager::setHandleQtMessages(true);
    qInfo("early message");
    // Another mode, such as "late", falls through to the normal return, and the message then comes
    // from the static's destructor at exit. qFatal() does not return: it aborts, which the parent
    // sees as CrashExit.
    if (mode == "fatal") {
        qFatal("last words");
    }
    return 0;
}

// An output that itself raises a Qt message while it writes, as a failing file might.
class ChattyAppender : public Log4Qt::Appender {
  public:
    // The list is borrowed: it must outlive the appender, so the test removes the appender while
    // its list is still in scope.
    explicit ChattyAppender(QStringList* lines) : Appender("chatty"), lines_(lines) {}

  protected:
    void append(const QString& formatted) override {
        qWarning("raised inside the appender");
        lines_->append(formatted);
    }

  private:
    QStringList* lines_;
};

// Keeps the permission, set-id and sticky bits and drops the file type. A path that cannot be read
// gives 0, which matches none of the modes expected here.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// QVERIFY returns only from this helper: on a failure the test is marked failed, but the calling
// slot goes on.
void touch(const QString& path) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for its
// namesake. The root logger outlasts a single slot, so slots that need a known state start with
// log4j.reset=true or removeAllAppenders().
class TestLog4Qt : public QObject {
    Q_OBJECT
  private slots:
    void configuredFileGetsPatternWithThreadAndLocation() {
        QTemporaryDir dir;
        const QString conf = dir.filePath("log4qt.conf");
        QFile f(conf);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The root logger lists only "daily"; the console keys serve as the source for the ${...}
        // references, so the daily pattern is right only if a reference to another key is
        // resolved, as well as the plain ${logpath}.
        f.write(("logpath=" + dir.path() +
                 "\nlog4j.reset=true\nlog4j.threshold=NULL\nlog4j.rootLogger=DEBUG, daily\n"
                 "log4j.appender.console.layout=org.apache.log4j.PatternLayout\n"
                 "log4j.appender.console.layout.ConversionPattern=%d{yyyy,MM,dd HH:mm:ss} [%t] "
                 "{%l} %-5p - %m%n\n"
                 "log4j.appender.daily=org.apache.log4j.DailyFileAppender\n"
                 "log4j.appender.daily.file=${logpath}/logs/tavrix.log\n"
                 "log4j.appender.daily.datePattern=_yyyy_MM_dd\n"
                 "log4j.appender.daily.keepDays=3\n"
                 "log4j.appender.daily.layout=${log4j.appender.console.layout}\n"
                 "log4j.appender.daily.layout.ConversionPattern="
                 "${log4j.appender.console.layout.ConversionPattern}\n")
                    .toUtf8());
        // QFile buffers writes, so the text must be flushed by closing before configure() opens
        // the same path.
        f.close();
        QVERIFY(Log4Qt::PropertyConfigurator::configure(conf));
        Log4Qt::LogManager::setHandleQtMessages(true);

        std::unique_ptr<QThread> worker(QThread::create([] { qInfo() << "from the worker"; }));
        worker->setObjectName("worker");
        worker->start();
        // Waiting here fixes the order of the lines: the worker's is first, and the checks below
        // index by position.
        worker->wait();
        qDebug("plain %d", 42);
        qWarning() << "warned";
        Log4Qt::LogManager::setHandleQtMessages(false);

        const QStringList lines =
            readLogFolder(dir.filePath("logs")).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        // Captures thread, function, level and message. The " *" after the level takes up the
        // padding of %-5p: "INFO  - from the worker" gives "INFO" and "from the worker".
        const QRegularExpression shape(
            R"(^\d{4},\d\d,\d\d \d\d:\d\d:\d\d \[([^\]]+)\] \{(.*) \(test_log4qt\.cpp:\d+\)\} (\w+) *- (.*)$)");
        const auto worker_ = shape.match(lines.at(0));
        QVERIFY2(worker_.hasMatch(), qPrintable(lines.at(0)));
        QCOMPARE(worker_.captured(1), QStringLiteral("worker"));
        // The lambda's function name includes the function it is written in. Qt fills in file,
        // line and function in release builds only when QT_MESSAGELOGCONTEXT is defined, so this
        // check depends on that setting.
        QVERIFY(worker_.captured(2).contains("configuredFileGetsPatternWithThreadAndLocation"));
        QCOMPARE(worker_.captured(3), QStringLiteral("INFO"));
        QCOMPARE(worker_.captured(4), QStringLiteral("from the worker"));
        // DEBUG fills the five columns exactly, while WARN is padded by one, hence the two spaces
        // before the dash in the next check.
        QVERIFY(lines.at(1).contains("} DEBUG - plain 42"));
        QVERIFY(lines.at(2).contains("} WARN  - warned"));
    }

    void layoutModifiers_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("expected");
        // The minus sign aligns to the left, so the four letters of INFO get one space after them
        // to reach width 5.
        QTest::newRow("left pad") << "[%-5p]"
                                  << "[INFO ]";
        // Without the minus sign the fill goes in front: width 6 less four letters is two spaces.
        QTest::newRow("right pad") << "[%6p]"
                                   << "[  INFO]";
        // A maximum width cuts from the front: of "hello" the last three characters stay.
        QTest::newRow("max width") << "%.3m"
                                   << "llo";
        QTest::newRow("percent and newline") << "%%%m%n"
                                             << "%hello\n";
        QTest::newRow("date") << "%d{yyyy-MM-dd}"
                              << "2026-12-18";
    }
    void layoutModifiers() {
        QFETCH(QString, pattern);
        Log4Qt::LoggingEvent event;
        event.level = Log4Qt::Level::Info;
        event.message = "hello";
        // A fixed time makes the date row independent of the day the test runs, since %d has to
        // use the event's own timestamp.
        event.timestamp = QDateTime(QDate(2026, 12, 18), QTime(23, 59));
        QTEST(Log4Qt::PatternLayout(pattern).format(event), "expected");
    }

    void rollsAtMidnightAndRemovesOldDays() {
        QTemporaryDir dir;
        const QString base = dir.filePath("logs/tavrix.log");
        QDir().mkpath(dir.filePath("logs"));
        for (int back = 1; back <= 6; ++back) {
            touch(dir.filePath("logs/tavrix" +
                               QDate(2026, 12, 18).addDays(-back).toString("_yyyy_MM_dd") +
                               ".log"));
        }
        // Two names that the clean-up must pass over: one has the right base but no date, the
        // other has an old date but a different base.
        touch(dir.filePath("logs/tavrix_notadate.log"));
        touch(dir.filePath("logs/other_2020_01_01.log"));

        QDateTime now(QDate(2026, 12, 18), QTime(23, 59, 59));
        Log4Qt::DailyFileAppender appender("daily");
        appender.setFile(base);
        appender.setKeepDays(3);
        // The clock reads the variable by reference, so moving it below moves the appender's time.
        // It is declared before the appender and so outlives it.
        appender.setClock([&now] { return now; });
        appender.layout().setConversionPattern("%m%n");
        Log4Qt::LoggingEvent event;
        event.message = "before midnight";
        appender.doAppend(event);
        // 23:59:59 plus two seconds is 00:00:01 on the 19th, so the next append has to change
        // files.
        now = now.addSecs(2);
        event.message = "after midnight";
        appender.doAppend(event);

        // The appender is still alive here, so this also checks that a line reaches the file when
        // it is appended, not when the file is closed.
        QCOMPARE(readText(dir.filePath("logs/tavrix_2026_12_18.log")),
                 QStringLiteral("before midnight\n"));
        QCOMPARE(readText(dir.filePath("logs/tavrix_2026_12_19.log")),
                 QStringLiteral("after midnight\n"));
        // With three days kept, the roll to the 19th leaves the 16th, 17th and 18th beside the new
        // file; the 12th to the 15th are gone.
        QStringList left = QDir(dir.filePath("logs")).entryList(QDir::Files, QDir::Name);
        QCOMPARE(left, QStringList({"other_2020_01_01.log", "tavrix_2026_12_16.log",
                                    "tavrix_2026_12_17.log", "tavrix_2026_12_18.log",
                                    "tavrix_2026_12_19.log", "tavrix_notadate.log"}));
    }

    // The logs hold dictated text: folders the appender makes and the day's files are the user's
    // alone; a folder that was there keeps its mode, a file an earlier version left is tightened.
    void filesAndMadeFoldersArePrivate_data() {
        QTest::addColumn<bool>("earlier");
        QTest::newRow("first day, new folders") << false;
        QTest::newRow("folder and file of an earlier version") << true;
    }
    void filesAndMadeFoldersArePrivate() {
        QFETCH(bool, earlier);
        // Under this mask default modes would be 0644 and 0755, so the private modes must come
        // from the appender. The mask belongs to the whole process, and the guard restores it even
        // when a check returns early.
        const mode_t mask = ::umask(022);
        auto restore = qScopeGuard([mask] { ::umask(mask); });
        QTemporaryDir dir;
        // A mode set on a folder after it was made shows here: it was open to others first.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        auto closeWatch = qScopeGuard([watch] { ::close(watch); });
        // The watch covers the temporary folder and its direct children, so a later chmod of
        // "state" would queue an event. The chmod calls in the set-up below act deeper and queue
        // none.
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_ATTRIB) >=
                0);
        const QString logs = dir.filePath("state/logs");
        const QString day = logs + "/tavrix_2026_12_18.log";
        if (earlier) {
            QVERIFY(QDir().mkpath(logs));
            QVERIFY(::chmod(QFile::encodeName(logs).constData(), 0755) == 0);
            QFile f(day);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier\n");
            f.close();
            QVERIFY(::chmod(QFile::encodeName(day).constData(), 0644) == 0);
        }
        Log4Qt::DailyFileAppender appender("daily");
        appender.setFile(logs + "/tavrix.log");
        appender.setClock([] { return QDateTime(QDate(2026, 12, 18), QTime(12, 0)); });
        appender.layout().setConversionPattern("%m%n");
        Log4Qt::LoggingEvent event;
        event.message = "dictated text";
        appender.doAppend(event);

        QCOMPARE(modeOf(day), mode_t(0600));
        QCOMPARE(modeOf(logs), mode_t(earlier ? 0755 : 0700));
        // Room for one event with the longest file name. A smaller buffer could make read() fail
        // with -1 too, which would pass for "no event".
        alignas(inotify_event) char changed[sizeof(inotify_event) + 256];
        // The descriptor does not block: -1 means nothing was queued, while a mode change would
        // return a positive byte count.
        QCOMPARE(::read(watch, changed, sizeof changed), ssize_t(-1));
        if (!earlier) {
            QCOMPARE(modeOf(dir.filePath("state")), mode_t(0700));
        }
        QCOMPARE(readText(day), QString(earlier ? "earlier\ndictated text\n" : "dictated text\n"));
    }

    void childProcessEnds_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("errContains");
        QTest::newRow("message after the logger ended")
            << QByteArray("late") << int(QProcess::NormalExit) << QByteArray("INFO early message\n")
            << QByteArray("late message");
        QTest::newRow("fatal message is logged before the abort")
            << QByteArray("fatal") << int(QProcess::CrashExit)
            << QByteArray("INFO early message\nFATAL last words\n") << QByteArray();
    }
    // Starts this same executable with LOG4QT_CHILD set, which main() checks first. The whole
    // standard output is compared, so the late message must not appear there, only on standard
    // error.
    void childProcessEnds() {
        QFETCH(QByteArray, mode);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LOG4QT_CHILD", QString::fromLatin1(mode));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(30000));
        QTEST(int(child.exitStatus()), "exitStatus");
        // The exit code means something only after a normal exit, not after an abort.
        if (child.exitStatus() == QProcess::NormalExit) {
            QCOMPARE(child.exitCode(), 0);
        }
        QTEST(child.readAllStandardOutput(), "out");
        QFETCH(QByteArray, errContains);
        QVERIFY(child.readAllStandardError().contains(errContains));
    }

    void messageInsideAnAppenderDoesNotReenterIt() {
        QStringList lines;
        Log4Qt::Logger& root = Log4Qt::Logger::root();
        root.removeAllAppenders();
        root.setLevel(Log4Qt::Level::All);
        auto chatty = std::make_unique<ChattyAppender>(&lines);
        chatty->layout().setConversionPattern("%m");
        root.addAppender(std::move(chatty));
        Log4Qt::LogManager::setHandleQtMessages(true);
        qInfo("outer");  // would deadlock on the logger's lock if the inner message re-entered
        Log4Qt::LogManager::setHandleQtMessages(false);
        // Destroys the appender, which the root logger owns since addAppender(), before the list
        // it points to goes away.
        root.removeAllAppenders();
        QCOMPARE(lines, QStringList{"outer"});
    }

    void threadsLogWhileTheConfigurationChanges() {
        QTemporaryDir dir;
        const QString conf = dir.filePath("log4qt.conf");
        QFile f(conf);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(("log4j.reset=true\nlog4j.rootLogger=ALL, daily\n"
                 "log4j.appender.daily=org.apache.log4j.DailyFileAppender\n"
                 "log4j.appender.daily.file=" +
                 dir.filePath("logs/t.log") +
                 "\nlog4j.appender.daily.layout.ConversionPattern=<%t|%m>%n\n")
                    .toUtf8());
        f.close();
        QVERIFY(Log4Qt::PropertyConfigurator::configure(conf));
        Log4Qt::LogManager::setHandleQtMessages(true);
        std::atomic<bool> stop{false};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back(QThread::create([&stop] {
                // Runs until told to stop, but for at least 200 lines: a stop seen at 50 still
                // goes on to 199, one seen at 5000 ends there.
                for (int i = 0; !stop || i < 200; ++i) {
                    qDebug("line %d", i);
                }
            }));
            threads.back()->setObjectName(QStringLiteral("w%1").arg(t));
            threads.back()->start();
        }
        for (int i = 0; i < 50; ++i) {
            QVERIFY(Log4Qt::PropertyConfigurator::configure(conf));
        }
        stop = true;
        // The threads use the local flag by reference, so they must have finished before this
        // function returns.
        for (auto& thread : threads) {
            QVERIFY(thread->wait(30000));
        }
        Log4Qt::LogManager::setHandleQtMessages(false);
        Log4Qt::Logger::root().removeAllAppenders();
        const QStringList lines =
            readLogFolder(dir.filePath("logs")).split('\n', Qt::SkipEmptyParts);
        // Lines raised between dropping the old outputs and adding the new ones are lost; every
        // line that arrives is whole.
        QVERIFY(!lines.isEmpty());
        const QRegularExpression whole(R"(^<w[0-3]\|line \d+>$)");
        for (const QString& line : lines) {
            QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
        }
    }

    // Two filters in a row: the root level WARN drops Debug, then the appender's threshold ERROR
    // drops Warn, which leaves Error and Fatal.
    void rootLevelAndThresholdFilter() {
        QTemporaryDir dir;
        auto props = Log4Qt::PropertyConfigurator::parse(
            "log4j.reset=true\nlog4j.rootLogger=WARN, daily\n"
            "log4j.appender.daily=org.apache.log4j.DailyFileAppender\n"
            "log4j.appender.daily.file=" +
            dir.filePath("logs/x.log") +
            "\nlog4j.appender.daily.threshold=ERROR\n"
            "log4j.appender.daily.layout.ConversionPattern=%p%n\n");
        QVERIFY(Log4Qt::PropertyConfigurator::configure(props));
        Log4Qt::LoggingEvent event;
        for (auto level : {Log4Qt::Level::Debug, Log4Qt::Level::Warn, Log4Qt::Level::Error,
                           Log4Qt::Level::Fatal}) {
            event.level = level;
            Log4Qt::Logger::root().log(event);
        }
        Log4Qt::Logger::root().removeAllAppenders();
        QCOMPARE(readLogFolder(dir.filePath("logs")), QStringLiteral("ERROR\nFATAL\n"));
    }
};

// The child branch comes before the application object because childMain() makes its own, and a
// process may hold only one QCoreApplication at a time.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("LOG4QT_CHILD")) {
        return childMain(qgetenv("LOG4QT_CHILD"), argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestLog4Qt test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_log4qt.moc"

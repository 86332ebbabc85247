#include "core/startup_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTextStream>

#include "core/constants.h"
#include "kits/log4qt/log_manager.h"
#include "kits/log4qt/property_configurator.h"
#include "kits/platform/private_folder.h"

namespace {

// Everything after the "logpath" line of a new log configuration.
const char kDefaultLogConfig[] =
    "\n"
    "log4j.reset=true\n"
    "log4j.Debug=WARN\n"
    "log4j.threshold=NULL\n"
    "# 设置是否监听QDebug输出的字符串\n"
    "log4j.handleQtMessages=true\n"
    "# 在运行中，是否监视此文件配置的变化\n"
    "log4j.watchThisFile=false\n"
    "\n"
    "# 设置根Logger的输出log等级为All\n"
    "# 设置Log输出的几种输出源（appender）：console, daily, rolling\n"
    "log4j.rootLogger=ALL, console, daily\n"
    "\n"
    "# 设置终端打印记录器\n"
    "log4j.appender.console=org.apache.log4j.ConsoleAppender\n"
    "log4j.appender.console.target=STDOUT_TARGET\n"
    "log4j.appender.console.layout=org.apache.log4j.PatternLayout\n"
    "log4j.appender.console.layout.ConversionPattern=%d{yyyy,MM,dd HH:mm:ss} [%t] {%l} %-5p - "
    "%m%n\n"
    "log4j.appender.console.threshold=ALL\n"
    "\n"
    "# 设置一个每日储存一个log文件的记录器\n"
    "log4j.appender.daily=org.apache.log4j.DailyFileAppender\n"
    "log4j.appender.daily.file=${logpath}/logs/tavrix.log\n"
    "log4j.appender.daily.appendFile=true\n"
    "log4j.appender.daily.datePattern=_yyyy_MM_dd\n"
    "log4j.appender.daily.keepDays=3\n"
    "log4j.appender.daily.layout=${log4j.appender.console.layout}\n"
    "log4j.appender.daily.layout.ConversionPattern=${log4j.appender.console.layout."
    "ConversionPattern}";

// Clears one folder; returns whether it is empty afterwards.
bool clearFolder(const QString& path) {
    // Works depth first: a subfolder is cleared by the recursive call and removed only if that
    // call reports it empty.
    QDir dir(path);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink()) {
            // A link is removed as a link: what it points to lies outside the cache.
            QFile::remove(entry.absoluteFilePath());
        } else if (entry.isDir()) {
            // Matched by exact name at any depth. The skipped folder keeps its parents from being
            // empty, so with "cefCache/Default/Local Storage" present, "Default" and "cefCache"
            // survive as well.
            if (entry.fileName() == QLatin1String("Local Storage")) {
                continue;
            }
            if (clearFolder(entry.absoluteFilePath())) {
                dir.rmdir(entry.fileName());
            }
        } else {
            QFile::remove(entry.absoluteFilePath());
        }
    }
    // Hidden and system entries count here although the listing above does not return them, so a
    // folder that still holds one is reported as not empty and stays.
    return dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// An XDG base folder: the variable when it holds an absolute path, else the default under home.
QString xdgHome(const char* variable, const QString& fallbackUnderHome) {
    // A relative value is ignored like an unset one: XDG_CACHE_HOME=cache gives "<home>/.cache",
    // while "/var/tmp/c/" gives "/var/tmp/c".
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
        return QDir::cleanPath(value);
    }
    return QDir::homePath() + '/' + fallbackUnderHome;
}

QString ownFolderIn(const QString& base) {
    return base + '/' + QLatin1String(constants::kProgramName);
}

}  // namespace

QString userCacheFolder() {
    return ownFolderIn(xdgHome("XDG_CACHE_HOME", QStringLiteral(".cache")));
}

ProgramFolders programFoldersFor(const QString& programDir, bool writable) {
    ProgramFolders folders;
    if (writable) {
        folders.logRoot = programDir;
        folders.cefCache = QDir(programDir).filePath(QStringLiteral("cefCache"));
        return folders;
    }
    folders.relocated = true;
    folders.logRoot = ownFolderIn(xdgHome("XDG_STATE_HOME", QStringLiteral(".local/state")));
    folders.cefCache = userCacheFolder() + "/cefCache";
    folders.tokenCacheDir = ownFolderIn(xdgHome("XDG_DATA_HOME", QStringLiteral(".local/share")));
    return folders;
}

ProgramFolders programFolders() {
    // Qt can report the program's folder only once the application object exists. Before that the
    // current folder stands in and counts as writable, so nothing is relocated.
    if (!QCoreApplication::instance()) {
        return programFoldersFor(QDir::currentPath(), true);
    }
    const QString programDir = QCoreApplication::applicationDirPath();
    return programFoldersFor(programDir, QFileInfo(programDir).isWritable());
}

ProgramFolders prepareProgramFolders() {
    const ProgramFolders folders = programFolders();
    // The token folder is not created here; tokenCacheFolder() makes it when it is first asked
    // for.
    if (folders.relocated) {
        makePrivatePath(folders.logRoot);
        makePrivatePath(QFileInfo(folders.cefCache).path());
    }
    return folders;
}

void logProgramFolders(const ProgramFolders& folders) {
    if (!folders.relocated) {
        return;
    }
    qInfo().noquote() << QStringLiteral(
                             "program folder %1 is read-only: logs in %2, browser cache in %3, "
                             "token cache in %4")
                             .arg(QCoreApplication::applicationDirPath(), folders.logRoot,
                                  folders.cefCache, folders.tokenCacheDir);
}

QString tokenCacheFolder() {
    const ProgramFolders folders = programFolders();
    if (!folders.relocated) {
        return QDir::currentPath();
    }
    makePrivatePath(folders.tokenCacheDir);
    return folders.tokenCacheDir;
}

bool makePrivatePath(const QString& path) {
    return PrivateFolder::makeMissingLevels(path) && QFileInfo(path).isDir();
}

bool configureLogging(const QString& logRoot) {
    // The file object inside is closed when this call returns, so a freshly written configuration
    // is complete on disk before it is read.
    const QString path = ensureLogConfig(logRoot);
    const bool configured = Log4Qt::PropertyConfigurator::configure(path);
    if (!configured) {
        // Without a configuration the logger has no outputs at all: keep the messages visible.
        const QHash<QString, QString> stderrOnly{
            {QStringLiteral("log4j.rootLogger"), QStringLiteral("ALL, console")},
            {QStringLiteral("log4j.appender.console"),
             QStringLiteral("org.apache.log4j.ConsoleAppender")},
            {QStringLiteral("log4j.appender.console.target"), QStringLiteral("STDERR_TARGET")},
            {QStringLiteral("log4j.appender.console.layout.ConversionPattern"),
             QStringLiteral("%d{yyyy,MM,dd HH:mm:ss} [%t] {%l} %-5p - %m%n")},
        };
        Log4Qt::PropertyConfigurator::configure(stderrOnly);
    }
    // Must precede the warning below, which reaches stderr through the logger; the fallback
    // settings do not turn on Qt message handling themselves.
    Log4Qt::LogManager::setHandleQtMessages(true);
    if (!configured) {
        qWarning().noquote() << "log configuration" << path
                             << "can be neither read nor written: logging to stderr";
    }
    return configured;
}

SingleInstanceLock& singleInstanceLock() {
    // Built on the first call and kept until the process exits, so acquiring and releasing act on
    // the same object.
    static SingleInstanceLock lock;
    return lock;
}

QString singleInstanceLockFolder() {
    return QDir::homePath() + QLatin1String("/.local/state/") +
           QLatin1String(constants::kProgramName);
}

SingleInstanceLock::Result acquireSingleInstance() {
    return singleInstanceLock().acquire(singleInstanceLockFolder(),
                                        QString::fromLatin1(constants::kSingleInstanceName));
}

void releaseSingleInstanceMutex() {
    singleInstanceLock().release();
}

void debugLogMessageHandler(QtMsgType, const QMessageLogContext&, const QString& message) {
    // The current folder is wherever the program was started from, /tmp included: a link
    // planted under the name would send the messages into another file of the user's, and a
    // file of another account's would hand them to it. Only a file of this user's is appended
    // to; a new one is this user's alone. Never waits for a reader of a pipe planted there.
    const int fd = ::open(
        "./debug.log", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    struct stat info {};
    QFile file;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        !file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                   QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return;
    }
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out << message << "\n";
}

QString ensureLogConfig(const QString& dir) {
    const QString path = QStringLiteral("%1/log4qt.conf").arg(dir);
    QFile file(path);
    if (file.exists()) {
        // An unreadable file is not reported here: the path is returned all the same, and
        // configureLogging() notices when configuring from it fails.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return path;
        }
        QString text = QString::fromUtf8(file.readAll());
        file.close();
        // Only a log root starting with a dot is rewritten. With dir "/opt/x", "logpath=." becomes
        // "logpath=/opt/x" and "logpath=./var" becomes "logpath=/opt/x/var"; an absolute root is
        // left as the user set it.
        if (text.contains(QLatin1String("logpath=."))) {
            text.replace(QLatin1String("logpath=."), QStringLiteral("logpath=%1").arg(dir));
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
                file.write(text.toUtf8());
            }
        }
        return path;
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        return path;
    }
    file.write(QByteArrayLiteral("# 设置储存log文件的根目录\n"));
    file.write(QStringLiteral("logpath=%1\n").arg(dir).toUtf8());
    file.write(kDefaultLogConfig);
    return path;
}

void clearCefCache(const QString& path) {
    const QFileInfo info(path);
    // A cache path that is itself a link is left alone, since clearing it would empty the folder
    // it points to.
    if (!info.exists() || !info.isDir() || info.isSymLink()) {
        return;
    }
    // Empty folders are removed only inside the cache; its parents are never touched.
    if (clearFolder(path)) {
        QDir(path).rmdir(path);
    }
}

#include "core/startup_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include "core/constants.h"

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
    QDir dir(path);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::Drives | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink()) {
            // A link is removed as a link: what it points to lies outside the cache.
            QFile::remove(entry.absoluteFilePath());
        } else if (entry.isDir()) {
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
    return dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace

SingleInstanceLock& singleInstanceLock() {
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
    QFile file(QStringLiteral("./debug.log"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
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
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return path;
        }
        QString text = QString::fromUtf8(file.readAll());
        file.close();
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
    if (!info.exists() || !info.isDir() || info.isSymLink()) {
        return;
    }
    // Empty folders are removed only inside the cache; its parents are never touched.
    if (clearFolder(path)) {
        QDir(path).rmdir(path);
    }
}

/*
 * Routes Qt's message output into the root logger. The handler turns each message and its context
 * into a LoggingEvent; the logger adds time and thread. The mutex guards only the switching on and
 * off, not the handling of messages.
 */
#include "kits/log4qt/log_manager.h"

#include <QMutex>
#include <QString>

#include "kits/log4qt/logger.h"

namespace Log4Qt {

namespace {

QMutex g_mutex;
bool g_handling = false;
QtMessageHandler g_previous = nullptr;

Level::Value levelOf(QtMsgType type) {
    switch (type) {
        case QtDebugMsg:
            return Level::Debug;
        case QtInfoMsg:
            return Level::Info;
        case QtWarningMsg:
            return Level::Warn;
        case QtCriticalMsg:
            return Level::Error;
        case QtFatalMsg:
            return Level::Fatal;
    }
    return Level::Debug;
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    LoggingEvent event;
    event.level = levelOf(type);
    event.message = message;
    // Qt leaves file and function null when a build records no message context.
    event.file = QString::fromUtf8(context.file ? context.file : "");
    event.line = context.line;
    event.function = QString::fromUtf8(context.function ? context.function : "");
    // Messages of Qt's default category keep the event's preset logger name, "root".
    if (context.category && qstrcmp(context.category, "default") != 0) {
        event.loggerName = QString::fromUtf8(context.category);
    }
    Logger::root().log(std::move(event));
}

}  // namespace

void LogManager::setHandleQtMessages(bool handle) {
    QMutexLocker locker(&g_mutex);
    // Installing twice would save our own handler as the previous one, and switching off could
    // then no longer restore the real one.
    if (handle == g_handling) {
        return;
    }
    if (handle) {
        g_previous = qInstallMessageHandler(qtMessageHandler);
    } else {
        qInstallMessageHandler(g_previous);
        g_previous = nullptr;
    }
    g_handling = handle;
}

}  // namespace Log4Qt

#include "kits/log4qt/logger.h"

#include <QThread>
#include <cstdio>

#include "kits/log4qt/log_manager.h"

namespace Log4Qt {

namespace {

QString currentThreadName() {
    QThread* thread = QThread::currentThread();
    if (thread && !thread->objectName().isEmpty()) {
        return thread->objectName();
    }
    return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(QThread::currentThreadId()), 0,
                                      16);
}

// A message raised while an appender writes (a file warning, say) must not re-enter the
// logger on the same thread: it would deadlock on the logger's lock.
thread_local bool t_inside = false;

}  // namespace

Logger& Logger::root() {
    static Logger logger;
    return logger;
}

Logger::Logger() {
    sinceStart_.start();
}

Logger::~Logger() {
    // Objects destroyed after this one at exit, and threads still running then, may raise Qt
    // messages: they go back to the handler from before, never to a logger that is gone.
    LogManager::setHandleQtMessages(false);
    QMutexLocker locker(&mutex_);
    appenders_.clear();
}

void Logger::setLevel(Level::Value level) {
    QMutexLocker locker(&mutex_);
    level_ = level;
}

void Logger::setRepositoryThreshold(Level::Value threshold) {
    QMutexLocker locker(&mutex_);
    threshold_ = threshold;
}

void Logger::addAppender(std::unique_ptr<Appender> appender) {
    QMutexLocker locker(&mutex_);
    appenders_.push_back(std::move(appender));
}

void Logger::removeAllAppenders() {
    QMutexLocker locker(&mutex_);
    appenders_.clear();
}

void Logger::log(LoggingEvent event) {
    if (t_inside) {
        const QByteArray bytes = (event.message + '\n').toUtf8();
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
        return;
    }
    if (!event.timestamp.isValid()) {
        event.timestamp = QDateTime::currentDateTime();
    }
    if (event.threadName.isEmpty()) {
        event.threadName = currentThreadName();
    }
    QMutexLocker locker(&mutex_);
    if (!Level::passes(event.level, level_) || !Level::passes(event.level, threshold_)) {
        return;
    }
    event.msecsSinceStart = sinceStart_.elapsed();
    t_inside = true;
    for (const auto& appender : appenders_) {
        appender->doAppend(event);
    }
    t_inside = false;
}

}  // namespace Log4Qt

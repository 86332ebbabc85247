#include "kits/log4qt/daily_file_appender.h"

#include <QDir>
#include <QFileInfo>

namespace Log4Qt {

DailyFileAppender::DailyFileAppender(const QString& name)
    : Appender(name), clock_([] { return QDateTime::currentDateTime(); }) {}

DailyFileAppender::~DailyFileAppender() {
    out_.close();
}

QString DailyFileAppender::fileNameFor(const QDate& day) const {
    const QFileInfo info(file_);
    const QString suffix = info.suffix().isEmpty() ? QString() : '.' + info.suffix();
    return info.path() + '/' + info.completeBaseName() + day.toString(datePattern_) + suffix;
}

void DailyFileAppender::append(const QString& formatted) {
    if (file_.isEmpty()) {
        return;
    }
    const QDate today = clock_().date();
    if (!out_.isOpen() || today != openDay_) {
        openFor(today);
    }
    if (out_.isOpen()) {
        out_.write(formatted.toUtf8());
        out_.flush();
    }
}

void DailyFileAppender::openFor(const QDate& day) {
    out_.close();
    openDay_ = day;
    const QString path = fileNameFor(day);
    QDir().mkpath(QFileInfo(path).path());
    out_.setFileName(path);
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | (appendFile_ ? QIODevice::Append : QIODevice::Truncate);
    out_.open(mode);
    removeOldFiles(day);
}

void DailyFileAppender::removeOldFiles(const QDate& today) {
    if (keepDays_ <= 0) {
        return;
    }
    const QFileInfo info(file_);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : '.' + info.suffix();
    const QDate oldest = today.addDays(-keepDays_);
    QDir dir(info.path());
    const QStringList names = dir.entryList({base + '*' + suffix}, QDir::Files);
    for (const QString& name : names) {
        const QString middle = name.mid(base.size(), name.size() - base.size() - suffix.size());
        const QDate day = QDate::fromString(middle, datePattern_);
        if (day.isValid() && day < oldest) {
            dir.remove(name);
        }
    }
}

}  // namespace Log4Qt

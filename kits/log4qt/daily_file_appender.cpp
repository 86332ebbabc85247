#include "kits/log4qt/daily_file_appender.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace Log4Qt {

namespace {

// The logs hold dictated text and cloud replies: folders we create are this user's alone (0700)
// from their first moment, as are the files. A folder that already exists keeps its mode.
void makePrivatePath(const QString& path) {
    QStringList missing;
    for (QString level = QDir(path).absolutePath(); !QFileInfo::exists(level);
         level = QFileInfo(level).path()) {
        missing.prepend(level);
        if (QFileInfo(level).path() == level) {
            break;
        }
    }
    for (const QString& level : missing) {
#ifdef Q_OS_UNIX
        if (::mkdir(QFile::encodeName(level).constData(), 0700) != 0) {
            return;
        }
#else
        if (!QDir().mkdir(level)) {
            return;
        }
        QFile::setPermissions(level, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
#endif
    }
}

// Opens the day's file, created at 0600 before a byte is in it; a file of an earlier version
// that others can read is tightened.
bool openPrivate(QFile& out, const QString& path, bool append) {
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    // The mode given to open counts only when the file is created, so an existing file is checked
    // here; 0644 & 0700 leaves 0600.
    if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) {
        ::fchmod(fd, info.st_mode & 0700);
    }
    out.setFileName(path);
    // AutoCloseHandle hands the descriptor to the QFile; without it close() would leave one
    // descriptor open at every change of day.
    return out.open(fd, QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate),
                    QFileDevice::AutoCloseHandle);
#else
    out.setFileName(path);
    return out.open(QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate));
#endif
}

}  // namespace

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
    // Without a configured file name the event is dropped.
    if (file_.isEmpty()) {
        return;
    }
    const QDate today = clock_().date();
    // After a failed open the file stays closed, so the next event tries again.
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
    makePrivatePath(QFileInfo(path).path());
    openPrivate(out_, path, appendFile_);
    removeOldFiles(day);
}

void DailyFileAppender::removeOldFiles(const QDate& today) {
    if (keepDays_ <= 0) {
        return;
    }
    // The name is split as in fileNameFor, so that what lies between base and suffix is the date
    // text.
    const QFileInfo info(file_);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : '.' + info.suffix();
    const QDate oldest = today.addDays(-keepDays_);
    QDir dir(info.path());
    const QStringList names = dir.entryList({base + '*' + suffix}, QDir::Files);
    for (const QString& name : names) {
        const QString middle = name.mid(base.size(), name.size() - base.size() - suffix.size());
        const QDate day = QDate::fromString(middle, datePattern_);
        // With keepDays 7 on 18 December the limit is the 11th: the file of the 10th goes, that of
        // the 11th stays. A name whose middle part is not a date in the pattern is left alone.
        if (day.isValid() && day < oldest) {
            dir.remove(name);
        }
    }
}

}  // namespace Log4Qt

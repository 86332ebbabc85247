#include "kits/platform/private_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace {

void setError(QString* error, const QString& text) {
    if (error) {
        *error = text;
    }
}

}  // namespace

bool PrivateFolder::prepare(const QString& path, QString* error) {
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    return makeMissingLevels(clean, error) && isPrivate(clean, error);
}

bool PrivateFolder::makeMissingLevels(const QString& path, QString* error) {
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString level;
    for (const QString& part : parts) {
        level += QLatin1Char('/') + part;
        // An existing level is left as it is; only what is made here gets 0700 (the umask can
        // take bits away, never add any).
        if (::mkdir(QFile::encodeName(level).constData(), 0700) != 0 && errno != EEXIST) {
            setError(error,
                     QStringLiteral("cannot create %1: %2").arg(level, qt_error_string(errno)));
            return false;
        }
    }
    return true;
}

bool PrivateFolder::makeFolder(const QString& path, QString* error, bool* taken) {
    const bool made = ::mkdir(QFile::encodeName(path).constData(), 0700) == 0;
    const int reason = errno;
    if (taken) {
        *taken = !made && reason == EEXIST;
    }
    if (!made) {
        setError(error, QStringLiteral("cannot create %1: %2").arg(path, qt_error_string(reason)));
    }
    return made;
}

bool PrivateFolder::isPrivate(const QString& path, QString* error) {
    const int fd = open(path, Others::NoAccess, error);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

bool PrivateFolder::withdrawOthersWrite(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    const bool withdrawn =
        ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::fchmod(fd, info.st_mode & 07755) == 0;
    ::close(fd);
    return withdrawn;
}

int PrivateFolder::open(const QString& path, Others others, QString* error) {
    // O_PATH with O_NOFOLLOW opens a link itself, so that the check below sees it for what it is.
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        setError(error, QStringLiteral("cannot open %1: %2").arg(path, qt_error_string(errno)));
        return -1;
    }
    struct stat info {};
    QString wrong;
    if (::fstat(fd, &info) != 0) {
        wrong = QStringLiteral("cannot read %1: %2").arg(path, qt_error_string(errno));
    } else if (!S_ISDIR(info.st_mode)) {
        wrong = QStringLiteral("%1 is not a folder but %2")
                    .arg(path, S_ISLNK(info.st_mode) ? QStringLiteral("a link")
                                                     : QStringLiteral("a file"));
    } else if (info.st_uid != ::geteuid()) {
        wrong = QStringLiteral("%1 belongs to another account (owner uid %2, ours %3)")
                    .arg(path)
                    .arg(info.st_uid)
                    .arg(::geteuid());
    } else {
        const mode_t closed =
            others == Others::NoAccess ? (S_IRWXG | S_IRWXO) : (S_IWGRP | S_IWOTH);
        if ((info.st_mode & closed) != 0) {
            wrong = QStringLiteral("%1 is open to other accounts (mode %2, %3 expected)")
                        .arg(path)
                        .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'))
                        .arg(others == Others::NoAccess ? QStringLiteral("0700")
                                                        : QStringLiteral("no write for others"));
        }
    }
    if (!wrong.isEmpty()) {
        setError(error, wrong);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool PrivateFolder::createFile(const QString& path, QFile& file, QString* error) {
    file.setFileName(path);
    return createFile(AT_FDCWD, path, file, error);
}

bool PrivateFolder::createFile(int folderFd, const QString& name, QFile& file, QString* error,
                               QIODevice::OpenMode mode) {
    // O_EXCL refuses anything already at the name, a link included; O_NOFOLLOW says the same
    // for the last element on its own.
    if (file.fileName().isEmpty()) {
        file.setFileName(name);
    }
    const QString shown = file.fileName();
    const QByteArray encoded = QFile::encodeName(name);
    const int fd = ::openat(folderFd, encoded.constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        setError(error, QStringLiteral("cannot create %1: %2").arg(shown, qt_error_string(errno)));
        return false;
    }
    if (!file.open(fd, mode | QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        setError(error, QStringLiteral("cannot open %1: %2").arg(shown, file.errorString()));
        ::close(fd);
        ::unlinkat(folderFd, encoded.constData(), 0);
        return false;
    }
    return true;
}

/*
 * Holds a name by keeping an flock on an open file. Taking it first builds and checks the folder,
 * then opens the file, checks its owner and tries the lock without waiting. The descriptor is
 * stored only after every step has succeeded, so a stored descriptor means the name is held.
 */
#include "kits/platform/single_instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(strerror(error));
}

}  // namespace

SingleInstanceLock::~SingleInstanceLock() {
    release();
}

bool SingleInstanceLock::preparePrivateFolder(const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    // Each missing level is made for this user alone, as a user's runtime and state folders are.
    const QStringList parts = clean.split('/', Qt::SkipEmptyParts);
    // An absolute path grows from the root and a relative one from ".", so "/a/b" makes "/a" and
    // then "/a/b". Levels that exist give EEXIST and are left as they are.
    QString level = clean.startsWith('/') ? QString() : QStringLiteral(".");
    for (const QString& part : parts) {
        level += '/' + part;
        if (::mkdir(QFile::encodeName(level).constData(), 0700) != 0 && errno != EEXIST) {
            error_ = QStringLiteral("cannot create %1: %2").arg(level, systemError(errno));
            return false;
        }
    }
    struct stat info {};
    const QByteArray path = QFile::encodeName(clean);
    // lstat does not follow a link in the last level, so a folder replaced by a symbolic link
    // fails the directory test below.
    if (::lstat(path.constData(), &info) != 0) {
        error_ = QStringLiteral("cannot read %1: %2").arg(clean, systemError(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        error_ = QStringLiteral("%1 is not a folder of this user (owner uid %2, ours %3)")
                     .arg(clean)
                     .arg(info.st_uid)
                     .arg(::geteuid());
        return false;
    }
    // Ours, but writable by others: nobody else may place or replace the lock file.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
        ::chmod(path.constData(), info.st_mode & 07755) != 0) {
        error_ = QStringLiteral("cannot make %1 private: %2").arg(clean, systemError(errno));
        return false;
    }
    return true;
}

SingleInstanceLock::Result SingleInstanceLock::acquire(const QString& folder, const QString& name) {
    // An flock belongs to the open file, not the process. Without this, taking the same name again
    // would collide with our own lock and report AlreadyExists.
    release();
    error_.clear();
    if (!preparePrivateFolder(folder)) {
        return Result::Failed;
    }
    const QString lockPath = QDir::cleanPath(folder) + '/' + name + QLatin1String(".lock");
    const QByteArray path = QFile::encodeName(lockPath);
    // Close-on-exec, so that a program we start (the updater, a restart helper) never inherits
    // the lock and keeps the name taken after we end.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error_ = QStringLiteral("cannot open %1: %2").arg(lockPath, systemError(errno));
        return Result::Failed;
    }
    struct stat info {};
    // Checked through the descriptor, so the file examined is the very one that gets locked.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        error_ = QStringLiteral("%1 is not a lock file of this user (owner uid %2, ours %3)")
                     .arg(lockPath)
                     .arg(info.st_uid)
                     .arg(::geteuid());
        ::close(fd);
        return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept before close(), which may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            return Result::AlreadyExists;
        }
        error_ = QStringLiteral("cannot lock %1: %2").arg(lockPath, systemError(error));
        return Result::Failed;
    }
    fd_ = fd;
    return Result::Acquired;
}

// The file itself stays on disk. If it were removed, one process could hold the lock on the
// deleted file while another locked a new one of the same name.
void SingleInstanceLock::release() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing drops the flock
        fd_ = -1;
    }
}

#include "kits/platform/single_instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "kits/platform/private_folder.h"

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(strerror(error));
}

}  // namespace

SingleInstanceLock::~SingleInstanceLock() {
    release();
}

int SingleInstanceLock::openPrivateFolder(const QString& folder) {
    // Each missing level is made for this user alone, as a user's runtime and state folders are.
    if (!PrivateFolder::makeMissingLevels(folder, &error_)) {
        return -1;
    }
    // Ours, but writable by others (made so by hand or by an older version): tightened, since
    // nobody else may place or replace the lock file. Whose it is, is checked on the open folder.
    struct stat info {};
    const QByteArray path = QFile::encodeName(folder);
    if (::lstat(path.constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
        info.st_uid == ::geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
        ::chmod(path.constData(), info.st_mode & 07755) != 0) {
        error_ = QStringLiteral("cannot make %1 private: %2").arg(folder, systemError(errno));
        return -1;
    }
    return PrivateFolder::open(folder, PrivateFolder::Others::NoWrite, &error_);
}

SingleInstanceLock::Result SingleInstanceLock::acquire(const QString& folder, const QString& name) {
    release();
    error_.clear();
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    const int folderFd = openPrivateFolder(clean);
    if (folderFd < 0) {
        return Result::Failed;
    }
    const QString lockName = name + QLatin1String(".lock");
    const QString lockPath = clean + '/' + lockName;
    // Close-on-exec, so that a program we start (the updater, a restart helper) never inherits
    // the lock and keeps the name taken after we end.
    const int fd = ::openat(folderFd, QFile::encodeName(lockName).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    ::close(folderFd);
    if (fd < 0) {
        error_ = QStringLiteral("cannot open %1: %2").arg(lockPath, systemError(errno));
        return Result::Failed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        error_ = QStringLiteral("%1 is not a lock file of this user (owner uid %2, ours %3)")
                     .arg(lockPath)
                     .arg(info.st_uid)
                     .arg(::geteuid());
        ::close(fd);
        return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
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

void SingleInstanceLock::release() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing drops the flock
        fd_ = -1;
    }
}

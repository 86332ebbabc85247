#include "kits/platform/folder_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

FolderLock::~FolderLock() {
    release();
}

FolderLock::Result FolderLock::tryLock(const QString& folder) {
    release();
    error_.clear();
    const int folderFd =
        ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        error_ = QStringLiteral("cannot open %1: %2").arg(folder, qt_error_string(errno));
        return Result::Failed;
    }
    const Result result = tryLockAt(folderFd, folder, QLatin1String(kFileName));
    ::close(folderFd);
    return result;
}

FolderLock::Result FolderLock::tryLockAt(int folderFd, const QString& folder, const QString& name) {
    release();
    error_.clear();
    const QString lockPath = folder + QLatin1Char('/') + name;
    // Close-on-exec, so that a program started meanwhile never keeps the folder taken.
    const int fd = ::openat(folderFd, QFile::encodeName(name).constData(),
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        error_ = QStringLiteral("cannot open %1: %2").arg(lockPath, qt_error_string(errno));
        return Result::Failed;
    }
    // One that another account could open, it could also hold.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        error_ = QStringLiteral(
                     "%1 is not a lock file of this user's alone (owner uid %2, ours %3, "
                     "mode %4)")
                     .arg(lockPath)
                     .arg(info.st_uid)
                     .arg(::geteuid())
                     .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'));
        ::close(fd);
        return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            return Result::HeldElsewhere;
        }
        error_ = QStringLiteral("cannot lock %1: %2").arg(lockPath, qt_error_string(error));
        return Result::Failed;
    }
    fd_ = fd;
    return Result::Acquired;
}

void FolderLock::release() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing drops the flock
        fd_ = -1;
    }
}

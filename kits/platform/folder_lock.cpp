#include "kits/platform/folder_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>

FolderLock::~FolderLock() {
    release();
}

FolderLock::Result FolderLock::tryLock(const QString& folder) {
    release();
    error_.clear();
    // Close-on-exec, so that a program started meanwhile never keeps the folder taken.
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error_ = QStringLiteral("cannot open %1: %2")
                     .arg(folder, QString::fromLocal8Bit(strerror(errno)));
        return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            return Result::HeldElsewhere;
        }
        error_ = QStringLiteral("cannot lock %1: %2")
                     .arg(folder, QString::fromLocal8Bit(strerror(error)));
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

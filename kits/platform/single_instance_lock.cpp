#include "kits/platform/single_instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "kits/platform/private_folder.h"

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
        error_ = QStringLiteral("cannot make %1 private: %2").arg(folder, qt_error_string(errno));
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
    const FolderLock::Result result =
        lock_.tryLockAt(folderFd, clean, name + QLatin1String(".lock"));
    ::close(folderFd);
    switch (result) {
        case FolderLock::Result::Acquired:
            return Result::Acquired;
        case FolderLock::Result::HeldElsewhere:
            return Result::AlreadyExists;
        case FolderLock::Result::Failed:
            break;
    }
    error_ = lock_.errorString();
    return Result::Failed;
}

void SingleInstanceLock::release() {
    lock_.release();
}

#include "kits/platform/folder_handle.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>

#include "kits/platform/private_folder.h"

namespace {

constexpr int kTemporaryTries = 16;

void setError(QString* error, const QString& text) {
    if (error) {
        *error = text;
    }
}

QString randomSuffix() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < 6; ++i) {
        suffix += QLatin1Char(
            kLetters[QRandomGenerator::global()->bounded(static_cast<int>(sizeof(kLetters) - 1))]);
    }
    return suffix;
}

}  // namespace

FolderHandle::~FolderHandle() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void FolderHandle::adopt(int fd, const QString& path) {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
    path_ = path;
    error_.clear();
}

bool FolderHandle::open(const QString& path) {
    // A link in the place of the folder fails with ELOOP, anything else than a folder with
    // ENOTDIR. O_PATH: the descriptor is for the *at() calls only, and needs no read right.
    adopt(
        ::open(QFile::encodeName(path).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC),
        path);
    if (fd_ < 0) {
        error_ = QStringLiteral("cannot open the folder %1: %2").arg(path, qt_error_string(errno));
        return false;
    }
    return true;
}

bool FolderHandle::open(const QString& path, PrivateFolder::Others others) {
    QString error;
    adopt(PrivateFolder::open(path, others, &error), path);
    error_ = error;
    return fd_ >= 0;
}

bool FolderHandle::open(const FolderHandle& parent, const QString& name) {
    const int fd = parent.fd_ < 0 ? -1
                                  : ::openat(parent.fd_, QFile::encodeName(name).constData(),
                                             O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int reason = errno;
    adopt(fd, parent.filePath(name));
    if (fd_ < 0) {
        error_ = parent.fd_ < 0 ? parent.error_
                                : QStringLiteral("cannot open the folder %1: %2")
                                      .arg(path_, qt_error_string(reason));
        return false;
    }
    return true;
}

bool FolderHandle::open(const FolderHandle& other) {
    const int fd = other.fd_ < 0 ? -1 : ::fcntl(other.fd_, F_DUPFD_CLOEXEC, 0);
    const int reason = errno;
    adopt(fd, other.path_);
    if (fd_ < 0) {
        error_ = other.fd_ < 0 ? other.error_
                               : QStringLiteral("cannot open the folder %1: %2")
                                     .arg(path_, qt_error_string(reason));
        return false;
    }
    return true;
}

QString FolderHandle::filePath(const QString& name) const {
    return path_ + QLatin1Char('/') + name;
}

bool FolderHandle::createFile(const QString& name, QFile& file, QString* error,
                              QIODevice::OpenMode mode) const {
    if (fd_ < 0) {
        setError(error, error_);
        return false;
    }
    file.setFileName(filePath(name));  // names it in messages (an open one forgets it)
    return PrivateFolder::createFile(fd_, name, file, error, mode);
}

bool FolderHandle::openFile(const QString& name, QFile& file, QString* error) const {
    if (fd_ < 0) {
        setError(error, error_);
        return false;
    }
    file.setFileName(filePath(name));
    const int fd =
        ::openat(fd_, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        setError(error,
                 QStringLiteral("cannot open %1: %2").arg(filePath(name), qt_error_string(errno)));
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        setError(error,
                 QStringLiteral("cannot open %1: %2").arg(filePath(name), file.errorString()));
        ::close(fd);
        return false;
    }
    return true;
}

bool FolderHandle::makeFolder(const QString& name, QString* error, bool* taken) const {
    const bool made = fd_ >= 0 && ::mkdirat(fd_, QFile::encodeName(name).constData(), 0700) == 0;
    const int reason = errno;
    if (taken) {
        *taken = !made && fd_ >= 0 && reason == EEXIST;
    }
    if (!made) {
        setError(error, fd_ < 0 ? error_
                                : QStringLiteral("cannot create %1: %2")
                                      .arg(filePath(name), qt_error_string(reason)));
    }
    return made;
}

bool FolderHandle::createTemporary(const QString& name, QFile& file, QString* tempName,
                                   QString* error) const {
    if (fd_ < 0) {
        setError(error, error_);
        return false;
    }
    // A name already taken (by a leftover of an earlier crash, or planted) is passed over.
    for (int i = 0; i < kTemporaryTries; ++i) {
        const QString candidate = name + QLatin1Char('.') + randomSuffix();
        file.setFileName(filePath(candidate));
        if (PrivateFolder::createFile(fd_, candidate, file, error)) {
            *tempName = candidate;
            return true;
        }
        struct stat info {};
        if (::fstatat(fd_, QFile::encodeName(candidate).constData(), &info, AT_SYMLINK_NOFOLLOW) !=
            0) {
            return false;  // not taken: the folder refuses new files
        }
    }
    return false;
}

bool FolderHandle::commitTemporary(QFile& file, const QString& tempName, const QString& name,
                                   QString* error) const {
    const QByteArray from = QFile::encodeName(tempName);
    // A file opened on a descriptor has no name of its own.
    const QString shown = filePath(tempName);
    bool done = file.isOpen() && file.error() == QFileDevice::NoError && file.flush();
    if (!done) {
        setError(error, QStringLiteral("cannot write %1: %2").arg(shown, file.errorString()));
    } else if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != EROFS) {
        // A disk that takes the bytes but cannot keep them says so here; the old file stays.
        done = false;
        setError(error, QStringLiteral("cannot write %1: %2").arg(shown, qt_error_string(errno)));
    }
    // close() forgets an error of the writes before it: those were looked at above.
    file.close();
    if (done && file.error() != QFileDevice::NoError) {
        done = false;
        setError(error, QStringLiteral("cannot write %1: %2").arg(shown, file.errorString()));
    }
    if (done && ::renameat(fd_, from.constData(), fd_, QFile::encodeName(name).constData()) != 0) {
        done = false;
        setError(
            error,
            QStringLiteral("cannot replace %1: %2").arg(filePath(name), qt_error_string(errno)));
    }
    if (!done) {
        ::unlinkat(fd_, from.constData(), 0);
    }
    return done;
}

bool FolderHandle::remove(const QString& name) const {
    return fd_ >= 0 && ::unlinkat(fd_, QFile::encodeName(name).constData(), 0) == 0;
}

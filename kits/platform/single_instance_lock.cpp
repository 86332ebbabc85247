#include "kits/platform/single_instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

SingleInstanceLock::~SingleInstanceLock() {
    release();
}

QString SingleInstanceLock::lockFilePath(const QString& name) {
    // No application object exists yet: read the environment directly.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists()) {
        return QString::fromLocal8Bit(runtime) + '/' + name + QLatin1String(".lock");
    }
    return QDir::tempPath() + '/' + name + '-' + QString::number(getuid()) + QLatin1String(".lock");
}

SingleInstanceLock::Result SingleInstanceLock::acquire(const QString& name) {
    release();
    const QByteArray path = QFile::encodeName(lockFilePath(name));
    // Close-on-exec, so that a program we start (the updater, a restart helper) never inherits
    // the lock and keeps the name taken after we end.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Result::AlreadyExists : Result::Failed;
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

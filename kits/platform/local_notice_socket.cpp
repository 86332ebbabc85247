#include "kits/platform/local_notice_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDebug>
#include <QFile>
#include <QSocketNotifier>

#include "kits/platform/private_folder.h"

namespace {

// Larger than any notice; a longer datagram is cut here and so never matches one.
constexpr int kMaxNotice = 4096;

// sun_path holds 107 bytes and a home folder can be deep: a path that does not fit is reached
// through the folder's open descriptor instead.
bool makeAddress(int folderFd, const QByteArray& folder, const QByteArray& name,
                 sockaddr_un* address, socklen_t* length) {
    QByteArray path = folder + '/' + name;
    if (path.size() >= int(sizeof(address->sun_path))) {
        path = "/proc/self/fd/" + QByteArray::number(folderFd) + '/' + name;
        if (path.size() >= int(sizeof(address->sun_path))) {
            return false;
        }
    }
    memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    memcpy(address->sun_path, path.constData(), size_t(path.size()));
    *length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(path.size()) + 1);
    return true;
}

}  // namespace

LocalNoticeSocket::LocalNoticeSocket(QObject* parent) : QObject(parent) {}

LocalNoticeSocket::~LocalNoticeSocket() {
    close();
}

void LocalNoticeSocket::close() {
    notifier_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        // After a restart the new instance has replaced our file with its own: leave that one.
        struct stat info {};
        if (::fstatat(folder_fd_, name_.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            quint64(info.st_dev) == device_ && quint64(info.st_ino) == inode_) {
            ::unlinkat(folder_fd_, name_.constData(), 0);
        }
    }
    if (folder_fd_ >= 0) {
        ::close(folder_fd_);
        folder_fd_ = -1;
    }
    path_.clear();
}

bool LocalNoticeSocket::listen(const QString& folder, const QString& name) {
    close();
    error_.clear();
    const QByteArray folderPath = QFile::encodeName(folder);
    name_ = QFile::encodeName(name);
    const QString path = folder + '/' + name;

    // Held open from the check on, so the socket file goes into the folder that was checked.
    folder_fd_ = PrivateFolder::open(folder, PrivateFolder::Others::NoWrite, &error_);
    if (folder_fd_ < 0) {
        return false;
    }
    struct stat info {};
    sockaddr_un address{};
    socklen_t length = 0;
    if (!makeAddress(folder_fd_, folderPath, name_, &address, &length)) {
        error_ = QStringLiteral("the socket name %1 is too long").arg(name);
        close();
        return false;
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    // With credentials passed, the kernel stamps every datagram with its sender's uid.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
        error_ = QStringLiteral("cannot make a socket: %1").arg(qt_error_string(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        close();
        return false;
    }
    // We hold the name: a socket file still there was left by an instance that has ended.
    if (::fstatat(folder_fd_, name_.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISSOCK(info.st_mode)) {
        ::unlinkat(folder_fd_, name_.constData(), 0);
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        error_ = QStringLiteral("cannot listen at %1: %2").arg(path, qt_error_string(errno));
        ::close(fd);
        close();
        return false;
    }
    // The umask chose the file's first mode; the uid check covers the moment until this.
    if (::fchmodat(folder_fd_, name_.constData(), 0600, 0) != 0 ||
        ::fstatat(folder_fd_, name_.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        error_ = QStringLiteral("cannot make %1 private: %2").arg(path, qt_error_string(errno));
        ::close(fd);
        ::unlinkat(folder_fd_, name_.constData(), 0);
        close();
        return false;
    }
    fd_ = fd;
    device_ = quint64(info.st_dev);
    inode_ = quint64(info.st_ino);
    path_ = path;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &LocalNoticeSocket::onReadable);
    return true;
}

QByteArray LocalNoticeSocket::takeNotice() {
    return pending_.isEmpty() ? QByteArray() : pending_.dequeue();
}

void LocalNoticeSocket::onReadable() {
    const uid_t self = ::geteuid();
    bool arrived = false;
    for (;;) {
        char buffer[kMaxNotice];
        iovec part{buffer, sizeof(buffer)};
        // Room for the credentials alone: descriptors a sender attaches are never installed.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        const ssize_t size = ::recvmsg(fd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (size < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;  // drained (or broken: the notifier tells us again when there is more)
        }
        const ucred* sender = nullptr;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS &&
                header->cmsg_len == CMSG_LEN(sizeof(ucred))) {
                sender = reinterpret_cast<const ucred*>(CMSG_DATA(header));
            }
        }
        if (!sender || sender->uid != self) {
            qWarning().noquote() << "notice socket" << path_ << ": dropped a datagram of uid"
                                 << (sender ? QString::number(sender->uid) : QStringLiteral("?"))
                                 << "(not ours," << self << ")";
            continue;
        }
        pending_.enqueue(QByteArray(buffer, int(size)));
        arrived = true;
    }
    if (arrived) {
        emit readyRead();
    }
}

bool LocalNoticeSocket::send(const QString& folder, const QString& name,
                             const QByteArray& payload) {
    const QByteArray folderPath = QFile::encodeName(folder);
    const int folderFd = ::open(folderPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return false;
    }
    bool sent = false;
    sockaddr_un address{};
    socklen_t length = 0;
    if (makeAddress(folderFd, folderPath, QFile::encodeName(name), &address, &length)) {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd >= 0) {
            // Never wait for a listener that does not read: a full queue drops the notice.
            sent = ::sendto(fd, payload.constData(), size_t(payload.size()),
                            MSG_DONTWAIT | MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&address), length) == payload.size();
            ::close(fd);
        }
    }
    ::close(folderFd);
    return sent;
}

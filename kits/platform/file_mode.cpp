#include "kits/platform/file_mode.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <atomic>
#include <cstring>

namespace {

void setError(QString* error, const QString& text) {
    if (error) {
        *error = text;
    }
}

// The "Umask:" line of /proc/self/status (Linux 4.7 and later), or -1.
int umaskFromProc() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char text[4096];
    std::size_t size = 0;
    ssize_t got = 0;
    while (size < sizeof text - 1 && (got = ::read(fd, text + size, sizeof text - 1 - size)) != 0) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    text[size] = '\0';
    const char* line = std::strstr(text, "\nUmask:");
    if (line == nullptr) {
        return -1;
    }
    char* end = nullptr;
    const long value = std::strtol(line + 7, &end, 8);
    return end != line + 7 && value >= 0 && value <= 0777 ? static_cast<int>(value) : -1;
}

// Where the kernel does not show the umask it is read the only other way, by setting it and
// putting it back: done once, while the program starts and no thread can create a file in
// between.
unsigned umaskAtStart() {
    const int shown = umaskFromProc();
    if (shown >= 0) {
        return static_cast<unsigned>(shown);
    }
    const mode_t old = ::umask(0);
    ::umask(old);
    return old & 0777;
}

const unsigned kUmaskAtStart = umaskAtStart();

std::atomic<int> allowedChanges{-1};

}  // namespace

unsigned FileMode::umask() {
    const int shown = umaskFromProc();
    return shown >= 0 ? static_cast<unsigned>(shown) : kUmaskAtStart;
}

unsigned FileMode::forNewFile(bool program) {
    return (program ? 0755u : 0644u) & ~umask();
}

bool FileMode::isProgram(const QByteArray& head) {
    return head.startsWith(
               "\x7f"
               "ELF") ||
           head.startsWith("#!");
}

int FileMode::ofExisting(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    return static_cast<int>(info.st_mode & 0777);
}

bool FileMode::set(int fd, unsigned mode, QString* error) {
    int allowed = allowedChanges.load();
    while (allowed >= 0) {
        if (allowed == 0) {
            setError(error, qt_error_string(EPERM));
            return false;
        }
        if (allowedChanges.compare_exchange_weak(allowed, allowed - 1)) {
            break;
        }
    }
    if (::fchmod(fd, static_cast<mode_t>(mode & 0777)) != 0) {
        setError(error, qt_error_string(errno));
        return false;
    }
    return true;
}

bool FileMode::setForPlace(const QString& path, const QString& target, QString* error) {
    // Non-blocking, so that a FIFO under the name cannot hold the caller; it is refused below.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        setError(error, QStringLiteral("cannot open %1: %2").arg(path, qt_error_string(errno)));
        return false;
    }
    struct stat info {};
    bool done = false;
    if (::fstat(fd, &info) != 0) {
        setError(error, QStringLiteral("cannot read %1: %2").arg(path, qt_error_string(errno)));
    } else if (!S_ISREG(info.st_mode)) {
        setError(error, QStringLiteral("%1 is not a file").arg(path));
    } else {
        int mode = ofExisting(target);
        if (mode < 0) {
            char head[4] = {};
            const ssize_t got = ::pread(fd, head, sizeof head, 0);
            mode = static_cast<int>(
                forNewFile(isProgram(QByteArray(head, got > 0 ? static_cast<int>(got) : 0))));
        }
        QString reason;
        done = set(fd, static_cast<unsigned>(mode), &reason);
        if (!done) {
            setError(error, QStringLiteral("cannot give %1 the mode %2: %3")
                                .arg(path)
                                .arg(mode, 4, 8, QLatin1Char('0'))
                                .arg(reason));
        }
    }
    ::close(fd);
    return done;
}

void FileMode::failChangesAfter(int allowed) {
    allowedChanges.store(allowed);
}

#include "server/mount_table.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include <QFile>
#include <QFileInfo>

namespace {

// A request path may not climb out of its mount folder, name a hidden parent or smuggle in a
// byte the file system would read differently.
bool isSafeSubPath(const std::string& path) {
    if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) {
        return false;
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (path.compare(start, end - start, "..") == 0 && end - start == 2) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// canonicalPath names folder itself or something below it (both without symbolic links).
bool isInsideFolder(const QString& canonicalPath, const QString& folder) {
    if (canonicalPath.isEmpty()) {
        return false;
    }
    const QString prefix = folder.endsWith('/') ? folder : folder + QLatin1Char('/');
    return canonicalPath == folder || canonicalPath.startsWith(prefix);
}

// Opens path and checks what was opened, not the path: a symbolic link swapped in after the
// real path was checked cannot lead the open outside the folder.
std::shared_ptr<OpenFile> openInsideFolder(const QString& path, const QString& folder,
                                           long long* size) {
    // Non-blocking, so that a named pipe cannot hold a worker in open.
    auto file = std::make_shared<OpenFile>(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file->fd() < 0) {
        return nullptr;
    }
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return nullptr;
    }
    char opened[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(file->fd());
    const ssize_t n = ::readlink(link.c_str(), opened, sizeof(opened) - 1);
    if (n <= 0) {
        return nullptr;
    }
    if (!isInsideFolder(QFile::decodeName(QByteArray(opened, static_cast<int>(n))), folder)) {
        return nullptr;
    }
    *size = static_cast<long long>(st.st_size);
    return file;
}

// What the kernel found for a path, or that it could not tell.
struct Found {
    ResolvedPath::Kind kind = ResolvedPath::Missing;
    bool undecided = false;
    std::shared_ptr<OpenFile> file;
    long long size = 0;
};

// Opens the path by the kernel, which refuses to follow any symbolic link on the way: with the
// folder's real path and no ".." in what follows it, what opens lies inside the folder, and it
// is the file found there now. Undecided when a link is on the way (it may still lead inside)
// or the kernel cannot tell (an older kernel): the caller checks the real path.
Found findBeneath(const std::string& path) {
    Found found;
    open_how how{};
    // Non-blocking, so that a named pipe cannot hold a worker in open.
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    auto file = std::make_shared<OpenFile>(
        static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof(how))));
    if (file->fd() < 0) {
        // Unreadable files, too, are left to the real-path check, which tells them from
        // missing ones.
        found.undecided = errno == ELOOP || errno == EXDEV || errno == ENOSYS || errno == EAGAIN ||
                          errno == EINVAL || errno == EPERM || errno == EACCES;
        return found;
    }
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0) {
        return found;
    }
    if (S_ISDIR(st.st_mode)) {
        found.kind = ResolvedPath::Folder;
    } else if (S_ISREG(st.st_mode)) {
        found.kind = ResolvedPath::File;
        found.file = std::move(file);
        found.size = static_cast<long long>(st.st_size);
    }
    return found;
}

// The same by the real path: slower, for what findBeneath leaves undecided.
Found findByRealPath(const QString& folder, const QString& path) {
    Found found;
    const QFileInfo info(path);
    // A symbolic link inside the folder may point anywhere: only what really lies inside the
    // folder is served.
    if (!isInsideFolder(info.canonicalFilePath(), folder)) {
        return found;
    }
    if (info.isDir()) {
        found.kind = ResolvedPath::Folder;
    } else if (info.isFile()) {
        found.kind = ResolvedPath::File;  // with no file when it could not be opened
        found.file = openInsideFolder(info.absoluteFilePath(), folder, &found.size);
    }
    return found;
}

}  // namespace

OpenFile::~OpenFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool MountTable::add(const QString& mountPoint, const QString& folder) {
    const QFileInfo info(folder);
    if (!info.isDir() || !mountPoint.startsWith('/')) {
        return false;
    }
    const QString canonical = info.canonicalFilePath();
    std::unique_lock<std::shared_mutex> lock(mutex_);
    auto entries = std::make_shared<Entries>(*entries_);
    entries->push_back(
        {mountPoint.toStdString(), canonical, QFile::encodeName(canonical).toStdString()});
    entries_ = std::move(entries);
    return true;
}

void MountTable::clear() {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    entries_ = std::make_shared<const Entries>();
}

std::shared_ptr<const MountTable::Entries> MountTable::snapshot() const {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return entries_;
}

ResolvedPath MountTable::resolve(const std::string& path) const {
    ResolvedPath resolved;
    const bool recordsOnly = isUnderRecords(path);
    if (recordsOnly) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || !isRecordFileName(path.substr(slash + 1))) {
            return resolved;
        }
    }
    const std::shared_ptr<const Entries> entries = snapshot();
    for (const Entry& entry : *entries) {
        if (path.compare(0, entry.mountPoint.size(), entry.mountPoint) != 0) {
            continue;
        }
        std::string subPath = "/";
        subPath.append(path, entry.mountPoint.size(), std::string::npos);
        if (!isSafeSubPath(subPath)) {
            continue;
        }
        std::string filePath = entry.folderEncoded + subPath;
        if (filePath.back() == '/') {
            filePath += "index.html";
        }
        Found found = findBeneath(filePath);
        if (found.undecided) {
            found = findByRealPath(entry.folder, QFile::decodeName(filePath.c_str()));
        }
        if (found.kind == ResolvedPath::Folder) {
            if (recordsOnly) {
                continue;  // a later folder may hold a record file by that name
            }
            resolved.kind = ResolvedPath::Folder;
            return resolved;
        }
        if (found.kind == ResolvedPath::File) {
            if (!found.file) {
                return resolved;  // there, but not to be opened: no later entry answers for it
            }
            resolved.kind = ResolvedPath::File;
            resolved.file = std::move(found.file);
            resolved.size = found.size;
            resolved.contentType = contentTypeFor(filePath);
            resolved.record = recordsOnly;
            return resolved;
        }
    }
    return resolved;
}

bool isUnderRecords(const std::string& path) {
    size_t at = 0;
    while (at < path.size() && (path[at] == '/' || (path[at] == '.' && (at + 1 == path.size() ||
                                                                        path[at + 1] == '/')))) {
        ++at;
    }
    const char* const level = kRecordsPath + 1;
    const size_t length = std::strlen(level);
    return at > 0 && path.size() - at >= length &&
           ::strncasecmp(path.c_str() + at, level, length) == 0;
}

bool isRecordFileName(const std::string& name) {
    if (name == "reply.json") {
        return true;
    }
    if (name.size() < 4) {
        return false;
    }
    const char* suffix = name.c_str() + name.size() - 4;
    return ::strcasecmp(suffix, ".mp3") == 0 || ::strcasecmp(suffix, ".wav") == 0 ||
           ::strcasecmp(suffix, ".pcm") == 0;
}

std::string tidyPath(const std::string& path) {
    std::string tidy;
    tidy.reserve(path.size() + 1);
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const size_t length = end - start;
        if (length > 0 && !(length == 1 && path[start] == '.')) {
            tidy += '/';
            tidy.append(path, start, length);
        }
        start = end + 1;
    }
    // A folder's path keeps its closing slash.
    const bool folder =
        !path.empty() && (path.back() == '/' || path == "." ||
                          (path.size() >= 2 && path.compare(path.size() - 2, 2, "/.") == 0));
    if (tidy.empty() || folder) {
        tidy += '/';
    }
    return tidy;
}

const char* contentTypeFor(const std::string& fileName) {
    static const std::pair<const char*, const char*> types[] = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"txt", "text/plain; charset=utf-8"},
        {"xml", "application/xml"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"wasm", "application/wasm"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
        {"m4a", "audio/mp4"},
        {"mp4", "video/mp4"},
        {"webm", "video/webm"},
        {"pdf", "application/pdf"},
    };
    const size_t slash = fileName.rfind('/');
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return "application/octet-stream";
    }
    std::string suffix = fileName.substr(dot + 1);
    for (char& c : suffix) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    for (const auto& entry : types) {
        if (suffix == entry.first) {
            return entry.second;
        }
    }
    return "application/octet-stream";
}

bool isCompressedType(const char* contentType) {
    return std::strncmp(contentType, "text/", 5) == 0 ||
           std::strcmp(contentType, "application/json") == 0 ||
           std::strcmp(contentType, "application/xml") == 0 ||
           std::strcmp(contentType, "image/svg+xml") == 0;
}

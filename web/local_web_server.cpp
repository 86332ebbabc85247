#include "web/local_web_server.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <system_error>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

const char kHost[] = "127.0.0.1";
constexpr int kReadyPolls = 100;
constexpr auto kReadyPollInterval = std::chrono::milliseconds(20);
constexpr size_t kChunkSize = 64 * 1024;
constexpr time_t kKeepAliveSeconds = 1;
// Requests served on one connection before it is closed; the library's 5 makes a busy page
// reconnect all the time.
constexpr size_t kKeepAliveRequests = 1000;
// A client that stops sending for this long loses its connection, so slow or stuck clients
// cannot keep workers for long.
constexpr time_t kReadTimeoutSeconds = 3;
// Each browser view opens up to 6 connections to this host, and several views may load at
// once: well above that, so that a few slow clients never hold every worker.
constexpr size_t kWorkerThreads = 32;

// One accepted connection as the library's request parser and answer writer see it. Unlike the
// library's own socket stream it sends an answer's head and a small body in one write (two
// writes on a no-delay socket make two segments and two wake-ups of the browser), waits on the
// socket only when it would block, and looks up the peer's address once per connection rather
// than once per request.
class ConnectionStream final : public httplib::Stream {
  public:
    ConnectionStream(int sock, time_t readSec, time_t readUsec, time_t writeSec, time_t writeUsec)
        : sock_(sock),
          read_timeout_ms_(static_cast<int>(readSec * 1000 + readUsec / 1000)),
          write_timeout_ms_(static_cast<int>(writeSec * 1000 + writeUsec / 1000)) {
        addressOf(sock, true, &remote_ip_, &remote_port_);
        addressOf(sock, false, &local_ip_, &local_port_);
        out_.reserve(kCoalesceBytes);
    }

    bool is_readable() const override {
        return in_begin_ < in_end_ || waitFor(POLLIN, read_timeout_ms_);
    }
    bool is_writable() const override { return waitFor(POLLOUT, write_timeout_ms_); }

    ssize_t read(char* ptr, size_t size) override {
        if (in_begin_ == in_end_) {
            // Nothing held back while waiting for the peer, which may wait for it.
            if (!flush()) {
                return -1;
            }
            if (size >= sizeof(in_)) {
                return receive(ptr, size);
            }
            const ssize_t n = receive(in_, sizeof(in_));
            if (n <= 0) {
                return n;
            }
            in_begin_ = 0;
            in_end_ = static_cast<size_t>(n);
        }
        const size_t n = std::min(size, in_end_ - in_begin_);
        std::memcpy(ptr, in_ + in_begin_, n);
        in_begin_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (ptr == fileMarker() && file_fd_ >= 0) {
            return flush() && sendFile(size) ? static_cast<ssize_t>(size) : -1;
        }
        if (out_.size() + size <= kCoalesceBytes) {
            out_.append(ptr, size);
            return static_cast<ssize_t>(size);
        }
        if (!flush()) {
            return -1;
        }
        if (size <= kCoalesceBytes) {
            out_.append(ptr, size);
            return static_cast<ssize_t>(size);
        }
        return sendAll(ptr, size) ? static_cast<ssize_t>(size) : -1;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = remote_ip_;
        port = remote_port_;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = local_ip_;
        port = local_port_;
    }
    socket_t socket() const override { return sock_; }

    // The stream of the connection this thread serves, or null.
    static ConnectionStream* current() { return current_; }

    // Writes length bytes of the file at offset to the socket through sink, so that the
    // library counts them, without copying them through this process. False when the file
    // ends early or the peer is gone.
    bool writeFileThrough(httplib::DataSink& sink, int fd, off_t offset, size_t length) {
        file_fd_ = fd;
        file_offset_ = offset;
        const bool written = sink.write(fileMarker(), length);
        file_fd_ = -1;
        return written;
    }

    // Sends what write held back; false when the peer is gone or stopped reading.
    bool flush() {
        if (out_.empty()) {
            return true;
        }
        const bool sent = sendAll(out_.data(), out_.size());
        out_.clear();
        return sent;
    }

    // Whether a request begins within timeoutSec, checking every few milliseconds whether the
    // server is still listening (stop closes the listening socket). Waits in the read itself,
    // so that a request that arrives costs one call and not a poll and a read.
    bool waitForRequest(time_t timeoutSec, const std::atomic<socket_t>& listener) {
        if (in_begin_ < in_end_) {
            return true;
        }
        if (!stop_check_set_) {
            const timeval interval{0, kStopCheckMs * 1000};
            if (::setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &interval, sizeof(interval)) != 0) {
                return false;
            }
            stop_check_set_ = true;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
        while (listener != INVALID_SOCKET) {
            const ssize_t n = ::recv(sock_, in_, sizeof(in_), 0);
            if (n > 0) {
                in_begin_ = 0;
                in_end_ = static_cast<size_t>(n);
                return true;
            }
            if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
                return false;  // the peer closed the connection, or it broke
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
        }
        return false;
    }

  private:
    static constexpr size_t kCoalesceBytes = 16 * 1024;
    static constexpr int kStopCheckMs = 10;

    static void addressOf(int sock, bool peer, std::string* ip, int* port) {
        sockaddr_storage addr{};
        socklen_t length = sizeof(addr);
        const int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &length)
                            : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &length);
        if (rc != 0) {
            return;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (addr.ss_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(&addr);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
            *port = ntohs(v4->sin_port);
        } else if (addr.ss_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&addr);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
            *port = ntohs(v6->sin6_port);
        }
        *ip = text;
    }

    bool waitFor(short events, int timeoutMs) const {
        pollfd fd{sock_, events, 0};
        int n;
        do {
            n = ::poll(&fd, 1, timeoutMs);
        } while (n < 0 && errno == EINTR);
        return n > 0 && !(fd.revents & (POLLERR | POLLNVAL));
    }

    // Reads what is there; waits up to the read time-out when nothing is. -1 on time-out.
    ssize_t receive(char* ptr, size_t size) {
        for (;;) {
            const ssize_t n = ::recv(sock_, ptr, size, MSG_DONTWAIT);
            if (n >= 0) {
                return n;
            }
            if (errno == EINTR) {
                continue;
            }
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitFor(POLLIN, read_timeout_ms_)) {
                return -1;
            }
        }
    }

    // Stands for the bytes of the file given to writeFileThrough; never read.
    static const char* fileMarker() {
        static const char marker = 0;
        return &marker;
    }

    bool sendFile(size_t size) {
        while (size > 0) {
            const ssize_t n = ::sendfile(sock_, file_fd_, &file_offset_, size);
            if (n > 0) {
                size -= static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // n == 0: the file shrank under us.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ||
                !waitFor(POLLOUT, write_timeout_ms_)) {
                return false;
            }
        }
        return true;
    }

    bool sendAll(const char* ptr, size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(sock_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                ptr += n;
                size -= static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // A peer that takes nothing for the write time-out loses its connection.
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ||
                !waitFor(POLLOUT, write_timeout_ms_)) {
                return false;
            }
        }
        return true;
    }

    const int sock_;
    const int read_timeout_ms_;
    const int write_timeout_ms_;
    std::string remote_ip_;
    std::string local_ip_;
    int remote_port_ = 0;
    int local_port_ = 0;
    char in_[4096];
    size_t in_begin_ = 0;
    size_t in_end_ = 0;
    std::string out_;
    int file_fd_ = -1;
    off_t file_offset_ = 0;
    bool stop_check_set_ = false;

    static thread_local ConnectionStream* current_;
    friend class CurrentConnection;
};

thread_local ConnectionStream* ConnectionStream::current_ = nullptr;

// Marks the stream as the one this thread serves, while it lives.
class CurrentConnection {
  public:
    explicit CurrentConnection(ConnectionStream* stream) { ConnectionStream::current_ = stream; }
    ~CurrentConnection() { ConnectionStream::current_ = nullptr; }
    CurrentConnection(const CurrentConnection&) = delete;
    CurrentConnection& operator=(const CurrentConnection&) = delete;
};

// The library's server with its connections served through ConnectionStream.
class LoopbackHttpServer final : public httplib::Server {
  private:
    bool process_and_close_socket(socket_t sock) override {
        bool served = false;
        {
            ConnectionStream stream(sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                                    write_timeout_usec_);
            const CurrentConnection serving(&stream);
            for (size_t left = keep_alive_max_count_;
                 left > 0 && stream.waitForRequest(keep_alive_timeout_sec_, svr_sock_); --left) {
                bool closed = false;
                served = process_request(stream, left == 1, closed, nullptr);
                served = stream.flush() && served;
                if (!served || closed) {
                    break;
                }
            }
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return served;
    }
};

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

// A file opened for serving; closed with the last answer that reads it.
class OpenFile {
  public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Opens path and checks what was opened, not the path: a symbolic link swapped in after the
// path was resolved cannot lead out of folder. Null unless a regular file inside folder.
std::shared_ptr<OpenFile> openInsideFolder(const QString& path, const QString& folder,
                                           qint64* size) {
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
    *size = static_cast<qint64>(st.st_size);
    return file;
}

std::string contentTypeFor(const QString& path) {
    static const std::vector<std::pair<QString, std::string>> types = {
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
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const auto& entry : types) {
        if (entry.first == suffix) {
            return entry.second;
        }
    }
    return "application/octet-stream";
}

// One byte range of a file, both ends included, or "the whole file" when not given. Only a
// single range is honoured; a list of ranges gets the whole file, which the protocol allows.
struct ByteRange {
    bool partial = false;
    bool satisfiable = true;
    qint64 first = 0;
    qint64 last = 0;
};

ByteRange rangeFor(const httplib::Ranges& ranges, qint64 size) {
    ByteRange range;
    range.last = size - 1;
    if (ranges.size() != 1) {
        return range;
    }
    const auto& r = ranges.front();
    qint64 first = r.first;
    qint64 last = r.second;
    if (first < 0 && last < 0) {
        return range;
    }
    if (first < 0) {  // suffix range: the last N bytes
        if (last <= 0) {
            range.satisfiable = false;
            return range;
        }
        first = qMax<qint64>(0, size - last);
        last = size - 1;
    } else if (last < 0 || last >= size) {
        last = size - 1;
    }
    if (first >= size || first > last) {
        range.satisfiable = false;
        return range;
    }
    range.partial = true;
    range.first = first;
    range.last = last;
    return range;
}

// The same by the real path: slower, for what findBeneath leaves undecided.
struct Found;
Found findByRealPath(const QString& folder, const QString& path);

// What a request path names inside one mount folder.
struct Found {
    enum Kind { Missing, Folder, File, Undecided };
    Kind kind = Missing;
    std::shared_ptr<OpenFile> file;  // an opened File; null when it could not be opened
    qint64 size = 0;
};

// Opens the path by the kernel, which refuses to follow any symbolic link on the way: with the
// folder's real path and no ".." in what follows it, what opens lies inside the folder, and it
// is the file found there now. Undecided when a link is on the way (it may still lead inside)
// or the kernel cannot tell (an older kernel): the caller checks the real path.
Found findBeneath(const QString& path) {
    Found found;
    const QByteArray name = QFile::encodeName(path);
    open_how how{};
    // Non-blocking, so that a named pipe cannot hold a worker in open.
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    auto file = std::make_shared<OpenFile>(
        static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, name.constData(), &how, sizeof(how))));
    if (file->fd() < 0) {
        // Unreadable files, too, are left to the real-path check, which tells them from
        // missing ones.
        if (errno == ELOOP || errno == EXDEV || errno == ENOSYS || errno == EAGAIN ||
            errno == EINVAL || errno == EPERM || errno == EACCES) {
            found.kind = Found::Undecided;
        }
        return found;
    }
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0) {
        return found;
    }
    if (S_ISDIR(st.st_mode)) {
        found.kind = Found::Folder;
    } else if (S_ISREG(st.st_mode)) {
        found.kind = Found::File;
        found.file = std::move(file);
        found.size = static_cast<qint64>(st.st_size);
    }
    return found;
}

Found findByRealPath(const QString& folder, const QString& path) {
    Found found;
    const QFileInfo info(path);
    // A symbolic link inside the folder may point anywhere: only what really lies inside the
    // folder is served.
    if (!isInsideFolder(info.canonicalFilePath(), folder)) {
        return found;
    }
    if (info.isDir()) {
        found.kind = Found::Folder;
    } else if (info.isFile()) {
        found.kind = Found::File;
        found.file = openInsideFolder(info.absoluteFilePath(), folder, &found.size);
    }
    return found;
}

}  // namespace

LocalWebServer& LocalWebServer::instance() {
    static LocalWebServer server;
    return server;
}

LocalWebServer::~LocalWebServer() {
    stop();
}

quint16 LocalWebServer::start(const QString& webRoot) {
    if (running_.load()) {
        return port_;
    }
    if (!QFileInfo(webRoot).isDir()) {
        qWarning().noquote() << "LocalWebServer: webRoot not found:" << webRoot;
        return 0;
    }
    // A server whose listen loop ended by itself still holds its thread and port.
    stop();

    server_ = std::make_unique<LoopbackHttpServer>();
    // The library notices a stop only between requests of a connection; the browser keeps its
    // connections open, so a short idle keep-alive keeps stop (run on the GUI thread) short.
    server_->set_keep_alive_timeout(kKeepAliveSeconds);
    // Headers and body go out in separate writes; without this each small answer waits for
    // the peer's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    server_->set_read_timeout(kReadTimeoutSeconds, 0);
    server_->set_keep_alive_max_count(kKeepAliveRequests);
    server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    {
        std::unique_lock<std::shared_mutex> lock(mounts_mutex_);
        mounts_.clear();
    }
    if (!addMount(QStringLiteral("/"), webRoot)) {
        qWarning().noquote() << "LocalWebServer: mount failed, dir invalid:" << webRoot;
        releaseServer();
        return 0;
    }
    const int port = server_->bind_to_any_port(kHost, 0);
    if (port <= 0) {
        qWarning() << "LocalWebServer: bind failed";
        releaseServer();
        return 0;
    }
    port_ = static_cast<quint16>(port);

    // Only requests addressed to this very origin are served: a foreign host name that happens
    // to resolve to the loopback address must not read local files. Files are answered here,
    // before the library matches its handlers' patterns, which costs more than the answer.
    const std::string expectedHost = std::string(kHost) + ":" + std::to_string(port);
    server_->set_pre_routing_handler(
        [this, expectedHost](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Host") != expectedHost) {
                // An error answer is whole: the library would cut its text to a requested range.
                const_cast<httplib::Request&>(req).ranges.clear();
                res.status = 403;
                res.set_content("Forbidden", "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (req.method != "GET" && req.method != "HEAD") {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            handleRequest(req, res);
            return httplib::Server::HandlerResponse::Handled;
        });

    running_ = false;
    listen_done_ = false;
    httplib::Server* server = server_.get();
    try {
        listen_thread_ = std::thread([this, server] {
            server->listen_after_bind();
            running_ = false;
            listen_done_ = true;
        });
    } catch (const std::system_error& e) {
        qWarning() << "LocalWebServer: cannot start the listen thread:" << e.what();
        listen_done_ = true;
        releaseServer();
        return 0;
    }

    for (int i = 0; i < kReadyPolls; ++i) {
        if (server_ && server_->is_running()) {
            running_ = true;
            qInfo().noquote() << "LocalWebServer started at http://127.0.0.1:" +
                                     QString::number(port_)
                              << "root=" + webRoot;
            return port_;
        }
        std::this_thread::sleep_for(kReadyPollInterval);
    }
    qWarning() << "LocalWebServer: listen did not become ready";
    stop();
    return 0;
}

bool LocalWebServer::mount(const QString& mountPoint, const QString& folder) {
    if (!server_ || folder.isEmpty() || !QFileInfo(folder).exists()) {
        return false;
    }
    return addMount(mountPoint, folder);
}

bool LocalWebServer::addMount(const QString& mountPoint, const QString& folder) {
    const QFileInfo info(folder);
    if (!info.isDir() || !mountPoint.startsWith('/')) {
        return false;
    }
    std::unique_lock<std::shared_mutex> lock(mounts_mutex_);
    mounts_.push_back({mountPoint.toStdString(), info.canonicalFilePath()});
    return true;
}

QString LocalWebServer::baseUrl() const {
    if (port_ == 0) {
        return QString();
    }
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

void LocalWebServer::stop() {
    shutdownListenThread();
    running_ = false;
    releaseServer();
}

void LocalWebServer::shutdownListenThread() {
    if (!listen_thread_.joinable()) {
        return;
    }
    // The library ignores a stop that arrives before its listen loop has begun, so wait until
    // the loop runs (or has already ended) and stop it then; otherwise the join below would
    // wait for ever.
    while (!listen_done_.load()) {
        if (server_ && server_->is_running()) {
            server_->stop();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    listen_thread_.join();
}

void LocalWebServer::releaseServer() {
    server_.reset();
    port_ = 0;
    std::unique_lock<std::shared_mutex> lock(mounts_mutex_);
    mounts_.clear();
}

void LocalWebServer::handleRequest(const httplib::Request& req, httplib::Response& res) const {
    // The library would cut the body to the requested ranges a second time after us; the
    // request object is its own, non-const, and only borrowed here.
    const httplib::Ranges ranges = req.ranges;
    const_cast<httplib::Request&>(req).ranges.clear();

    QString filePath;
    std::shared_ptr<OpenFile> file;
    qint64 size = 0;
    {
        std::shared_lock<std::shared_mutex> lock(mounts_mutex_);
        for (const MountEntry& entry : mounts_) {
            if (req.path.compare(0, entry.mountPoint.size(), entry.mountPoint) != 0) {
                continue;
            }
            const std::string subPath = "/" + req.path.substr(entry.mountPoint.size());
            if (!isSafeSubPath(subPath)) {
                continue;
            }
            QString path = entry.folder + QString::fromStdString(subPath);
            if (path.endsWith('/')) {
                path += QStringLiteral("index.html");
            }
            Found found = findBeneath(path);
            if (found.kind == Found::Undecided) {
                found = findByRealPath(entry.folder, path);
            }
            if (found.kind == Found::Folder) {
                // Relative links of a folder's index page need the trailing slash.
                QByteArray location = QUrl::toPercentEncoding(
                    QString::fromStdString(req.path) + QLatin1Char('/'), "/");
                res.set_redirect(location.toStdString(), 301);
                return;
            }
            if (found.kind == Found::File) {
                filePath = path;
                file = std::move(found.file);
                size = found.size;
                break;
            }
        }
    }
    if (filePath.isEmpty() || !file) {
        res.status = 404;
        res.set_content("Not Found", "text/plain");
        return;
    }

    const ByteRange range = rangeFor(ranges, size);
    res.set_header("Accept-Ranges", "bytes");
    if (!range.satisfiable) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    qint64 first = 0;
    qint64 length = size;
    if (range.partial) {
        first = range.first;
        length = range.last - range.first + 1;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                            std::to_string(range.last) + "/" +
                                            std::to_string(size));
    } else {
        res.status = 200;
    }
    if (length <= static_cast<qint64>(kChunkSize)) {
        std::string body(static_cast<size_t>(length), '\0');
        const ssize_t got = length > 0 ? ::pread(file->fd(), &body[0], body.size(), first) : 0;
        body.resize(static_cast<size_t>(qMax<ssize_t>(0, got)));
        res.set_content(std::move(body), contentTypeFor(filePath));
        return;
    }
    res.set_content_provider(static_cast<size_t>(length), contentTypeFor(filePath),
                             [file, first](size_t offset, size_t wanted, httplib::DataSink& sink) {
                                 const off_t at =
                                     static_cast<off_t>(first + static_cast<qint64>(offset));
                                 // On our own connections the kernel copies the file to the socket
                                 // itself.
                                 if (ConnectionStream* stream = ConnectionStream::current()) {
                                     return stream->writeFileThrough(sink, file->fd(), at, wanted);
                                 }
                                 char buffer[kChunkSize];
                                 const size_t n = std::min(wanted, kChunkSize);
                                 const ssize_t got = ::pread(file->fd(), buffer, n, at);
                                 if (got <= 0) {
                                     return false;  // the file shrank under us: end the connection
                                 }
                                 sink.write(buffer, static_cast<size_t>(got));
                                 return true;
                             });
}

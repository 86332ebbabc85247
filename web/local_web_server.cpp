#include "web/local_web_server.h"

#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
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
// A client that stops sending for this long loses its connection, so slow or stuck clients
// cannot keep workers for long.
constexpr time_t kReadTimeoutSeconds = 3;
// Each browser view opens up to 6 connections to this host, and several views may load at
// once: well above that, so that a few slow clients never hold every worker.
constexpr size_t kWorkerThreads = 32;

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

    server_ = std::make_unique<httplib::Server>();
    // The library notices a stop only between requests of a connection; the browser keeps its
    // connections open, so a short idle keep-alive keeps stop (run on the GUI thread) short.
    server_->set_keep_alive_timeout(kKeepAliveSeconds);
    // Headers and body go out in separate writes; without this each small answer waits for
    // the peer's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    server_->set_read_timeout(kReadTimeoutSeconds, 0);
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
    // to resolve to the loopback address must not read local files.
    const std::string expectedHost = std::string(kHost) + ":" + std::to_string(port);
    server_->set_pre_routing_handler(
        [expectedHost](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("Host") == expectedHost) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            // An error answer is whole: the library would cut its text to a requested range.
            const_cast<httplib::Request&>(req).ranges.clear();
            res.status = 403;
            res.set_content("Forbidden", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        });
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        handleRequest(req, res);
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
    QString fileFolder;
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
            const QFileInfo info(path);
            // A symbolic link inside the folder may point anywhere: only what really lies
            // inside the folder is served.
            if (!isInsideFolder(info.canonicalFilePath(), entry.folder)) {
                continue;
            }
            if (info.isDir()) {
                // Relative links of a folder's index page need the trailing slash.
                QByteArray location = QUrl::toPercentEncoding(
                    QString::fromStdString(req.path) + QLatin1Char('/'), "/");
                res.set_redirect(location.toStdString(), 301);
                return;
            }
            if (info.isFile()) {
                filePath = info.absoluteFilePath();
                fileFolder = entry.folder;
                break;
            }
        }
    }
    if (filePath.isEmpty()) {
        res.status = 404;
        res.set_content("Not Found", "text/plain");
        return;
    }

    qint64 size = 0;
    const std::shared_ptr<OpenFile> file = openInsideFolder(filePath, fileFolder, &size);
    if (!file) {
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
                                 char buffer[kChunkSize];
                                 const size_t n = std::min(wanted, kChunkSize);
                                 const ssize_t got = ::pread(
                                     file->fd(), buffer, n,
                                     static_cast<off_t>(first + static_cast<qint64>(offset)));
                                 if (got <= 0) {
                                     return false;  // the file shrank under us: end the connection
                                 }
                                 sink.write(buffer, static_cast<size_t>(got));
                                 return true;
                             });
}

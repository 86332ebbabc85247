#include "server/local_web_server.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <QDebug>
#include <QFileInfo>

#include "server/loopback_http_server.h"

namespace {

const char kHost[] = "127.0.0.1";
constexpr int kReadyPolls = 100;
constexpr auto kReadyPollInterval = std::chrono::milliseconds(20);
constexpr time_t kKeepAliveSeconds = 1;
// Requests served on one connection before it is closed; the library's 5 makes a busy page
// reconnect all the time.
constexpr size_t kKeepAliveRequests = 1000;
// A client that stops sending for this long loses its connection, so slow or stuck clients
// cannot keep workers for long.
constexpr time_t kReadTimeoutSeconds = 3;
// Threads for the requests the HTTP library answers (ranges, compressed pages, errors). Each
// browser view opens up to 6 connections to this host and several views may load at once: well
// above that, so that a few slow clients never hold every one.
constexpr size_t kLibraryThreads = 32;

// Threads that wait on the connections and answer plain requests: one for every two logical
// processors, within reason. One per logical processor measured worse: two busy reactors on the
// two hardware threads of one core, and the browser's threads beside them, lengthen the slowest
// answers several times over.
size_t reactorCount() {
    const unsigned processors = std::thread::hardware_concurrency();
    return std::max<size_t>(2, std::min<size_t>(8, processors / 2));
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
    // Without the local pages the records are still served, under the mounts added later.
    const bool withWebRoot = QFileInfo(webRoot).isDir();
    if (!withWebRoot) {
        qWarning().noquote() << "LocalWebServer: webRoot not found:" << webRoot;
    }
    // A server whose listen loop ended by itself still holds its thread and port.
    stop();

    server_ = std::make_unique<LoopbackHttpServer>(mounts_);
    // Idle kept-alive connections close after a second, as every answer's Keep-Alive header says.
    server_->set_keep_alive_timeout(kKeepAliveSeconds);
    // Headers and body go out in separate writes; without this each small answer waits for
    // the peer's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    server_->set_read_timeout(kReadTimeoutSeconds, 0);
    server_->set_keep_alive_max_count(kKeepAliveRequests);
    mounts_.clear();
    if (withWebRoot && !mounts_.add(QStringLiteral("/"), webRoot)) {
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

    if (!server_->startServing(std::string(kHost) + ":" + std::to_string(port), reactorCount(),
                               kLibraryThreads)) {
        qWarning() << "LocalWebServer: cannot start serving";
        releaseServer();
        return 0;
    }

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
    return mounts_.add(mountPoint, folder);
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
    mounts_.clear();
}

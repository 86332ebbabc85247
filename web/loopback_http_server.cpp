#include "web/loopback_http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <QUrl>

#include "web/socket_writes.h"

namespace {

// Puts a socket into non-blocking mode while it lives.
class NonBlocking {
  public:
    explicit NonBlocking(int sock) : sock_(sock), flags_(::fcntl(sock, F_GETFL)) {
        if (flags_ >= 0 && !(flags_ & O_NONBLOCK)) {
            ::fcntl(sock_, F_SETFL, flags_ | O_NONBLOCK);
        }
    }
    ~NonBlocking() {
        if (flags_ >= 0 && !(flags_ & O_NONBLOCK)) {
            ::fcntl(sock_, F_SETFL, flags_);
        }
    }
    NonBlocking(const NonBlocking&) = delete;
    NonBlocking& operator=(const NonBlocking&) = delete;

  private:
    const int sock_;
    const int flags_;
};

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

    // What has been received and not yet read.
    const char* buffered() const { return in_ + in_begin_; }
    size_t bufferedSize() const { return in_end_ - in_begin_; }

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

    // Takes bytes already read off the socket as the first to read.
    void preload(const std::string& bytes) {
        const size_t n = std::min(bytes.size(), sizeof(in_));
        std::memcpy(in_, bytes.data(), n);
        in_begin_ = 0;
        in_end_ = n;
    }

  private:
    static constexpr size_t kCoalesceBytes = 16 * 1024;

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
        const NonBlocking nonBlocking(sock_);
        return writeWhileLeft(
                   [&] { return size; },
                   [&] {
                       const ssize_t n = ::sendfile(sock_, file_fd_, &file_offset_, size);
                       size -= static_cast<size_t>(std::max<ssize_t>(0, n));
                       return n;
                   },
                   [this] { return waitFor(POLLOUT, write_timeout_ms_); }) == WriteOutcome::All;
    }

    // A peer that takes nothing for the write time-out loses its connection.
    bool sendAll(const char* ptr, size_t size) {
        return writeWhileLeft(
                   [&] { return size; },
                   [&] {
                       const ssize_t n = ::send(sock_, ptr, size, MSG_DONTWAIT | MSG_NOSIGNAL);
                       if (n > 0) {
                           ptr += n;
                           size -= static_cast<size_t>(n);
                       }
                       return n;
                   },
                   [this] { return waitFor(POLLOUT, write_timeout_ms_); }) == WriteOutcome::All;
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

// The library's own queue would run each connection on a thread of its own for as long as the
// connection lives; here a connection is only handed to a reactor, which takes no time.
class HandToReactor final : public httplib::TaskQueue {
  public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

LoopbackHttpServer::LoopbackHttpServer(const MountTable& mounts) : mounts_(mounts) {
    // Only requests addressed to this very origin are served: a foreign host name that happens
    // to resolve to the loopback address must not read local files. Files are answered here,
    // before the library matches its handlers' patterns, which costs more than the answer.
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Host") != terms_.origin) {
            // An error answer is whole: the library would cut its text to a requested range.
            const_cast<httplib::Request&>(req).ranges.clear();
            res.status = 403;
            res.set_content("Forbidden", "text/plain");
            return HandlerResponse::Handled;
        }
        if (req.method != "GET" && req.method != "HEAD") {
            return HandlerResponse::Unhandled;
        }
        handleRequest(req, res);
        return HandlerResponse::Handled;
    });
    new_task_queue = [] { return new HandToReactor; };
}

LoopbackHttpServer::~LoopbackHttpServer() {
    closeConnections();
}

bool LoopbackHttpServer::startServing(const std::string& origin, size_t reactors,
                                      size_t libraryThreads) {
    // The library listens with a queue of 5 connections not yet accepted. A browser opens
    // several at once, from several views, and a client keeping many alive opens them again
    // together: past the queue their handshakes are dropped, and each waits for a resend, a
    // fifth of a second or more.
    if (svr_sock_ != INVALID_SOCKET && ::listen(svr_sock_, SOMAXCONN) != 0) {
        return false;
    }
    terms_.origin = origin;
    terms_.keepAliveSeconds = keep_alive_timeout_sec_;
    terms_.keepAliveRequests = keep_alive_max_count_;
    const auto ms = [](time_t sec, time_t usec) {
        return std::chrono::milliseconds(sec * 1000 + usec / 1000);
    };
    const ConnectionReactor::TimeOuts timeOuts{ms(keep_alive_timeout_sec_, 0),
                                               ms(read_timeout_sec_, read_timeout_usec_),
                                               ms(write_timeout_sec_, write_timeout_usec_)};
    library_ = std::make_unique<httplib::ThreadPool>(libraryThreads);
    for (size_t i = 0; i < reactors; ++i) {
        reactors_.push_back(std::make_unique<ConnectionReactor>(
            mounts_, terms_, timeOuts, [this](int sock, std::string unread, size_t answered) {
                library_->enqueue([this, sock, unread = std::move(unread), answered] {
                    answerThroughLibrary(sock, unread, answered);
                });
            }));
        if (!reactors_.back()->start()) {
            closeConnections();
            return false;
        }
    }
    return true;
}

void LoopbackHttpServer::closeConnections() {
    for (const auto& reactor : reactors_) {
        reactor->stop();
    }
    {
        // A library thread may be in the middle of a long answer (a record played from a byte
        // range) to a slow reader: its writes fail at once on a socket shut down, rather than
        // after the write time-out or the whole transfer.
        std::lock_guard<std::mutex> lock(library_socks_mutex_);
        closing_ = true;
        for (const int sock : library_socks_) {
            ::shutdown(sock, SHUT_RDWR);
        }
    }
    if (library_) {
        library_->shutdown();
        library_.reset();
    }
    reactors_.clear();
}

bool LoopbackHttpServer::toReactor(int sock, std::string unread, size_t answered) {
    return !reactors_.empty() &&
           reactors_[next_reactor_++ % reactors_.size()]->adopt(sock, std::move(unread), answered);
}

bool LoopbackHttpServer::process_and_close_socket(socket_t sock) {
    if (toReactor(sock, std::string(), 0)) {
        return true;
    }
    ::close(sock);
    return false;
}

void LoopbackHttpServer::answerThroughLibrary(int sock, const std::string& unread,
                                              size_t answered) {
    {
        std::lock_guard<std::mutex> lock(library_socks_mutex_);
        if (closing_) {
            ::close(sock);
            return;
        }
        library_socks_.insert(sock);
    }
    bool open = false;
    std::string left;
    {
        ConnectionStream stream(sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                                write_timeout_usec_);
        stream.preload(unread);
        const CurrentConnection serving(&stream);
        bool closed = false;
        const bool last = answered + 1 >= keep_alive_max_count_;
        const bool served = process_request(stream, last, closed, nullptr);
        open = stream.flush() && served && !closed && !last;
        left.assign(stream.buffered(), stream.bufferedSize());
    }
    {
        std::lock_guard<std::mutex> lock(library_socks_mutex_);
        library_socks_.erase(sock);
    }
    // Back to a reactor for the next request, which is most likely a plain one again.
    if (open && toReactor(sock, std::move(left), answered + 1)) {
        return;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
}

void LoopbackHttpServer::handleRequest(const httplib::Request& req, httplib::Response& res) const {
    // The library would cut the body to the requested ranges a second time after us; the
    // request object is its own, non-const, and only borrowed here.
    const httplib::Ranges ranges = req.ranges;
    const_cast<httplib::Request&>(req).ranges.clear();

    const ResolvedPath found = mounts_.resolve(req.path);
    if (found.kind == ResolvedPath::Folder) {
        // Relative links of a folder's index page need the trailing slash.
        const QByteArray location =
            QUrl::toPercentEncoding(QString::fromStdString(req.path) + QLatin1Char('/'), "/");
        res.set_redirect(location.toStdString(), 301);
        return;
    }
    if (found.kind != ResolvedPath::File) {
        res.status = 404;
        res.set_content("Not Found", "text/plain");
        return;
    }
    const std::shared_ptr<OpenFile>& file = found.file;
    const qint64 size = found.size;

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
    if (length <= static_cast<qint64>(kInlineFileBytes)) {
        std::string body(static_cast<size_t>(length), '\0');
        const ssize_t got = length > 0 ? ::pread(file->fd(), &body[0], body.size(), first) : 0;
        body.resize(static_cast<size_t>(qMax<ssize_t>(0, got)));
        res.set_content(std::move(body), found.contentType);
        return;
    }
    res.set_content_provider(
        static_cast<size_t>(length), found.contentType,
        [file, first](size_t offset, size_t wanted, httplib::DataSink& sink) {
            const off_t at = static_cast<off_t>(first + static_cast<qint64>(offset));
            // On our own connections the kernel copies the file to the socket
            // itself.
            ConnectionStream* stream = ConnectionStream::current();
            return stream && stream->writeFileThrough(sink, file->fd(), at, wanted);
        });
}

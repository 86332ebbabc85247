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

#include "web/simple_request.h"

namespace {

// Files up to this size are read whole into the answer; larger ones are sent from the file.
constexpr size_t kChunkSize = 64 * 1024;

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
    void discard(size_t size) { in_begin_ += std::min(size, bufferedSize()); }

    // Sends length bytes of the file at offset after what write held back.
    bool sendFileRange(int fd, off_t offset, size_t length) {
        file_fd_ = fd;
        file_offset_ = offset;
        int on = 1;
        ::setsockopt(sock_, IPPROTO_TCP, TCP_CORK, &on, sizeof(on));
        const bool sent = flush() && sendFile(length);
        on = 0;
        ::setsockopt(sock_, IPPROTO_TCP, TCP_CORK, &on, sizeof(on));
        file_fd_ = -1;
        return sent;
    }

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
        const NonBlocking nonBlocking(sock_);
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

LoopbackHttpServer::LoopbackHttpServer(const MountTable& mounts) : mounts_(mounts) {
    // Only requests addressed to this very origin are served: a foreign host name that happens
    // to resolve to the loopback address must not read local files. Files are answered here,
    // before the library matches its handlers' patterns, which costs more than the answer.
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Host") != origin_) {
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
}

void LoopbackHttpServer::setOrigin(const std::string& hostAndPort) {
    origin_ = hostAndPort;
}

bool LoopbackHttpServer::process_and_close_socket(socket_t sock) {
    bool served = false;
    {
        ConnectionStream stream(sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                                write_timeout_usec_);
        const CurrentConnection serving(&stream);
        for (size_t left = keep_alive_max_count_;
             left > 0 && stream.waitForRequest(keep_alive_timeout_sec_, svr_sock_); --left) {
            bool closed = false;
            if (!answerPlainRequest(stream, left == 1, &served, &closed)) {
                served = process_request(stream, left == 1, closed, nullptr);
            }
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

bool LoopbackHttpServer::answerPlainRequest(httplib::Stream& strm, bool lastOnConnection,
                                            bool* served, bool* closed) {
    auto& stream = static_cast<ConnectionStream&>(strm);
    SimpleRequest request;
    if (!parseSimpleRequest(stream.buffered(), stream.bufferedSize(), origin_, &request)) {
        return false;
    }
    ResolvedPath found = mounts_.resolve(request.path);
    // Redirects, misses and compressed answers are rare enough to leave to the library, which
    // resolves the path again.
    if (found.kind != ResolvedPath::File ||
        (request.acceptsCompression && isCompressedType(found.contentType) &&
         static_cast<size_t>(found.size) <= kChunkSize)) {
        return false;
    }
    stream.discard(request.length);
    const bool close = lastOnConnection || request.closeConnection;
    size_t length = static_cast<size_t>(found.size);
    // The answer as the library writes it, headers in its order.
    thread_local std::string body;
    const bool inline_body = !request.head && length <= kChunkSize;
    if (inline_body) {
        body.resize(length);
        const ssize_t got = length > 0 ? ::pread(found.file->fd(), &body[0], length, 0) : 0;
        length = static_cast<size_t>(std::max<ssize_t>(0, got));
    }
    std::string head = "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n";
    if (close) {
        head += "Connection: close\r\n";
    }
    head += "Content-Length: ";
    head += std::to_string(length);
    head += "\r\nContent-Type: ";
    head += found.contentType;
    head += "\r\n";
    if (!close) {
        head += "Keep-Alive: timeout=";
        head += std::to_string(keep_alive_timeout_sec_);
        head += ", max=";
        head += std::to_string(keep_alive_max_count_);
        head += "\r\n";
    }
    head += "\r\n";
    bool sent = stream.write(head.data(), head.size()) == static_cast<ssize_t>(head.size());
    if (sent && inline_body && length > 0) {
        sent = stream.write(body.data(), length) == static_cast<ssize_t>(length);
    } else if (sent && !request.head && !inline_body) {
        sent = stream.sendFileRange(found.file->fd(), 0, length);
    }
    *served = sent;
    *closed = close;
    return true;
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
    if (length <= static_cast<qint64>(kChunkSize)) {
        std::string body(static_cast<size_t>(length), '\0');
        const ssize_t got = length > 0 ? ::pread(file->fd(), &body[0], body.size(), first) : 0;
        body.resize(static_cast<size_t>(qMax<ssize_t>(0, got)));
        res.set_content(std::move(body), found.contentType);
        return;
    }
    res.set_content_provider(static_cast<size_t>(length), found.contentType,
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

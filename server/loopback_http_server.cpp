#include "server/loopback_http_server.h"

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

#include <QDebug>
#include <QUrl>

#include "server/socket_writes.h"

namespace {

// A browser's request head is a few hundred bytes, a few kilobytes with large cookies; the
// library bounds each line (8 KB) but neither their number nor the whole.
constexpr size_t kHeadBytes = 64 * 1024;
constexpr size_t kHeaderLines = 100;
// Nothing here has a use for a body, but one is read whole, so that the connection can go on
// after it; a small one is all a page could have reason to send.
constexpr size_t kBodyBytes = 64 * 1024;
// For a whole head from its first byte, and for a whole body after it: a client that sends a
// byte now and then, within the read time-out, may not keep its connection for ever. The
// browser sends each in one piece.
constexpr auto kHeadTime = std::chrono::seconds(5);
constexpr auto kBodyTime = std::chrono::seconds(5);
// How long the last answer's peer may go on sending before the connection is closed on it.
constexpr auto kLingerTime = std::chrono::seconds(1);
// The most the accepting thread waits for a reactor to make room for a connection.
constexpr auto kRoomWait = std::chrono::milliseconds(100);
// Refused connections of one account, however many, get a log line this often at most.
constexpr auto kRefusalLineInterval = std::chrono::minutes(10);
// Accounts whose refusals are noted one by one; those past them share one note. A user with a
// range of subordinate uids can connect as thousands of accounts.
constexpr size_t kNotedAccounts = 1024;
constexpr uid_t kOtherAccounts = static_cast<uid_t>(-1);

// Closes a refused connection at once: reset, so that neither end is left waiting out a close.
void refuseConnection(int sock) {
    const linger reset{1, 0};
    ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    ::close(sock);
}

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

// One accepted connection as the library's request parser and answer writer see it. It reads
// only the one request a reactor has read whole: nothing after that request can be taken for a
// part of it, and no library thread ever waits for a client's bytes. Unlike the library's own
// socket stream it sends an answer's head and a small body in one write (two writes on a
// no-delay socket make two segments and two wake-ups of the browser), waits on the socket only
// when it would block, and looks up the peer's address once per connection rather than once
// per request.
class ConnectionStream final : public httplib::Stream {
  public:
    ConnectionStream(int sock, std::string request, time_t writeSec, time_t writeUsec)
        : sock_(sock),
          write_timeout_ms_(static_cast<int>(writeSec * 1000 + writeUsec / 1000)),
          request_(std::move(request)) {
        addressOf(sock, true, &remote_ip_, &remote_port_);
        addressOf(sock, false, &local_ip_, &local_port_);
        out_.reserve(kCoalesceBytes);
    }

    bool is_readable() const override { return read_ < request_.size(); }
    bool is_writable() const override { return waitFor(POLLOUT, write_timeout_ms_); }

    ssize_t read(char* ptr, size_t size) override {
        const size_t n = std::min(size, request_.size() - read_);
        std::memcpy(ptr, request_.data() + read_, n);
        read_ += n;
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

    // The answer being written is the last on this connection.
    void closeAfterAnswer() { close_after_answer_ = true; }
    bool closesAfterAnswer() const { return close_after_answer_; }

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
    const int write_timeout_ms_;
    std::string remote_ip_;
    std::string local_ip_;
    int remote_port_ = 0;
    int local_port_ = 0;
    const std::string request_;
    size_t read_ = 0;
    bool close_after_answer_ = false;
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

LoopbackHttpServer::LoopbackHttpServer(const MountTable& mounts, PeerLookup peerLookup)
    : mounts_(mounts),
      peer_lookup_(std::move(peerLookup)),
      own_uid_(::geteuid()),
      budget_(ConnectionBudget::capForDescriptorLimit()) {
    // Only requests addressed to this very origin are served: a foreign host name that happens
    // to resolve to the loopback address must not read local files. Files are answered here,
    // before the library matches its handlers' patterns, which costs more than the answer.
    set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Host") != terms_.origin) {
            // An error answer is whole: the library would cut its text to a requested range.
            const_cast<httplib::Request&>(req).ranges.clear();
            res.status = 403;
            res.set_content("Forbidden", "text/plain");
            // What else comes on this connection comes from the same page.
            if (ConnectionStream* stream = ConnectionStream::current()) {
                stream->closeAfterAnswer();
            }
            return HandlerResponse::Handled;
        }
        if (req.method == "GET" || req.method == "HEAD") {
            handleRequest(req, res);
            return HandlerResponse::Handled;
        }
        // There are no handlers: the library's answer for the methods it has handlers for, and
        // its refusal of the others, without its reading (and inflating) a body for no one.
        static const std::set<std::string> kHandledMethods = {"POST", "PUT", "DELETE", "OPTIONS",
                                                              "PATCH"};
        const_cast<httplib::Request&>(req).ranges.clear();
        res.status = kHandledMethods.count(req.method) ? 404 : 400;
        return HandlerResponse::Handled;
    });
    // Called for every answer, the library's refusals of a request line or header included,
    // before its head is written.
    set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        ConnectionStream* stream = ConnectionStream::current();
        if (!stream) {
            return;
        }
        // A refused request gets this answer only: the library may have stopped reading it
        // anywhere, and would take the rest for requests of their own.
        if (res.status == 400) {
            stream->closeAfterAnswer();
        }
        if (stream->closesAfterAnswer()) {
            res.headers.erase("Keep-Alive");
            if (!res.has_header("Connection")) {
                res.set_header("Connection", "close");
            }
        }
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
                                               ms(write_timeout_sec_, write_timeout_usec_),
                                               kHeadTime,
                                               kBodyTime,
                                               kLingerTime};
    const RequestFrame::Limits limits{kHeadBytes, kHeaderLines, kBodyBytes};
    library_ = std::make_unique<httplib::ThreadPool>(libraryThreads);
    for (size_t i = 0; i < reactors; ++i) {
        reactors_.push_back(std::make_unique<ConnectionReactor>(
            mounts_, terms_, timeOuts, limits, budget_,
            [this](int sock, std::string request, std::string after, size_t answered) {
                library_->enqueue([this, sock, request = std::move(request),
                                   after = std::move(after), answered]() mutable {
                    answerThroughLibrary(sock, std::move(request), std::move(after), answered);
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
    budget_.stop();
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

bool LoopbackHttpServer::toReactor(int sock, ConnectionReactor::Adoption kind, std::string unread,
                                   size_t answered) {
    return !reactors_.empty() && reactors_[next_reactor_++ % reactors_.size()]->adopt(
                                     sock, kind, std::move(unread), answered);
}

bool LoopbackHttpServer::process_and_close_socket(socket_t sock) {
    // Here on the accepting thread, before the connection is counted or handed on: a flood of
    // another account's connections costs one look-up each and never takes the place of ours.
    if (!isOwnAccount(sock)) {
        refuseConnection(sock);
        return false;
    }
    budget_.take();
    if (!toReactor(sock, ConnectionReactor::Adoption::Accepted, std::string(), 0)) {
        budget_.release(sock);
        return false;
    }
    // Past the cap the reactor sheds a connection for this one; no more are accepted until it
    // has, so that the connections open stay within the cap however fast they come.
    if (budget_.over()) {
        budget_.waitForRoom(kRoomWait);
    }
    return true;
}

bool LoopbackHttpServer::isOwnAccount(int sock) {
    const SocketPeerUid::Result peer = peer_lookup_ ? peer_lookup_(sock) : peers_.lookUp(sock);
    if (peer.known && peer.uid == own_uid_) {
        return true;
    }
    const bool noted =
        !peer.known || refusals_.size() < kNotedAccounts || refusals_.count(peer.uid) != 0;
    RefusalNote& note =
        !peer.known ? unknown_refusals_ : refusals_[noted ? peer.uid : kOtherAccounts];
    const unsigned long long since = note.since;
    if (!takeLine(&note, std::chrono::steady_clock::now())) {
        return false;
    }
    const QString more =
        since > 0 ? QStringLiteral(", and %1 more since the last line").arg(since) : QString();
    if (!peer.known) {
        qWarning().noquote() << QStringLiteral(
                                    "LocalWebServer: refused a connection whose account is "
                                    "unknown (%1)%2")
                                    .arg(QString::fromStdString(peer.why), more);
    } else {
        qWarning().noquote() << QStringLiteral(
                                    "LocalWebServer: refused a connection of another account "
                                    "(uid %1)%2")
                                    .arg(peer.uid)
                                    .arg(noted ? more : QStringLiteral(", one of many accounts"));
    }
    return false;
}

bool LoopbackHttpServer::takeLine(RefusalNote* note, std::chrono::steady_clock::time_point now) {
    if (note->logged && now - note->lastLine < kRefusalLineInterval) {
        ++note->since;
        return false;
    }
    note->logged = true;
    note->lastLine = now;
    note->since = 0;
    return true;
}

void LoopbackHttpServer::answerThroughLibrary(int sock, std::string request, std::string after,
                                              size_t answered) {
    {
        std::lock_guard<std::mutex> lock(library_socks_mutex_);
        if (closing_) {
            budget_.release(sock);
            return;
        }
        library_socks_.insert(sock);
    }
    bool open = false;
    bool written = false;
    {
        ConnectionStream stream(sock, std::move(request), write_timeout_sec_, write_timeout_usec_);
        const CurrentConnection serving(&stream);
        bool closed = false;
        const bool last = answered + 1 >= keep_alive_max_count_;
        const bool served = process_request(stream, last, closed, nullptr);
        written = stream.flush() && served;
        open = written && !closed && !last && !stream.closesAfterAnswer();
    }
    {
        std::lock_guard<std::mutex> lock(library_socks_mutex_);
        library_socks_.erase(sock);
    }
    // Back to a reactor for the next request, which is most likely a plain one again. What the
    // library left unread of its request (a body it had no use for) is dropped with it.
    if (open &&
        toReactor(sock, ConnectionReactor::Adoption::Returned, std::move(after), answered + 1)) {
        return;
    }
    // The last answer has gone out: the connection is closed once the peer stops sending.
    if (written &&
        toReactor(sock, ConnectionReactor::Adoption::Finished, std::string(), answered + 1)) {
        return;
    }
    budget_.release(sock);
}

void LoopbackHttpServer::handleRequest(const httplib::Request& req, httplib::Response& res) const {
    // The library would cut the body to the requested ranges a second time after us; the
    // request object is its own, non-const, and only borrowed here.
    const httplib::Ranges ranges = req.ranges;
    const_cast<httplib::Request&>(req).ranges.clear();

    const ResolvedPath found = mounts_.resolve(req.path);
    if (found.kind == ResolvedPath::Folder) {
        // Relative links of a folder's index page need the trailing slash. The path as it came
        // may begin with "//", which would make the Location name a host.
        const QByteArray location =
            QUrl::toPercentEncoding(QString::fromStdString(tidyPath(req.path + '/')), "/");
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
    if (found.record) {
        for (const auto& header : kRecordHeaders) {
            res.set_header(header[0], header[1]);
        }
    }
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

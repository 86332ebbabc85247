/*
 * Runs an epoll loop on one thread that moves each connection between reading, answering and
 * waiting. Other threads only queue sockets under a mutex and write to an eventfd; the loop then
 * takes them over, so the connection map is touched by the loop's thread alone and needs no lock.
 * Readable input is collected in a fixed buffer and answered request by request; an answer that
 * blocks is resumed when the socket can be written again. A request that cannot be answered here
 * leaves the loop together with its socket. Methods that may close or hand off a connection
 * destroy its object, so callers must not use it afterwards.
 */
#include "web/connection_reactor.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <QDebug>

#include "web/socket_writes.h"

namespace {

using Clock = std::chrono::steady_clock;

// Time-outs are checked this often; they need no finer grain.
constexpr int kSweepMs = 100;
// Further ready sockets are reported by the next wait.
constexpr int kEventsPerWait = 64;

// Changes only O_NONBLOCK and keeps the other flags; succeeds without a second call if the mode is
// already right.
bool setBlocking(int sock, bool blocking) {
    const int flags = ::fcntl(sock, F_GETFL);
    if (flags < 0) {
        return false;
    }
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return wanted == flags || ::fcntl(sock, F_SETFL, wanted) == 0;
}

// While on, the kernel holds back partial segments. The result is ignored because this affects
// only how data is packed, not what is sent.
void setCork(int sock, bool on) {
    const int value = on ? 1 : 0;
    ::setsockopt(sock, IPPROTO_TCP, TCP_CORK, &value, sizeof(value));
}

}  // namespace

// State of one socket. The unanswered input is in[inBegin, inEnd), with inBegin <= inEnd <= 4096.
// epoll keeps a raw pointer to this object, so it must stay at one address: the map holds it by
// unique_ptr, and rehashing does not move it.
struct ConnectionReactor::Connection {
    int sock = -1;
    char in[4096];
    size_t inBegin = 0;
    size_t inEnd = 0;
    bool peerDone = false;  // the peer sends no more
    PlainAnswer answer;
    bool answering = false;  // answer is (partly) unsent
    size_t sent = 0;         // of answer.bytes
    off_t fileOffset = 0;
    bool corked = false;
    // Includes requests answered before the socket was adopted, so the keep-alive limit holds
    // across hand-offs.
    size_t answered = 0;
    // The event mask last registered with epoll; watch compares against it to save system calls.
    uint32_t watching = 0;
    // One time limit for all states: idle, read or write time, depending on what was set last.
    Clock::time_point deadline;
};

// mounts and terms are kept by reference and must outlive the reactor.
ConnectionReactor::ConnectionReactor(const MountTable& mounts, const AnswerTerms& terms,
                                     TimeOuts timeOuts, HandOff handOff)
    : mounts_(mounts), terms_(terms), timeOuts_(timeOuts), handOff_(std::move(handOff)) {}

ConnectionReactor::~ConnectionReactor() {
    // The thread uses both descriptors, so it must have ended before they are closed.
    stop();
    if (wake_ >= 0) {
        ::close(wake_);
    }
    if (epoll_ >= 0) {
        ::close(epoll_);
    }
}

bool ConnectionReactor::start() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // On failure the descriptors opened so far stay in their members, and the destructor closes
    // them.
    if (epoll_ < 0 || wake_ < 0) {
        return false;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;  // the wake-up
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event) != 0) {
        return false;
    }
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
        qWarning() << "LocalWebServer: cannot start a connection thread:" << e.what();
        return false;
    }
    return true;
}

bool ConnectionReactor::adopt(int sock, std::string unread, size_t answered) {
    {
        std::lock_guard<std::mutex> lock(adoptions_mutex_);
        // stop sets the flag under this same lock, so a socket is queued only if stopping had not
        // begun.
        if (stopping_ || !thread_.joinable()) {
            return false;
        }
        adoptions_.push_back({sock, std::move(unread), answered});
    }
    // Several writes may merge into one wake-up; none is lost, because takeAdoptions empties the
    // whole queue.
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof(one));
    return true;
}

void ConnectionReactor::stop() {
    {
        std::lock_guard<std::mutex> lock(adoptions_mutex_);
        stopping_ = true;
    }
    if (thread_.joinable()) {
        // Ends a running epoll_wait at once. The join means that stop must not be called from
        // handOff_, which runs on the reactor's own thread.
        const uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof(one));
        thread_.join();
    }
}

void ConnectionReactor::run() {
    epoll_event events[kEventsPerWait];
    auto nextSweep = Clock::now() + std::chrono::milliseconds(kSweepMs);
    while (!stopping_) {
        // The time-out lets the sweep below run even when no socket has events.
        const int n = ::epoll_wait(epoll_, events, kEventsPerWait, kSweepMs);
        // After an interrupted wait n is -1, so the event loop below is skipped and only the sweep
        // may run.
        if (n < 0 && errno != EINTR) {
            qWarning() << "LocalWebServer: waiting for connections failed:" << std::strerror(errno);
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (events[i].data.ptr == nullptr) {
                uint64_t count = 0;
                (void)!::read(wake_, &count, sizeof(count));
                takeAdoptions();
            } else {
                serve(*static_cast<Connection*>(events[i].data.ptr), events[i].events);
            }
        }
        // Must come after the whole batch: expire destroys connections, and events not yet handled
        // would still point to them.
        if (Clock::now() >= nextSweep) {
            expire();
            nextSweep = Clock::now() + std::chrono::milliseconds(kSweepMs);
        }
    }
    std::vector<Adoption> left;
    {
        std::lock_guard<std::mutex> lock(adoptions_mutex_);
        left.swap(adoptions_);
    }
    // These never became connections, so only their sockets need closing.
    for (const Adoption& adoption : left) {
        ::shutdown(adoption.sock, SHUT_RDWR);
        ::close(adoption.sock);
    }
    // close erases the entry, which is what ends this loop.
    while (!connections_.empty()) {
        close(*connections_.begin()->second);
    }
}

void ConnectionReactor::takeAdoptions() {
    std::vector<Adoption> adoptions;
    {
        std::lock_guard<std::mutex> lock(adoptions_mutex_);
        // Swapped out so the lock is not held while answering: answerInput may call handOff_, and
        // a callback that calls adopt would need the same mutex.
        adoptions.swap(adoptions_);
    }
    for (Adoption& adoption : adoptions) {
        auto connection = std::make_unique<Connection>();
        Connection& c = *connection;
        c.sock = adoption.sock;
        c.answered = adoption.answered;
        const size_t unread = std::min(adoption.unread.size(), sizeof(c.in));
        std::memcpy(c.in, adoption.unread.data(), unread);
        c.inEnd = unread;
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.ptr = &c;
        // Programs started later must not hold the connection open.
        if (!setBlocking(c.sock, false) || ::fcntl(c.sock, F_SETFD, FD_CLOEXEC) != 0 ||
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.sock, &event) != 0) {
            ::shutdown(c.sock, SHUT_RDWR);
            ::close(c.sock);
            // Not in the map yet, so close(c) does not apply; the unique_ptr frees the object.
            continue;
        }
        c.watching = event.events;
        // Part of a request read already gets the time to read the rest.
        c.deadline = Clock::now() + (c.inEnd > 0 ? timeOuts_.read : timeOuts_.idle);
        connections_.emplace(c.sock, std::move(connection));
        // What the library left unanswered may be a whole request already.
        if (c.inEnd > 0) {
            answerInput(c);
        }
    }
}

void ConnectionReactor::serve(Connection& c, uint32_t events) {
    if (events & EPOLLERR) {
        close(c);
        return;
    }
    // An unfinished answer goes first. While it is blocked no input is read, so a peer that does
    // not take its answers cannot pile up more requests. Once it is sent, control falls through to
    // the input already buffered.
    if (c.answering) {
        const Sent sent = sendAnswer(c);
        if (sent == Sent::Failed) {
            close(c);
            return;
        }
        if (sent == Sent::Blocked) {
            return;
        }
        if (c.answer.close) {
            close(c);
            return;
        }
    }
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) && !readInput(c)) {
        close(c);
        return;
    }
    answerInput(c);
}

bool ConnectionReactor::readInput(Connection& c) {
    // Moves the unanswered rest to the front to make room: with inBegin 300 and inEnd 420, 120
    // bytes move and 3976 become free.
    if (c.inBegin > 0) {
        std::memmove(c.in, c.in + c.inBegin, c.inEnd - c.inBegin);
        c.inEnd -= c.inBegin;
        c.inBegin = 0;
    }
    // The size check also keeps recv from being called with length 0, whose result 0 would look
    // like the peer's end. Data left in the socket is reported again, as epoll is level-triggered
    // here.
    while (c.inEnd < sizeof(c.in) && !c.peerDone) {
        const ssize_t n = ::recv(c.sock, c.in + c.inEnd, sizeof(c.in) - c.inEnd, MSG_DONTWAIT);
        if (n > 0) {
            c.inEnd += static_cast<size_t>(n);
            c.deadline = Clock::now() + timeOuts_.read;
            continue;
        }
        if (n == 0) {
            c.peerDone = true;
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        }
        return false;
    }
    // A peer that is done sending may still wait for the answers to what it sent.
    return !(c.peerDone && c.inEnd == 0);
}

bool ConnectionReactor::answerInput(Connection& c) {
    // One read may bring several requests; they are answered in order until one blocks, is
    // incomplete or ends the connection.
    while (!c.answering) {
        const char* begin = c.in + c.inBegin;
        const size_t size = c.inEnd - c.inBegin;
        if (size == 0) {
            c.inBegin = c.inEnd = 0;
            if (c.peerDone) {
                close(c);
                return false;
            }
            c.deadline = Clock::now() + timeOuts_.idle;
            watch(c, EPOLLIN | EPOLLRDHUP);
            return true;
        }
        // With a limit of 100 and 99 answered, 99 + 1 >= 100 marks this request as the last.
        const bool last = c.answered + 1 >= terms_.keepAliveRequests;
        if (!preparePlainAnswer(begin, size, mounts_, terms_, last, &c.answer)) {
            // Refusal means either an incomplete request or one not meant for this path; the blank
            // line that ends the head tells them apart. Waiting helps only if more can arrive and
            // fit: 4096 bytes from inBegin 0 without a blank line are handed off, but with inBegin
            // 300 the next read frees 300 bytes.
            const bool whole = ::memmem(begin, size, "\r\n\r\n", 4) != nullptr;
            if (!whole && !c.peerDone && (c.inBegin > 0 || c.inEnd < sizeof(c.in))) {
                // Wait for the rest of the request.
                watch(c, EPOLLIN | EPOLLRDHUP);
                return true;
            }
            handOff(c);
            return false;
        }
        // Consumed before sending, so a blocked answer resumes from sent and fileOffset and the
        // request is not parsed again.
        c.inBegin += c.answer.requestLength;
        ++c.answered;
        c.answering = true;
        c.sent = 0;
        c.fileOffset = 0;
        const Sent sent = sendAnswer(c);
        if (sent == Sent::Failed) {
            close(c);
            return false;
        }
        if (sent == Sent::Blocked) {
            watch(c, EPOLLOUT);
            return true;
        }
        if (c.answer.close) {
            close(c);
            return false;
        }
    }
    return true;
}

// Can be called repeatedly for one answer: sent and fileOffset keep the position between calls.
// The file part starts only after all of bytes is out.
ConnectionReactor::Sent ConnectionReactor::sendAnswer(Connection& c) {
    const std::string& bytes = c.answer.bytes;
    const bool withFile = c.answer.file && c.answer.fileLength > 0;
    if (withFile && !c.corked) {
        // The head and the file's data in full segments, as one stream.
        setCork(c.sock, true);
        c.corked = true;
    }
    bool progress = false;
    const auto stopForNow = [] { return false; };
    WriteOutcome outcome = writeWhileLeft(
        [&] { return bytes.size() - c.sent; },
        [&] {
            const ssize_t n = ::send(c.sock, bytes.data() + c.sent, bytes.size() - c.sent,
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                c.sent += static_cast<size_t>(n);
                progress = true;
            }
            return n;
        },
        stopForNow);
    if (outcome == WriteOutcome::All && withFile) {
        outcome =
            writeWhileLeft([&] { return c.answer.fileLength - static_cast<size_t>(c.fileOffset); },
                           [&] {
                               // sendfile advances fileOffset itself and leaves the descriptor's
                               // own position alone.
                               const ssize_t n = ::sendfile(
                                   c.sock, c.answer.file->fd(), &c.fileOffset,
                                   c.answer.fileLength - static_cast<size_t>(c.fileOffset));
                               progress = progress || n > 0;
                               return n;
                           },
                           stopForNow);
    }
    if (outcome == WriteOutcome::Failed) {
        return Sent::Failed;
    }
    if (outcome == WriteOutcome::WouldBlock) {
        // Only bytes actually taken extend the time; a peer that takes nothing runs into the old
        // deadline.
        if (progress) {
            c.deadline = Clock::now() + timeOuts_.write;
        }
        return Sent::Blocked;
    }
    if (c.corked) {
        // Releases the last partial segment, which the cork may still hold back.
        setCork(c.sock, false);
        c.corked = false;
    }
    c.answering = false;
    c.answer.file.reset();
    return Sent::All;
}

void ConnectionReactor::watch(Connection& c, uint32_t events) {
    if (c.watching == events) {
        return;
    }
    // Needed when the first write blocks without progress: the deadline would otherwise still be
    // the one for reading.
    if (events == EPOLLOUT) {
        c.deadline = Clock::now() + timeOuts_.write;
    }
    epoll_event event{};
    event.events = events;
    event.data.ptr = &c;
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.sock, &event) == 0) {
        c.watching = events;
    }
}

void ConnectionReactor::close(Connection& c) {
    // Copied because erase destroys c, and with it c.sock.
    const int sock = c.sock;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, sock, nullptr);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    connections_.erase(sock);  // c is gone from here on
}

void ConnectionReactor::handOff(Connection& c) {
    const int sock = c.sock;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, sock, nullptr);
    // Input and count are copied out before erase frees c. From the call to handOff_ on, the
    // socket belongs to the receiver; if it cannot be made blocking, it is closed here instead.
    std::string unread(c.in + c.inBegin, c.inEnd - c.inBegin);
    const size_t answered = c.answered;
    connections_.erase(sock);
    if (!setBlocking(sock, true)) {
        ::close(sock);
        return;
    }
    handOff_(sock, std::move(unread), answered);
}

void ConnectionReactor::expire() {
    const auto now = Clock::now();
    for (auto it = connections_.begin(); it != connections_.end();) {
        Connection& c = *it->second;
        // Advanced first, since close erases the current entry and would invalidate its iterator;
        // the others stay valid.
        ++it;
        if (now >= c.deadline) {
            close(c);
        }
    }
}

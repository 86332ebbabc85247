#include "server/connection_reactor.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <QDebug>

#include "server/connection_budget.h"
#include "server/socket_writes.h"

namespace {

using Clock = std::chrono::steady_clock;

// Time-outs are checked this often; they need no finer grain.
constexpr int kSweepMs = 100;
constexpr int kEventsPerWait = 64;
// What a connection reads into at first; a request larger than this (a long head, a body)
// grows it up to its bounds, and it shrinks back once the connection is idle.
constexpr size_t kInputBytes = 4096;

bool setBlocking(int sock, bool blocking) {
    const int flags = ::fcntl(sock, F_GETFL);
    if (flags < 0) {
        return false;
    }
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return wanted == flags || ::fcntl(sock, F_SETFL, wanted) == 0;
}

void setCork(int sock, bool on) {
    const int value = on ? 1 : 0;
    ::setsockopt(sock, IPPROTO_TCP, TCP_CORK, &value, sizeof(value));
}

}  // namespace

struct ConnectionReactor::Connection {
    explicit Connection(const RequestFrame::Limits& limits) : frame(limits), in(kInputBytes) {}

    int sock = -1;
    RequestFrame frame;    // of the request at inBegin
    std::vector<char> in;  // the request being read from inBegin, and what came after it
    size_t inBegin = 0;
    size_t inEnd = 0;
    bool peerDone = false;  // the peer sends no more
    PlainAnswer answer;
    bool answering = false;  // answer is (partly) unsent
    size_t sent = 0;         // of answer.bytes
    off_t fileOffset = 0;
    bool corked = false;
    size_t answered = 0;
    uint32_t watching = 0;
    bool gone = false;      // closed or handed off; the object waits for the events read with it
    bool draining = false;  // after the last answer
    bool begun = false;     // bytes of the next request have come
    bool inBody = false;
    Clock::time_point deadline;
    Clock::time_point stageDeadline;  // for the whole head, then the whole body
    Clock::time_point lastInput;
    Clock::time_point waitingSince;  // for this request, since the last answer went out (idle)
};

ConnectionReactor::ConnectionReactor(const MountTable& mounts, const AnswerTerms& terms,
                                     TimeOuts timeOuts, RequestFrame::Limits limits,
                                     ConnectionBudget& budget, HandOff handOff)
    : mounts_(mounts),
      terms_(terms),
      timeOuts_(timeOuts),
      limits_(limits),
      budget_(budget),
      handOff_(std::move(handOff)) {}

ConnectionReactor::~ConnectionReactor() {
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

bool ConnectionReactor::adopt(int sock, Adoption kind, std::string unread, size_t answered) {
    {
        std::lock_guard<std::mutex> lock(adoptions_mutex_);
        if (stopping_ || !thread_.joinable()) {
            return false;
        }
        adoptions_.push_back({sock, kind, std::move(unread), answered});
    }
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
        const uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof(one));
        thread_.join();
    }
}

void ConnectionReactor::run() {
    // A name of its own, so that the program's threads can be told apart (in top, in a profile).
    ::pthread_setname_np(::pthread_self(), "LocalWebReactor");
    epoll_event events[kEventsPerWait];
    auto nextSweep = Clock::now() + std::chrono::milliseconds(kSweepMs);
    while (!stopping_) {
        // Without a connection there is no time-out to check: sleep until one is handed over
        // (or the server stops), so an idle program is not woken ten times a second per reactor.
        const int n =
            ::epoll_wait(epoll_, events, kEventsPerWait, connections_.empty() ? -1 : kSweepMs);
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
        retired_.clear();
        if (Clock::now() >= nextSweep) {
            expire();
            nextSweep = Clock::now() + std::chrono::milliseconds(kSweepMs);
        }
    }
    std::vector<Pending> left;
    {
        std::lock_guard<std::mutex> lock(adoptions_mutex_);
        left.swap(adoptions_);
    }
    for (const Pending& adoption : left) {
        budget_.release(adoption.sock);
    }
    while (!connections_.empty()) {
        close(*connections_.begin()->second);
    }
    retired_.clear();
}

void ConnectionReactor::takeAdoptions() {
    std::vector<Pending> adoptions;
    {
        std::lock_guard<std::mutex> lock(adoptions_mutex_);
        adoptions.swap(adoptions_);
    }
    for (Pending& adoption : adoptions) {
        auto connection = std::make_unique<Connection>(limits_);
        Connection& c = *connection;
        c.sock = adoption.sock;
        c.answered = adoption.answered;
        // What the library left is what came after its request, all of it: a byte lost here
        // would shift every later request.
        if (adoption.unread.size() > c.in.size()) {
            c.in.resize(adoption.unread.size());
        }
        std::memcpy(c.in.data(), adoption.unread.data(), adoption.unread.size());
        c.inEnd = adoption.unread.size();
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.ptr = &c;
        // Programs started later must not hold the connection open.
        if (!setBlocking(c.sock, false) || ::fcntl(c.sock, F_SETFD, FD_CLOEXEC) != 0 ||
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.sock, &event) != 0) {
            budget_.release(c.sock);
            continue;
        }
        c.watching = event.events;
        connections_.emplace(c.sock, std::move(connection));
        if (adoption.kind == Adoption::Finished) {
            finish(c);
            continue;
        }
        beginRequest(c);
        // One connection closed for each accepted past the cap: others accepted meanwhile are
        // counted already, and the reactors taking them make room for them.
        if (adoption.kind == Adoption::Accepted && budget_.over() && !shedFor(c)) {
            close(c);
            continue;
        }
        // What the library left unanswered may be a whole request already.
        if (c.inEnd > 0) {
            answerInput(c);
        } else {
            waitForInput(c);
        }
    }
}

bool ConnectionReactor::shedFor(const Connection& newcomer) {
    Connection* oldest = nullptr;
    for (const auto& entry : connections_) {
        Connection& c = *entry.second;
        if (&c != &newcomer && !c.answering && (!oldest || c.waitingSince < oldest->waitingSince)) {
            oldest = &c;
        }
    }
    if (!oldest) {
        return false;
    }
    close(*oldest);
    return true;
}

void ConnectionReactor::serve(Connection& c, uint32_t events) {
    if (c.gone) {
        return;  // shed while its event waited
    }
    if (events & EPOLLERR) {
        close(c);
        return;
    }
    if (c.draining) {
        if (!drain(c)) {
            close(c);
        }
        return;
    }
    if (c.answering) {
        const Sent sent = sendAnswer(c);
        if (sent == Sent::Failed) {
            close(c);
            return;
        }
        if (sent == Sent::Blocked || !answerSent(c)) {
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
    if (c.inBegin > 0) {
        std::memmove(c.in.data(), c.in.data() + c.inBegin, c.inEnd - c.inBegin);
        c.inEnd -= c.inBegin;
        c.inBegin = 0;
    }
    const size_t most = limits_.headBytes + limits_.bodyBytes;
    while (!c.peerDone) {
        if (c.inEnd == c.in.size()) {
            // Room for the rest of a request within its bounds; a request read whole waits
            // for its answer before more is read.
            const RequestFrame::State state = c.frame.state();
            if (c.in.size() >= most ||
                (state != RequestFrame::State::Head && state != RequestFrame::State::Body)) {
                break;
            }
            c.in.resize(std::min(most, c.in.size() * 2));
        }
        const ssize_t n =
            ::recv(c.sock, c.in.data() + c.inEnd, c.in.size() - c.inEnd, MSG_DONTWAIT);
        if (n > 0) {
            c.inEnd += static_cast<size_t>(n);
            const auto now = Clock::now();
            if (!c.begun) {
                c.begun = true;
                c.stageDeadline = now + timeOuts_.head;
            }
            c.lastInput = now;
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
    while (!c.answering) {
        const char* begin = c.in.data() + c.inBegin;
        const size_t size = c.inEnd - c.inBegin;
        if (size == 0) {
            c.inBegin = c.inEnd = 0;
            if (c.peerDone) {
                close(c);
                return false;
            }
            if (c.in.size() > kInputBytes) {
                std::vector<char>(kInputBytes).swap(c.in);  // the memory of a large request
            }
            waitForInput(c);
            return true;
        }
        const RequestFrame::State state = c.frame.advance(begin, size);
        if (state == RequestFrame::State::Head || state == RequestFrame::State::Body) {
            if (c.peerDone) {
                close(c);  // the rest will not come
                return false;
            }
            if (state == RequestFrame::State::Body && !c.inBody) {
                c.inBody = true;
                c.stageDeadline = Clock::now() + timeOuts_.body;
            }
            waitForInput(c);
            return true;
        }
        if (state == RequestFrame::State::Refused) {
            prepareRefusal(c.frame.refusal(), &c.answer);
            c.inBegin = c.inEnd;
        } else {
            const size_t length = c.frame.length();
            const bool last = c.answered + 1 >= terms_.keepAliveRequests;
            // A plain request has no body; every other one is the library's.
            if (length != c.frame.headLength() ||
                !preparePlainAnswer(begin, length, mounts_, terms_, last, &c.answer)) {
                handOff(c, length);
                return false;
            }
            c.inBegin += length;
        }
        c.frame.reset();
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
        if (!answerSent(c)) {
            return false;
        }
    }
    return true;
}

bool ConnectionReactor::answerSent(Connection& c) {
    if (c.answer.close) {
        finish(c);
        return false;
    }
    beginRequest(c);
    return true;
}

void ConnectionReactor::beginRequest(Connection& c) {
    const auto now = Clock::now();
    c.waitingSince = now;
    c.lastInput = now;
    c.inBody = false;
    // Bytes read after the last request are the next one's first.
    c.begun = c.inEnd > c.inBegin;
    c.stageDeadline = now + timeOuts_.head;
}

void ConnectionReactor::waitForInput(Connection& c) {
    c.deadline = c.begun ? std::min(c.lastInput + timeOuts_.read, c.stageDeadline)
                         : c.waitingSince + timeOuts_.idle;
    watch(c, EPOLLIN | EPOLLRDHUP);
}

void ConnectionReactor::finish(Connection& c) {
    if (c.peerDone) {
        close(c);
        return;
    }
    ::shutdown(c.sock, SHUT_WR);
    c.draining = true;
    c.answering = false;
    c.answer = PlainAnswer();
    c.inBegin = c.inEnd = 0;
    std::vector<char>().swap(c.in);
    // The first to go when connections must be shed.
    c.waitingSince = Clock::time_point();
    c.deadline = Clock::now() + timeOuts_.linger;
    watch(c, EPOLLIN | EPOLLRDHUP);
}

bool ConnectionReactor::drain(Connection& c) {
    char discard[4096];
    for (;;) {
        const ssize_t n = ::recv(c.sock, discard, sizeof(discard), MSG_DONTWAIT);
        if (n > 0) {
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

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
        if (progress) {
            c.deadline = Clock::now() + timeOuts_.write;
        }
        return Sent::Blocked;
    }
    if (c.corked) {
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
    const int sock = c.sock;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, sock, nullptr);
    budget_.release(sock);
    retire(c);
}

void ConnectionReactor::retire(Connection& c) {
    // Other connections are closed while the events of one wait are being served (shed for a
    // newcomer): an event read for one of them must still find its object.
    c.gone = true;
    const auto it = connections_.find(c.sock);
    retired_.push_back(std::move(it->second));
    connections_.erase(it);
}

void ConnectionReactor::handOff(Connection& c, size_t length) {
    const int sock = c.sock;
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, sock, nullptr);
    const char* begin = c.in.data() + c.inBegin;
    std::string request(begin, length);
    std::string after(begin + length, c.inEnd - c.inBegin - length);
    const size_t answered = c.answered;
    retire(c);
    if (!setBlocking(sock, true)) {
        budget_.release(sock);
        return;
    }
    handOff_(sock, std::move(request), std::move(after), answered);
}

void ConnectionReactor::expire() {
    const auto now = Clock::now();
    for (auto it = connections_.begin(); it != connections_.end();) {
        Connection& c = *it->second;
        ++it;
        if (now >= c.deadline) {
            close(c);
        }
    }
}

#include "kits/platform/socket_peer_uid.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The states in which the other end of a connection we hold may still be a socket of its
// program. A closed end lingering in TIME_WAIT belongs to no one (the kernel reports uid 0 for
// it), and a listening socket or a half-open one is no end of a connection. An end its program
// has closed while the connection winds down is no one's either: it has no inode any more.
constexpr uint32_t kConnectedStates = (1u << TCP_ESTABLISHED) | (1u << TCP_FIN_WAIT1) |
                                      (1u << TCP_FIN_WAIT2) | (1u << TCP_CLOSE_WAIT) |
                                      (1u << TCP_LAST_ACK) | (1u << TCP_CLOSING);

// The kernel answers a look-up before the request's send returns; this only bounds a wait that
// should never happen.
constexpr int kAnswerWaitMs = 200;

std::string errnoText(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

bool isConnectedState(unsigned state) {
    return state < 32 && (kConnectedStates & (1u << state)) != 0;
}

}  // namespace

// The two ends of a connection as this side sees them.
struct SocketPeerUid::Ends {
    sockaddr_in local{};
    sockaddr_in remote{};
};

namespace {

bool endsOf(int sock, sockaddr_in* local, sockaddr_in* remote, std::string* why) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *why = errnoText("the connection's own address is unknown", errno);
        return false;
    }
    if (address.ss_family != AF_INET) {
        *why = "not an IPv4 connection";
        return false;
    }
    std::memcpy(local, &address, sizeof(*local));
    length = sizeof(address);
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *why = errnoText("the connection's other end is unknown", errno);
        return false;
    }
    if (address.ss_family != AF_INET) {
        *why = "not an IPv4 connection";
        return false;
    }
    std::memcpy(remote, &address, sizeof(*remote));
    return true;
}

}  // namespace

SocketPeerUid::SocketPeerUid() {
    openNetlink();
}

int SocketPeerUid::openNetlink() {
    netlink_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink_ < 0) {
        return errno;
    }
    timeval wait{0, kAnswerWaitMs * 1000};
    ::setsockopt(netlink_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    return 0;
}

SocketPeerUid::~SocketPeerUid() {
    if (netlink_ >= 0) {
        ::close(netlink_);
    }
}

SocketPeerUid::Result SocketPeerUid::lookUp(int sock) {
    Ends ends;
    Result result;
    if (!endsOf(sock, &ends.local, &ends.remote, &result.why)) {
        return result;
    }
    int error = 0;
    result = askKernel(ends, &error);
    // Once the interface has answered, a socket it does not find is gone: the table has nothing
    // more to say, and an end closed at once must not cost a scan of every socket.
    if (result.known || error == 0 || (diag_answers_ && error == ENOENT)) {
        return result;
    }
    Result scanned = byProcTable(ends.local, ends.remote);
    if (!scanned.known) {
        scanned.why = result.why + "; " + scanned.why;
    }
    return scanned;
}

SocketPeerUid::Result SocketPeerUid::bySocketDiag(int sock) {
    Ends ends;
    Result result;
    if (!endsOf(sock, &ends.local, &ends.remote, &result.why)) {
        return result;
    }
    int error = 0;
    return askKernel(ends, &error);
}

SocketPeerUid::Result SocketPeerUid::byProcTable(int sock) {
    Ends ends;
    Result result;
    if (!endsOf(sock, &ends.local, &ends.remote, &result.why)) {
        return result;
    }
    return byProcTable(ends.local, ends.remote);
}

SocketPeerUid::Result SocketPeerUid::askKernel(const Ends& ends, int* error) {
    Result result;
    *error = 0;
    if (netlink_ < 0) {
        *error = openNetlink();
        if (*error != 0) {
            result.why = errnoText("no socket-diagnostics socket", *error);
            return result;
        }
    }

    // The other end's socket: its own address is our remote one, and the other way round.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof(message);
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = ++sequence_;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = kConnectedStates;
    message.request.id.idiag_sport = ends.remote.sin_port;
    message.request.id.idiag_dport = ends.local.sin_port;
    message.request.id.idiag_src[0] = ends.remote.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = ends.local.sin_addr.s_addr;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
        sent = ::sendto(netlink_, &message, sizeof(message), 0,
                        reinterpret_cast<const sockaddr*>(&kernel), sizeof(kernel));
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof(message))) {
        *error = sent < 0 ? errno : EIO;
        result.why = errnoText("the socket-diagnostics request was not sent", *error);
        return result;
    }

    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(netlink_, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            result.why = errnoText("no answer to the socket-diagnostics request", *error);
            return result;
        }
        const size_t size = static_cast<size_t>(n);
        size_t next = 0;
        for (size_t at = 0; at + sizeof(nlmsghdr) <= size; at = next) {
            const auto* header = reinterpret_cast<const nlmsghdr*>(buffer + at);
            if (header->nlmsg_len < sizeof(nlmsghdr) || header->nlmsg_len > size - at) {
                break;
            }
            next = at + NLMSG_ALIGN(header->nlmsg_len);
            if (header->nlmsg_seq != sequence_) {
                continue;  // the late answer to an earlier request
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                const bool whole = header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr));
                *error = whole && failure->error < 0 ? -failure->error : EIO;
                result.why = *error == ENOENT
                                 ? std::string("no socket of this computer is the other end")
                                 : errnoText("the socket-diagnostics request failed", *error);
                return result;
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                continue;
            }
            diag_answers_ = true;
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            // Only the very socket asked for: the kernel's look-up falls back to a listening
            // socket on the address when the end itself is gone.
            if (found->idiag_family != AF_INET || !isConnectedState(found->idiag_state) ||
                found->idiag_inode == 0 || found->id.idiag_sport != ends.remote.sin_port ||
                found->id.idiag_dport != ends.local.sin_port ||
                found->id.idiag_src[0] != ends.remote.sin_addr.s_addr ||
                found->id.idiag_dst[0] != ends.local.sin_addr.s_addr) {
                *error = ENOENT;
                result.why = "the other end has closed";
                return result;
            }
            result.known = true;
            result.uid = static_cast<uid_t>(found->idiag_uid);
            return result;
        }
    }
}

SocketPeerUid::Result SocketPeerUid::byProcTable(const sockaddr_in& local,
                                                 const sockaddr_in& remote) {
    Result result;
    const int fd = ::open("/proc/net/tcp", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.why = errnoText("/proc/net/tcp cannot be read", errno);
        return result;
    }
    // The table prints each address as the 32-bit value in memory and the port in host order,
    // both in hexadecimal: the other end's line has our remote end first.
    char wanted[64];
    std::snprintf(wanted, sizeof(wanted), "%08X:%04X %08X:%04X", remote.sin_addr.s_addr,
                  unsigned(ntohs(remote.sin_port)), local.sin_addr.s_addr,
                  unsigned(ntohs(local.sin_port)));
    const size_t wantedLength = std::strlen(wanted);
    std::string line;
    char chunk[16384];
    bool found = false;
    bool closed = false;
    const auto take = [&](const std::string& text) {
        // "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt   uid ..."
        const size_t colon = text.find(": ");
        if (colon == std::string::npos ||
            text.compare(colon + 2, wantedLength, wanted, wantedLength) != 0) {
            return;
        }
        unsigned state = 0;
        unsigned uid = 0;
        unsigned long inode = 0;
        if (std::sscanf(text.c_str() + colon + 2 + wantedLength,
                        " %X %*X:%*X %*X:%*X %*X %u %*d %lu", &state, &uid, &inode) != 3) {
            return;
        }
        if (!isConnectedState(state) || inode == 0) {
            closed = true;
            return;
        }
        found = true;
        result.uid = static_cast<uid_t>(uid);
    };
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t i = 0; i < n && !found; ++i) {
            if (chunk[i] == '\n') {
                take(line);
                line.clear();
            } else {
                line.push_back(chunk[i]);
            }
        }
        if (found) {
            break;
        }
    }
    ::close(fd);
    result.known = found;
    if (!found) {
        result.why = closed ? "the other end has closed" : "the other end is not in /proc/net/tcp";
    }
    return result;
}

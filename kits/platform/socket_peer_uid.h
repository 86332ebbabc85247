#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

// The account of the program at the other end of a TCP connection within this computer. A TCP
// socket carries no peer credentials, but the kernel's socket table names the owner of every
// socket, the other end's too: it is asked for the socket whose own address is the connection's
// remote one and whose remote address is ours, by the socket-diagnostics netlink interface (one
// exact look-up, no privileges needed) or, where that interface is missing, by reading
// /proc/net/tcp (a scan of every socket of the system).
//
// An object keeps its netlink socket between look-ups; use it on one thread at a time.
class SocketPeerUid {
  public:
    struct Result {
        bool known = false;
        uid_t uid = 0;
        std::string why;  // when not known: why not
    };

    // Opens the netlink socket now, so that a look-up opens nothing (tried again at a look-up
    // when that fails).
    SocketPeerUid();
    ~SocketPeerUid();
    SocketPeerUid(const SocketPeerUid&) = delete;
    SocketPeerUid& operator=(const SocketPeerUid&) = delete;

    // The owner of the other end of sock, a connected IPv4 TCP socket: by the netlink interface,
    // else by /proc/net/tcp while the kernel has not shown that it has the interface.
    Result lookUp(int sock);

    // Each way alone.
    Result bySocketDiag(int sock);
    static Result byProcTable(int sock);

  private:
    struct Ends;
    // error: 0 when the kernel answered, else why the interface gave no answer (ENOENT: it
    // found no such socket, or has no table for TCP).
    Result askKernel(const Ends& ends, int* error);
    // 0, or the errno of the failure.
    int openNetlink();
    static Result byProcTable(const sockaddr_in& local, const sockaddr_in& remote);

    int netlink_ = -1;
    uint32_t sequence_ = 0;
    // The kernel has answered a look-up: its "no such socket" then means just that, and is not
    // worth a scan of the whole table.
    bool diag_answers_ = false;
};

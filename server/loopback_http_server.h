#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <httplib.h>

#include "kits/platform/socket_peer_uid.h"
#include "server/connection_budget.h"
#include "server/connection_reactor.h"
#include "server/mount_table.h"
#include "server/plain_answer.h"

// The HTTP library's server, serving the mount table's files. The library accepts connections;
// reactors then serve them, reading each request whole, answering plain requests for files
// themselves, and pass each other request to a thread that has the library answer it on the
// same connection, from the bytes of that request alone. The answers are the same either way.
//
// The loopback address is every account's: only connections whose other end is a program of
// this process's own account are served. Any other is closed as it is accepted, before a byte of
// it is read and before it counts against the connections open, and so is one whose account
// cannot be learned.
class LoopbackHttpServer final : public httplib::Server {
  public:
    // The account owning the other end of an accepted connection.
    using PeerLookup = std::function<SocketPeerUid::Result(int sock)>;

    // peerLookup stands in for the kernel's socket table (tests); empty, the table is asked.
    explicit LoopbackHttpServer(const MountTable& mounts, PeerLookup peerLookup = PeerLookup());
    ~LoopbackHttpServer() override;

    // Lengthens the queue of connections waiting to be accepted and starts the reactors and the
    // library's threads; after binding and setting the time-outs, before
    // listening. origin is the Host header a request must carry ("127.0.0.1:<port>").
    bool startServing(const std::string& origin, size_t reactors, size_t libraryThreads);
    // Closes every connection and waits for the threads; call after the listening has ended.
    void closeConnections();

  private:
    // Refusals logged for one account, or for connections whose account was not learned.
    struct RefusalNote {
        bool logged = false;
        std::chrono::steady_clock::time_point lastLine;
        unsigned long long since = 0;  // refusals since that line, not logged
    };

    bool process_and_close_socket(socket_t sock) override;
    // Whether the other end of a connection just accepted is a program of our account; logs a
    // refusal when not (a line per account now and then, not one per connection).
    bool isOwnAccount(int sock);
    // Whether a refusal gets a line now; counts it otherwise.
    static bool takeLine(RefusalNote* note, std::chrono::steady_clock::time_point now);
    // Gives the connection to the next reactor in turn; false when none takes it.
    bool toReactor(int sock, ConnectionReactor::Adoption kind, std::string unread, size_t answered);
    // Has the library answer the request, then gives the connection back to a reactor with the
    // bytes read after the request, or closes it.
    void answerThroughLibrary(int sock, std::string request, std::string after, size_t answered);
    void handleRequest(const httplib::Request& req, httplib::Response& res) const;

    const MountTable& mounts_;
    // The peer look-up and the refusal notes belong to the accepting thread.
    PeerLookup peer_lookup_;
    SocketPeerUid peers_;
    const uid_t own_uid_;
    std::unordered_map<uid_t, RefusalNote> refusals_;
    RefusalNote unknown_refusals_;
    AnswerTerms terms_;
    ConnectionBudget budget_;
    std::vector<std::unique_ptr<ConnectionReactor>> reactors_;
    std::unique_ptr<httplib::ThreadPool> library_;
    std::atomic<size_t> next_reactor_{0};
    // The connections library threads are answering on, shut down when closing.
    std::mutex library_socks_mutex_;
    std::set<int> library_socks_;
    bool closing_ = false;
};

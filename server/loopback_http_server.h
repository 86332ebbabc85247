#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <httplib.h>

#include "server/connection_budget.h"
#include "server/connection_reactor.h"
#include "server/mount_table.h"
#include "server/plain_answer.h"

// The HTTP library's server, serving the mount table's files. The library accepts connections;
// reactors then serve them, reading each request whole, answering plain requests for files
// themselves, and pass each other request to a thread that has the library answer it on the
// same connection, from the bytes of that request alone. The answers are the same either way.
class LoopbackHttpServer final : public httplib::Server {
  public:
    explicit LoopbackHttpServer(const MountTable& mounts);
    ~LoopbackHttpServer() override;

    // Lengthens the queue of connections waiting to be accepted and starts the reactors and the
    // library's threads; after binding and setting the time-outs, before
    // listening. origin is the Host header a request must carry ("127.0.0.1:<port>").
    bool startServing(const std::string& origin, size_t reactors, size_t libraryThreads);
    // Closes every connection and waits for the threads; call after the listening has ended.
    void closeConnections();

  private:
    bool process_and_close_socket(socket_t sock) override;
    // Gives the connection to the next reactor in turn; false when none takes it.
    bool toReactor(int sock, ConnectionReactor::Adoption kind, std::string unread, size_t answered);
    // Has the library answer the request, then gives the connection back to a reactor with the
    // bytes read after the request, or closes it.
    void answerThroughLibrary(int sock, std::string request, std::string after, size_t answered);
    void handleRequest(const httplib::Request& req, httplib::Response& res) const;

    const MountTable& mounts_;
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

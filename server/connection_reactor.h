#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/plain_answer.h"
#include "server/request_frame.h"

class ConnectionBudget;

// One thread serving many connections of the loopback server without blocking on any: it
// reads each request whole (head and body, within their bounds and deadlines), answers plain
// requests for files itself, refuses what cannot be framed exactly, and hands a connection
// whose request needs the HTTP library to handOff with that request, to be adopted again once
// it is answered. Idle and stuck connections are closed on their time-outs, and none of them
// holds a thread while it waits.
class ConnectionReactor {
  public:
    struct TimeOuts {
        std::chrono::milliseconds idle;    // for the next request on a kept-alive connection
        std::chrono::milliseconds read;    // between the bytes of a request begun
        std::chrono::milliseconds write;   // for the peer to take more of an answer
        std::chrono::milliseconds head;    // for a whole head, from its first byte
        std::chrono::milliseconds body;    // for a whole body, from the end of the head
        std::chrono::milliseconds linger;  // for the peer to stop sending after a last answer
    };
    // The socket (blocking again), the request to answer, the bytes read after it, and the
    // requests answered on the connection so far.
    using HandOff =
        std::function<void(int sock, std::string request, std::string after, size_t answered)>;
    enum class Adoption { Accepted, Returned, Finished };

    ConnectionReactor(const MountTable& mounts, const AnswerTerms& terms, TimeOuts timeOuts,
                      RequestFrame::Limits limits, ConnectionBudget& budget, HandOff handOff);
    ~ConnectionReactor();
    ConnectionReactor(const ConnectionReactor&) = delete;
    ConnectionReactor& operator=(const ConnectionReactor&) = delete;

    bool start();
    // Takes over a connected socket, from any thread: one just accepted, one given back after an
    // answer with the bytes read after its request, or one whose last answer has gone out and
    // that is to be closed once the peer has stopped sending. False once stopping: the caller
    // still owns the socket then.
    bool adopt(int sock, Adoption kind, std::string unread = std::string(), size_t answered = 0);
    // Closes every connection and ends the thread; waits for it. Safe to call twice.
    void stop();

  private:
    struct Connection;
    struct Pending {
        int sock;
        Adoption kind;
        std::string unread;
        size_t answered;
    };
    enum class Sent { All, Blocked, Failed };

    void run();
    void takeAdoptions();
    // Makes room for a connection just accepted when the server holds too many: closes the
    // connection here that has waited longest without a whole request. False when there is
    // none to close.
    bool shedFor(const Connection& newcomer);
    void serve(Connection& c, uint32_t events);
    // Reads what the socket has; false when the peer is gone for good.
    bool readInput(Connection& c);
    // Answers the requests read, until one is incomplete or an answer blocks. False when the
    // connection was closed or handed off.
    bool answerInput(Connection& c);
    Sent sendAnswer(Connection& c);
    // After an answer has gone out: the next request, or the end. False when ending.
    bool answerSent(Connection& c);
    void beginRequest(Connection& c);
    void waitForInput(Connection& c);
    // Sends no more and reads what the peer still sends until it stops: closing at once on
    // unread bytes would reset the connection, and the peer could lose the last answer.
    void finish(Connection& c);
    bool drain(Connection& c);
    void watch(Connection& c, uint32_t events);
    void close(Connection& c);
    // Takes c off the connections served; it lives on until the events read with it are done.
    void retire(Connection& c);
    void handOff(Connection& c, size_t length);
    void expire();

    const MountTable& mounts_;
    const AnswerTerms& terms_;
    const TimeOuts timeOuts_;
    const RequestFrame::Limits limits_;
    ConnectionBudget& budget_;
    const HandOff handOff_;
    int epoll_ = -1;
    int wake_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex adoptions_mutex_;
    std::vector<Pending> adoptions_;
    std::unordered_map<int, std::unique_ptr<Connection>> connections_;
    std::vector<std::unique_ptr<Connection>> retired_;
};

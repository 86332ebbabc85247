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

#include "web/plain_answer.h"

// One thread serving many connections of the loopback server without blocking on any: it
// reads requests as they arrive, answers plain requests for files itself, and hands a
// connection whose request needs the HTTP library to handOff with what it has read of it, to
// be adopted again once that request is answered. Idle and stuck connections are closed on
// their time-outs, and none of them holds a thread while it waits.
class ConnectionReactor {
  public:
    struct TimeOuts {
        std::chrono::milliseconds idle;   // for the next request on a kept-alive connection
        std::chrono::milliseconds read;   // for the rest of a request begun
        std::chrono::milliseconds write;  // for the peer to take more of an answer
    };
    // The socket (blocking again), the bytes read of it and not answered, and the requests
    // answered on it so far.
    using HandOff = std::function<void(int sock, std::string unread, size_t answered)>;

    ConnectionReactor(const MountTable& mounts, const AnswerTerms& terms, TimeOuts timeOuts,
                      HandOff handOff);
    ~ConnectionReactor();
    ConnectionReactor(const ConnectionReactor&) = delete;
    ConnectionReactor& operator=(const ConnectionReactor&) = delete;

    bool start();
    // Takes over a connected socket, from any thread. False once stopping: the caller still
    // owns the socket then.
    bool adopt(int sock, std::string unread = std::string(), size_t answered = 0);
    // Closes every connection and ends the thread; waits for it. Safe to call twice.
    void stop();

  private:
    struct Connection;
    struct Adoption {
        int sock;
        std::string unread;
        size_t answered;
    };
    enum class Sent { All, Blocked, Failed };

    void run();
    void takeAdoptions();
    void serve(Connection& c, uint32_t events);
    // Reads what the socket has; false when the peer is gone for good.
    bool readInput(Connection& c);
    // Answers the requests read, until one is incomplete or an answer blocks. False when the
    // connection was closed or handed off.
    bool answerInput(Connection& c);
    Sent sendAnswer(Connection& c);
    void watch(Connection& c, uint32_t events);
    void close(Connection& c);
    void handOff(Connection& c);
    void expire();

    const MountTable& mounts_;
    const AnswerTerms& terms_;
    const TimeOuts timeOuts_;
    const HandOff handOff_;
    int epoll_ = -1;
    int wake_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex adoptions_mutex_;
    std::vector<Adoption> adoptions_;
    std::unordered_map<int, std::unique_ptr<Connection>> connections_;
};

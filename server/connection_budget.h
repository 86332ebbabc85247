#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

// The connections the loopback server holds open, counted from their accept to their last
// close wherever that happens (a reactor, a library thread), and the most it may hold: well
// inside the process's limit on open descriptors, so that a flood of connections never leaves
// the rest of the program (records being saved, the log, the browser) without any.
class ConnectionBudget {
  public:
    explicit ConnectionBudget(size_t cap) : cap_(cap) {}
    ConnectionBudget(const ConnectionBudget&) = delete;
    ConnectionBudget& operator=(const ConnectionBudget&) = delete;

    size_t cap() const { return cap_; }
    size_t open() const { return open_.load(); }
    bool over() const { return open_.load() > cap_; }

    // Counts a connection just accepted.
    void take() { ++open_; }
    // Shuts down and closes a connection counted by take.
    void release(int sock);
    // Waits while more connections are open than the cap allows, until reactors have shed
    // some, stop is called or most has passed.
    void waitForRoom(std::chrono::milliseconds most);
    // Ends every wait, now and later.
    void stop();

    // A quarter of the process's descriptor limit, within bounds: a browser needs a few dozen
    // connections to this host at most, and the rest of the program many more descriptors.
    static size_t capForDescriptorLimit();

  private:
    const size_t cap_;
    std::atomic<size_t> open_{0};
    std::atomic<bool> waiting_{false};
    bool stopped_ = false;
    std::mutex mutex_;
    std::condition_variable room_;
};

/*
 * Counts open connections in an atomic that release lowers, waking waitForRoom once the cap is met
 * and taking the mutex only when a wait is flagged.
 */
#include "server/connection_budget.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

constexpr size_t kFewestConnections = 16;
constexpr size_t kMostConnections = 256;

}  // namespace

void ConnectionBudget::release(int sock) {
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    // Lowered only after the close, so room is not announced while the descriptor is still held.
    const size_t left = open_.fetch_sub(1) - 1;
    if (left <= cap_ && waiting_.load()) {
        // Without the lock, the wake-up could fall between a waiter's check of the count and its
        // sleep, and be lost.
        const std::lock_guard<std::mutex> lock(mutex_);
        room_.notify_all();
    }
}

void ConnectionBudget::waitForRoom(std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Set before the count is read: a release after that read sees it and wakes this wait.
    waiting_ = true;
    room_.wait_for(lock, most, [this] { return stopped_ || open_.load() <= cap_; });
    waiting_ = false;
}

void ConnectionBudget::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    room_.notify_all();
}

size_t ConnectionBudget::capForDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return kMostConnections;
    }
    // A soft limit of 400 gives 100; 40 gives 10, raised to 16; 4096 gives 1024, cut to 256.
    return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur) / 4, kFewestConnections,
                              kMostConnections);
}

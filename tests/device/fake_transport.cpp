/*
 * Plays queued steps to the thread that reads the transport, while the test thread queues them and
 * looks at the results. One mutex guards the script and the recorded writes; counters and switches
 * are atomics that need no lock. A read sleeps on the condition variable until a step, a wake-up
 * or its time limit ends the wait, then consumes at most one step.
 */
#include "tests/device/fake_transport.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

FakeTransport::FakeTransport(int type, bool enabled) : type_(type), enabled_(enabled) {}

// The thread must end here, while this class's overrides and members still exist; the base
// destructor would be too late.
FakeTransport::~FakeTransport() {
    requestInterruption();
    wakeReader();
    wait();
}

void FakeTransport::pushData(const QByteArray& packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back({Step::Data, packet, QString()});
    cv_.notify_one();
}

void FakeTransport::pushStep(Step step, const QString& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.push_back({step, QByteArray(), error});
    cv_.notify_one();
}

// Sets plain fields without the mutex, so a running read would race with it. A non-empty onUnwoken
// is what selects blocking mode.
void FakeTransport::setBlockingRead(int waitMs, std::function<void()> onUnwoken) {
    read_wait_ms_ = waitMs;
    on_unwoken_ = std::move(onUnwoken);
}

bool FakeTransport::writeData2Device(const uchar* data, int len) {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.append(QByteArray(reinterpret_cast<const char*>(data), len));
    return true;
}

bool FakeTransport::openDevice() {
    opens_.fetch_add(1);
    if (throw_on_open_.load()) {
        throw std::runtime_error("open failed hard");
    }
    return open_result_.load();
}

int FakeTransport::readData(uchar* buf, int size, QString& error) {
    reads_.fetch_add(1);
    std::unique_lock<std::mutex> lock(mutex_);
    // A blocking reader ends its wait for a step or a wake-up only, as a real one does; the
    // polling one also notices an interruption request.
    const bool blocking = static_cast<bool>(on_unwoken_);
    // Only wake-ups after this point count; an earlier one does not end this read.
    const int wakesBefore = wakes_.load();
    const bool ready = cv_.wait_for(lock, std::chrono::milliseconds(read_wait_ms_), [&] {
        return !script_.empty() || wakes_.load() != wakesBefore ||
               (!blocking && isInterruptionRequested());
    });
    if (!ready && blocking) {
        // Runs with the mutex held, so the callback must not push steps, wake the reader or ask
        // for writes().
        on_unwoken_();
    }
    if (script_.empty()) {
        return 0;
    }
    const Entry entry = script_.front();
    script_.pop_front();
    lock.unlock();
    switch (entry.step) {
        case Step::Data: {
            // A packet longer than the buffer is cut, and its rest is lost because the step has
            // already left the queue.
            const int n = std::min(size, static_cast<int>(entry.data.size()));
            std::memcpy(buf, entry.data.constData(), static_cast<size_t>(n));
            return n;
        }
        case Step::Nothing:
            return 0;
        case Step::Error:
            error = entry.error;
            return -1;
        case Step::Throw:
            throw std::runtime_error("read failed hard");
    }
    return 0;
}

bool FakeTransport::isConnected() {
    connected_queries_.fetch_add(1);
    return linked_.load();
}

void FakeTransport::wakeReader() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted under the mutex, so a wake-up cannot slip between a reader's check and its sleep.
    wakes_.fetch_add(1);
    cv_.notify_all();
}

QList<QByteArray> FakeTransport::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

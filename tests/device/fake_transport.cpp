#include "tests/device/fake_transport.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

FakeTransport::FakeTransport(int type, bool enabled) : type_(type), enabled_(enabled) {}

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
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(20),
                 [this] { return !script_.empty() || isInterruptionRequested(); });
    if (script_.empty()) {
        return 0;
    }
    const Entry entry = script_.front();
    script_.pop_front();
    lock.unlock();
    switch (entry.step) {
        case Step::Data: {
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
    wakes_.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex_);
    cv_.notify_all();
}

QList<QByteArray> FakeTransport::writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

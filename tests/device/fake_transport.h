#pragma once

#include "device/device_connect_check_thread.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

// A transport that plays a script: each readData() takes the next step (a packet, nothing, an
// error or an exception); with no step queued it waits a little and reports nothing. Its link
// state, enablement and battery are set by the test.
//
// setBlockingRead() makes a read with nothing queued wait up to waitMs unless woken, as a real
// reader blocks, and report a wait that ran out to onUnwoken.
class FakeTransport : public DeviceConnectCheckThread {
    Q_OBJECT

  public:
    enum class Step { Data, Nothing, Error, Throw };

    explicit FakeTransport(int type, bool enabled = true);
    ~FakeTransport() override;

    void pushData(const QByteArray& packet);
    void pushStep(Step step, const QString& error = QString());

    bool writeData2Device(const uchar* data, int len) override;
    bool isWritable() override { return writable_.load(); }
    bool openDevice() override;
    void closeDevice() override { closes_.fetch_add(1); }
    int readData(uchar* buf, int size, QString& error) override;
    bool isConnected() override;
    int transportType() override { return type_; }
    bool isEnabled() override { return enabled_; }
    void wakeReader() override;
    int getDeviceBattery() override { return battery_.load(); }

    void setLinked(bool linked) { linked_.store(linked); }
    void setWritable(bool writable) { writable_.store(writable); }
    void setBattery(int battery) { battery_.store(battery); }
    void setOpenResult(bool ok) { open_result_.store(ok); }
    void setThrowOnOpen(bool throwOnOpen) { throw_on_open_.store(throwOnOpen); }
    // Before start().
    void setBlockingRead(int waitMs, std::function<void()> onUnwoken);

    int opens() const { return opens_.load(); }
    int closes() const { return closes_.load(); }
    int connectedQueries() const { return connected_queries_.load(); }
    int wakes() const { return wakes_.load(); }
    int reads() const { return reads_.load(); }
    QList<QByteArray> writes() const;

  private:
    struct Entry {
        Step step;
        QByteArray data;
        QString error;
    };

    const int type_;
    const bool enabled_;
    std::atomic<bool> linked_{false};
    std::atomic<bool> writable_{true};
    std::atomic<int> battery_{0};
    std::atomic<bool> open_result_{true};
    std::atomic<bool> throw_on_open_{false};
    std::atomic<int> opens_{0};
    std::atomic<int> closes_{0};
    std::atomic<int> connected_queries_{0};
    std::atomic<int> wakes_{0};
    std::atomic<int> reads_{0};
    int read_wait_ms_ = 20;
    std::function<void()> on_unwoken_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Entry> script_;
    QList<QByteArray> writes_;
};

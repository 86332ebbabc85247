#include "device/device_connect_check_thread.h"

#include <QDebug>

#include <array>
#include <exception>

DeviceConnectCheckThread::DeviceConnectCheckThread(QObject* parent) : QThread(parent) {}

DeviceConnectCheckThread::~DeviceConnectCheckThread() {
    requestInterruption();
    wait();
}

bool DeviceConnectCheckThread::isConnected() {
    return false;
}

bool DeviceConnectCheckThread::isOnline() {
    return isConnected() && idle_counter_.load() < kIdleLimit;
}

bool DeviceConnectCheckThread::isEnabled() {
    return true;
}

void DeviceConnectCheckThread::wakeReader() {}

int DeviceConnectCheckThread::getDeviceBattery() {
    return 0;
}

void DeviceConnectCheckThread::setLinkAllowed(bool allowed) {
    if (link_allowed_.exchange(allowed) != allowed) {
        onLinkAllowanceChanged();
    }
}

void DeviceConnectCheckThread::sendCommand(uchar d1, uchar d2, uchar d3) {
    std::array<uchar, 13> frame{};
    frame[0] = report_id_.load();
    frame[1] = d1;
    frame[2] = d2;
    frame[3] = d3;
    if (isWritable()) {
        writeData2Device(frame.data(), static_cast<int>(frame.size()));
    }
}

bool DeviceConnectCheckThread::sendData(const uchar* data, int len) {
    if (!isWritable()) {
        return false;
    }
    return writeData2Device(data, len);
}

void DeviceConnectCheckThread::run() {
    while (!isInterruptionRequested()) {
        msleep(kReopenDelayMs);
        // A transport that throws (a kit call, an allocation) must not end the loop: the link is
        // tried again from the open step.
        try {
            if (!openDevice()) {
                // Also called after a failed open, so closeDevice() must cope with a device that
                // is only partly open or not open at all.
                closeDevice();
                continue;
            }
            readUntilError();
            idle_counter_.store(kIdleLimit);
            closeDevice();
        } catch (const std::exception& e) {
            qWarning() << "transport read loop exception:" << e.what();
        } catch (...) {
            qWarning() << "transport read loop exception";
        }
    }
}

void DeviceConnectCheckThread::readUntilError() {
    std::array<uchar, kReadBufferSize> buffer{};
    QString error;
    while (!isInterruptionRequested()) {
        buffer.fill(0);
        const int n = readData(buffer.data(), static_cast<int>(buffer.size()), error);
        if (n < 0) {
            qWarning().noquote() << QStringLiteral("Unable to read: %1; res:%2").arg(error).arg(n);
            return;
        }
        // No data is not an error: the loop goes back to check for an interruption, and the idle
        // counter stays as it is.
        if (n == 0) {
            continue;
        }
        idle_counter_.store(0);
        // The clamp keeps a too large result from reading past the buffer; QByteArray then copies
        // the bytes, so the next read may overwrite them.
        const int count = qMin(n, kReadBufferSize);
        emit businessReceived(QByteArray(reinterpret_cast<const char*>(buffer.data()), count),
                              transportType());
    }
}

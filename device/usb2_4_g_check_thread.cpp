/*
 * Finds a USB HID receiver by probing each candidate, then reads and writes through its handle and
 * judges whether the link is usable. openDevice() and closeDevice() feed a failure count that a
 * successful open clears. A timer counts ticks in idle_counter_, which separates a link that is
 * merely open from one that counts as online. lock_ guards the failure filter, while handle_mutex_
 * keeps writes apart from closeDevice().
 */
#include "device/usb2_4_g_check_thread.h"

#include <QDebug>
#include <QTimer>

#include <hidapi.h>

#include <array>
#include <cstring>

namespace {

constexpr std::array<uchar, 10> kProbeA = {0x0A, 0x03, 0xA0, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<uchar, 10> kProbeB = {0xC0, 0x00, 0x01, 0x13, 0, 0, 0, 0, 0, 0};
constexpr int kAnswerSize = DeviceConnectCheckThread::kReadBufferSize;
constexpr int kIdleWrap = 1000;

QString hidError(hid_device* handle) {
    const wchar_t* text = hid_error(handle);
    return text != nullptr ? QString::fromWCharArray(text) : QString();
}

}  // namespace

Usb24gCheckThread::Usb24gCheckThread(QObject* parent)
    : DeviceConnectCheckThread(parent), filter_(std::make_unique<Usb24gCheckFilter>()) {
    hid_init();
    keep_alive_timer_ = new QTimer(this);
    connect(keep_alive_timer_, &QTimer::timeout, this, &Usb24gCheckThread::onKeepAliveTimer);
    // On whole seconds, as the hub's reachability poll: the keep-alive's phase does not matter,
    // and the GUI thread wakes once for both. (A default coarse timer would settle on a whole or
    // a half second, whichever lay nearer where it started.)
    keep_alive_timer_->setTimerType(Qt::VeryCoarseTimer);
    keep_alive_timer_->setInterval(kKeepAliveIntervalMs);
    keep_alive_timer_->start();
}

Usb24gCheckThread::~Usb24gCheckThread() {
    keep_alive_timer_->stop();
    // The thread must end before the handle it may be reading is closed, and before the base
    // destructor runs, when the overrides here are gone.
    requestInterruption();
    wait();
    if (hid_device* handle = handle_.exchange(nullptr)) {
        hid_close(handle);
    }
    {
        QWriteLocker locker(&lock_);
        filter_.reset();
    }
    hid_exit();
}

// Bytes 3 and 4 are not looked at. For report id 0x0A, the answer 0A 06 99 00 00 00 passes, and
// the same with 05 in second place fails.
bool Usb24gCheckThread::isProbeAnswerAccepted(uint8_t probeReportId, const QByteArray& answer) {
    if (answer.size() < 6) {
        return false;
    }
    // Where char is signed, 0x99 would read as -103 and never match without the cast.
    const auto byte = [&answer](int i) { return static_cast<uint8_t>(answer.at(i)); };
    return byte(0) == probeReportId && byte(1) > 5 && byte(2) == 0x99 && byte(5) == 0;
}

int Usb24gCheckThread::failureCount() const {
    QReadLocker locker(&lock_);
    return filter_ ? filter_->failureCount : 0;
}

void Usb24gCheckThread::onKeepAliveTimer() {
    int idle = idle_counter_.fetch_add(1) + 1;
    // Falling back to the limit and not to zero keeps a silent link silent: tick 1001 stores
    // kIdleLimit, so isOnline() stays false and the probing goes on.
    if (idle > kIdleWrap) {
        idle_counter_.store(kIdleLimit);
        idle = kIdleLimit;
    }
    std::lock_guard<std::mutex> guard(handle_mutex_);
    hid_device* handle = handle_.load();
    if (handle == nullptr || idle < kIdleLimit) {
        return;
    }
    std::array<uchar, 10> frame = kProbeA;
    // A receiver accepted through kProbeB gets the body of kProbeA under its own report id.
    frame[0] = report_id_.load();
    if (hid_write(handle, frame.data(), frame.size()) == -1) {
        qWarning().noquote() << "writeData2USB error: " << hidError(handle);
    }
}

bool Usb24gCheckThread::openDevice() {
    if (!isLinkAllowed()) {
        // The probe writes to the receiver: not while another session may be using it.
        return false;
    }
    // Probing can wait a full timeout per candidate, so it runs before lock_ is taken and does not
    // hold up isOnline() or isWritable().
    const bool ok = verifyHidDevice();
    QWriteLocker locker(&lock_);
    if (ok) {
        filter_->failureCount = 0;
        idle_counter_.store(0);
    } else if (filter_->failureCount != filter_->failureLimit) {
        ++filter_->failureCount;
    }
    return ok;
}

bool Usb24gCheckThread::probe(hid_device* handle, uint8_t probeReportId) {
    std::array<uchar, kAnswerSize> answer{};
    const int n = hid_read_timeout(handle, answer.data(), answer.size(), kProbeTimeoutMs);
    if (n < 0) {
        qWarning().noquote() << hidError(handle);
        return false;
    }
    if (n == 0) {
        return false;
    }
    return isProbeAnswerAccepted(
        probeReportId, QByteArray(reinterpret_cast<const char*>(answer.data()), answer.size()));
}

bool Usb24gCheckThread::verifyHidDevice() {
    hid_device* kept = nullptr;
    hid_device_info* devices = hid_enumerate(kVendorId, kProductId);
    if (devices == nullptr) {
        return false;
    }
    for (hid_device_info* info = devices; info != nullptr && kept == nullptr; info = info->next) {
        hid_device* handle = hid_open_path(info->path);
        if (handle == nullptr) {
            continue;
        }
        hid_set_nonblocking(handle, 0);
        bool accepted = false;
        // kProbeB is tried only when writing kProbeA fails; a candidate that takes kProbeA but
        // gives no accepted answer is closed.
        if (hid_write(handle, kProbeA.data(), kProbeA.size()) != -1) {
            if (probe(handle, kProbeAReportId)) {
                report_id_.store(kProbeAReportId);
                accepted = true;
            }
        } else if (hid_write(handle, kProbeB.data(), kProbeB.size()) != -1) {
            if (probe(handle, kProbeBReportId)) {
                report_id_.store(kProbeBReportId);
                accepted = true;
            }
        }
        if (accepted) {
            qInfo().noquote() << "info path: " << info->path;
            kept = handle;
        } else {
            hid_close(handle);
        }
    }
    hid_free_enumeration(devices);
    {
        std::lock_guard<std::mutex> guard(handle_mutex_);
        handle_.store(kept);
    }
    return kept != nullptr;
}

void Usb24gCheckThread::closeDevice() {
    {
        QWriteLocker locker(&lock_);
        // A close counts like a failed open. With a limit of 5, one close and four failed opens
        // after a good open reach it, and the count stays there until an open succeeds.
        if (filter_->failureCount != filter_->failureLimit) {
            ++filter_->failureCount;
        }
    }
    // A writer holding the mutex finishes before the handle is closed; a later one finds null and
    // gives up.
    std::lock_guard<std::mutex> guard(handle_mutex_);
    if (hid_device* handle = handle_.exchange(nullptr)) {
        hid_close(handle);
    }
}

int Usb24gCheckThread::readData(uchar* buf, int size, QString& error) {
    hid_device* handle = handle_.load();
    if (handle == nullptr) {
        error = QStringLiteral("receiver not open");
        return -1;
    }
    // A timeout returns 0 and leaves error untouched; only a negative result is a failure.
    const int n = hid_read_timeout(handle, buf, static_cast<size_t>(size), kReadTimeoutMs);
    if (n < 0) {
        error = hidError(handle);
    }
    return n;
}

bool Usb24gCheckThread::writeData2Device(const uchar* data, int len) {
    std::lock_guard<std::mutex> guard(handle_mutex_);
    hid_device* handle = handle_.load();
    if (handle == nullptr || len < 0) {
        return false;
    }
    if (hid_write(handle, data, static_cast<size_t>(len)) == -1) {
        qWarning().noquote() << "write hid data error : " << hidError(handle);
        return false;
    }
    return true;
}

// Callers hold lock_, because the destructor drops filter_ under it.
bool Usb24gCheckThread::isOpenAndUsable() const {
    return filter_ && filter_->failureCount < filter_->failureLimit && handle_.load() != nullptr;
}

bool Usb24gCheckThread::isWritable() {
    QReadLocker locker(&lock_);
    return isOpenAndUsable();
}

// Once idle_counter_ reaches kIdleLimit the link is offline here, yet isWritable() can still be
// true.
bool Usb24gCheckThread::isOnline() {
    QReadLocker locker(&lock_);
    return isOpenAndUsable() && idle_counter_.load() < kIdleLimit;
}

bool Usb24gCheckThread::isConnected() {
    return isOnline();
}

int Usb24gCheckThread::transportType() {
    return 1;
}

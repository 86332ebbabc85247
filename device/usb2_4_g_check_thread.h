#pragma once

#include "device/device_connect_check_thread.h"
#include "device/usb2_4_g_check_filter.h"

#include <QByteArray>
#include <QReadWriteLock>

#include <atomic>
#include <memory>
#include <mutex>

class QTimer;
struct hid_device_;

// The transport of the mouse's USB 2.4 GHz receiver, a HID device reached through hidapi.
// Opening probes every matching receiver with a status query; a keep-alive timer on the GUI
// thread sends the query again when no report came for a while.
class Usb24gCheckThread : public DeviceConnectCheckThread {
    Q_OBJECT

  public:
    static constexpr unsigned short kVendorId = 0xABC9;
    static constexpr unsigned short kProductId = 0xCA89;
    static constexpr int kKeepAliveIntervalMs = 3000;
    static constexpr int kProbeTimeoutMs = 500;
    static constexpr int kReadTimeoutMs = 100;
    static constexpr uint8_t kProbeAReportId = 0x0A;
    static constexpr uint8_t kProbeBReportId = 0xC0;

    explicit Usb24gCheckThread(QObject* parent = nullptr);
    ~Usb24gCheckThread() override;

    bool writeData2Device(const uchar* data, int len) override;
    bool isWritable() override;
    bool openDevice() override;
    void closeDevice() override;
    int readData(uchar* buf, int size, QString& error) override;
    bool isConnected() override;
    bool isOnline() override;
    int transportType() override;

    bool verifyHidDevice();

    // Whether answer (the bytes read after a probe with probeReportId) accepts the probe.
    static bool isProbeAnswerAccepted(uint8_t probeReportId, const QByteArray& answer);

    int failureCount() const;

  public slots:
    void onKeepAliveTimer();

  private:
    // Reads the answer to a probe just written and tells whether it is accepted.
    bool probe(hid_device_* handle, uint8_t probeReportId);
    bool isOpenAndUsable() const;

    // The open receiver. Set and closed by the device operations on the transport's thread;
    // writes from the GUI thread take handle_mutex_ so that a close cannot pull it away.
    std::atomic<hid_device_*> handle_{nullptr};
    std::mutex handle_mutex_;

    mutable QReadWriteLock lock_;
    std::unique_ptr<Usb24gCheckFilter> filter_;
    QTimer* keep_alive_timer_ = nullptr;
};

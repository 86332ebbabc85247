#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>

// Common base of the mouse transports (Bluetooth LE, USB 2.4G receiver).
//
// run() is the read loop: open the device, read packets until an error or an interruption
// request, close it and start over. Every packet is emitted with the transport's type.
//
// A derived transport must stop its loop (requestInterruption(), wake a blocked reader, wait())
// in its own destructor: the base destructor waits as well, but by then the derived part is gone.
class DeviceConnectCheckThread : public QThread {
    Q_OBJECT

  public:
    // Largest packet a transport hands to the read loop.
    static constexpr int kReadBufferSize = 129;
    // Idle counter value that means "no packet read lately".
    static constexpr int kIdleLimit = 2;
    // Pause before every open attempt of the read loop.
    static constexpr unsigned long kReopenDelayMs = 16;

    explicit DeviceConnectCheckThread(QObject* parent = nullptr);
    ~DeviceConnectCheckThread() override;

    virtual bool writeData2Device(const uchar* data, int len) = 0;
    virtual bool isWritable() = 0;
    virtual bool openDevice() = 0;
    virtual void closeDevice() = 0;
    // Bytes placed in buf (0 when nothing came), or a negative value with error set.
    virtual int readData(uchar* buf, int size, QString& error) = 0;
    virtual bool isConnected();
    virtual bool isOnline();
    virtual int transportType() = 0;
    virtual bool isEnabled();
    // Ends a blocking readData() at once; called by the supervisor before it waits for the thread.
    virtual void wakeReader();
    // The battery level read from the device on request; transports without one answer 0.
    virtual int getDeviceBattery();

    // The 13-byte command frame: report id, d1, d2, d3, nine zero bytes.
    void sendCommand(uchar d1, uchar d2, uchar d3);
    bool sendData(const uchar* data, int len);

    // Whether the transport may attach to the device. While it may not (this program's session
    // is not at the screen, and another session's program may be using the mouse), the read
    // loop opens nothing new; a link it holds stays as it is. Any thread.
    void setLinkAllowed(bool allowed);
    bool isLinkAllowed() const { return link_allowed_.load(); }

    uint8_t reportId() const { return report_id_.load(); }
    void setReportId(uint8_t id) { report_id_.store(id); }
    int idleCounter() const { return idle_counter_.load(); }
    void setIdleCounter(int value) { idle_counter_.store(value); }

  signals:
    void businessReceived(QByteArray business, int transport);

  protected:
    void run() override;
    // After a change of the allowance, on the thread that made it: a transport whose open step
    // waits wakes it here.
    virtual void onLinkAllowanceChanged() {}

    std::atomic<int> idle_counter_{kIdleLimit};
    std::atomic<uint8_t> report_id_{0x0A};

  private:
    void readUntilError();

    std::atomic<bool> link_allowed_{true};
};

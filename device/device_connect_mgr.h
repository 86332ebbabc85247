#pragma once

#include "device/device_connect_check_thread.h"

#include <QObject>

#include <functional>
#include <memory>

class QTimer;

// Supervises the mouse's two transports from the GUI thread: every 2024 ms it checks Bluetooth
// LE first and the USB receiver only while Bluetooth LE is not linked, keeps the active
// transport and reports link changes. Every write to the mouse goes to the active transport
// while it is linked.
class DeviceConnectMgr : public QObject {
    Q_OBJECT

  public:
    static constexpr int kCheckIntervalMs = 2024;

    using TransportFactory = std::function<std::unique_ptr<DeviceConnectCheckThread>()>;

    explicit DeviceConnectMgr(QObject* parent = nullptr);
    ~DeviceConnectMgr() override;

    // Which transports start() creates (by default the USB receiver and Bluetooth LE ones).
    // A factory may give null: that transport is then absent.
    void setTransportFactories(TransportFactory usb, TransportFactory ble);
    static TransportFactory defaultUsbFactory();
    static TransportFactory defaultBleFactory();

    void start();
    void stop();

    // Whether the transports may attach to the mouse (see DeviceConnectCheckThread); also for
    // the transports that start() creates later.
    void setLinkAllowed(bool allowed);

    void sendCommand(uchar d1, uchar d2, uchar d3);
    void writeData2Device(const uchar* data, int len);

    int getBleBattery();
    bool isConnected();
    bool isBleConnected();
    bool isUsbConnected();

    int activeType() const { return active_type_; }
    DeviceConnectCheckThread* usbTransport() const { return usb_.get(); }
    DeviceConnectCheckThread* bleTransport() const { return ble_.get(); }

  public slots:
    void onCheckTimer();

  signals:
    void deviceConnected(int type);
    void deviceDisconnected(int type);
    void deviceKeepConnected(int type);
    void deviceKeepDisConnect(int type);
    void transportThreadCreated(DeviceConnectCheckThread* thread);

  private:
    struct TransportLink {
        int wasConnected = 0;
        bool connected = false;
    };

    void checkTransport(DeviceConnectCheckThread* transport, TransportLink& link, int type);
    bool bleEnabled() const;
    DeviceConnectCheckThread* activeLinkedTransport();
    static void stopTransport(std::unique_ptr<DeviceConnectCheckThread>& transport);

    TransportFactory usb_factory_;
    TransportFactory ble_factory_;
    std::unique_ptr<DeviceConnectCheckThread> usb_;
    std::unique_ptr<DeviceConnectCheckThread> ble_;
    TransportLink usb_link_;
    TransportLink ble_link_;
    QTimer* timer_ = nullptr;
    int active_type_ = 0;
    bool link_allowed_ = true;
};

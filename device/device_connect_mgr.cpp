#include "device/device_connect_mgr.h"

#include "device/bluetooth_check_thread.h"
#include "device/usb2_4_g_check_thread.h"

#include <QDebug>
#include <QTimer>

#include <utility>

namespace {

constexpr int kTypeUsb = 1;
constexpr int kTypeBle = 2;
// While stop() waits for a transport thread it wakes the reader again at this pace, so that a
// wake-up that raced with the start of a link attempt cannot leave the reader blocked.
constexpr unsigned long kStopWakeIntervalMs = 50;

std::unique_ptr<DeviceConnectCheckThread> createBluetoothTransport() {
    return std::make_unique<BluetoothCheckThread>();
}

}  // namespace

DeviceConnectMgr::DeviceConnectMgr(QObject* parent)
    : QObject(parent), usb_factory_(defaultUsbFactory()), ble_factory_(defaultBleFactory()) {}

DeviceConnectMgr::~DeviceConnectMgr() {
    stop();
}

void DeviceConnectMgr::setTransportFactories(TransportFactory usb, TransportFactory ble) {
    usb_factory_ = std::move(usb);
    ble_factory_ = std::move(ble);
}

DeviceConnectMgr::TransportFactory DeviceConnectMgr::defaultUsbFactory() {
    return [] { return std::unique_ptr<DeviceConnectCheckThread>(new Usb24gCheckThread); };
}

DeviceConnectMgr::TransportFactory DeviceConnectMgr::defaultBleFactory() {
    return [] { return createBluetoothTransport(); };
}

void DeviceConnectMgr::start() {
    if (timer_ != nullptr) {
        return;
    }
    // The receiver's read loop is not started: it never opens a device and never counts as
    // linked; only its keep-alive timer runs.
    usb_ = usb_factory_ ? usb_factory_() : nullptr;
    if (usb_) {
        usb_->setLinkAllowed(link_allowed_);
        emit transportThreadCreated(usb_.get());
    }
    ble_ = ble_factory_ ? ble_factory_() : nullptr;
    if (ble_) {
        ble_->setLinkAllowed(link_allowed_);
    }
    if (ble_ && ble_->isEnabled()) {
        emit transportThreadCreated(ble_.get());
        ble_->start(QThread::InheritPriority);
    }
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, &DeviceConnectMgr::onCheckTimer);
    timer_->start(kCheckIntervalMs);
}

void DeviceConnectMgr::setLinkAllowed(bool allowed) {
    link_allowed_ = allowed;
    for (DeviceConnectCheckThread* transport : {usb_.get(), ble_.get()}) {
        if (transport != nullptr) {
            transport->setLinkAllowed(allowed);
        }
    }
}

// Blocks until the thread has ended. The interruption is requested before the reader is woken, so
// a read that returns finds the request and leaves the loop; wait() returns at once for the USB
// transport, whose thread was never started.
void DeviceConnectMgr::stopTransport(std::unique_ptr<DeviceConnectCheckThread>& transport) {
    if (!transport) {
        return;
    }
    transport->requestInterruption();
    transport->wakeReader();
    while (!transport->wait(kStopWakeIntervalMs)) {
        transport->wakeReader();
    }
    transport.reset();
}

void DeviceConnectMgr::stop() {
    if (timer_ != nullptr) {
        timer_->stop();
        delete timer_;
        timer_ = nullptr;
    }
    stopTransport(usb_);
    stopTransport(ble_);
    usb_link_ = TransportLink{};
    ble_link_ = TransportLink{};
    active_type_ = 0;
}

bool DeviceConnectMgr::bleEnabled() const {
    return ble_ && ble_->isEnabled();
}

void DeviceConnectMgr::onCheckTimer() {
    if (bleEnabled()) {
        checkTransport(ble_.get(), ble_link_, kTypeBle);
    }
    // While Bluetooth LE is linked the receiver is not checked and usb_link_ keeps its last value.
    // If the receiver was linked before and still is when Bluetooth LE drops, that check emits
    // deviceDisconnected(2) and then deviceKeepConnected(1), not deviceConnected(1).
    if (ble_link_.wasConnected == 1) {
        active_type_ = kTypeBle;
        return;
    }
    checkTransport(usb_.get(), usb_link_, kTypeUsb);
    if (ble_link_.wasConnected == 1) {
        active_type_ = kTypeBle;
    } else if (usb_link_.wasConnected == 1) {
        active_type_ = kTypeUsb;
    } else {
        active_type_ = 0;
    }
}

void DeviceConnectMgr::checkTransport(DeviceConnectCheckThread* transport, TransportLink& link,
                                      int type) {
    const bool linked = transport != nullptr && transport->isConnected();
    if (linked) {
        if (link.wasConnected != 1) {
            qInfo() << "newconnect:" << true << "; wasConnect:" << false;
            // Set before the signal, so that a directly connected slot can already send a command
            // to this transport.
            active_type_ = type;
            emit deviceConnected(type);
        } else {
            active_type_ = type;
            emit deviceKeepConnected(type);
        }
        link = TransportLink{1, true};
        return;
    }

    if (type == kTypeBle) {
        if (link.wasConnected == 1) {
            emit deviceDisconnected(type);
        } else if (usb_link_.wasConnected != 1) {
            emit deviceKeepDisConnect(type);
        }
    } else if (link.wasConnected == 1) {
        qInfo() << "newconnect:" << false << "; wasConnect:" << true;
        emit deviceDisconnected(type);
        if (active_type_ == kTypeUsb) {
            active_type_ = 0;
        }
    } else if (!isUsbConnected() && !isBleConnected()) {
        emit deviceKeepDisConnect(type);
    }
    link = TransportLink{0, false};
}

// Asks the transport again because active_type_ is only refreshed by the periodic check; when the
// link has gone since, the result is null and the write is dropped.
DeviceConnectCheckThread* DeviceConnectMgr::activeLinkedTransport() {
    if (active_type_ == kTypeUsb && usb_ && usb_->isConnected()) {
        return usb_.get();
    }
    if (active_type_ == kTypeBle && ble_ && ble_->isConnected()) {
        return ble_.get();
    }
    return nullptr;
}

void DeviceConnectMgr::sendCommand(uchar d1, uchar d2, uchar d3) {
    if (DeviceConnectCheckThread* transport = activeLinkedTransport()) {
        transport->sendCommand(d1, d2, d3);
    }
}

void DeviceConnectMgr::writeData2Device(const uchar* data, int len) {
    if (data == nullptr || len <= 0) {
        return;
    }
    if (DeviceConnectCheckThread* transport = activeLinkedTransport()) {
        transport->sendData(data, len);
    }
}

int DeviceConnectMgr::getBleBattery() {
    return isBleConnected() ? ble_->getDeviceBattery() : 0;
}

bool DeviceConnectMgr::isConnected() {
    return isUsbConnected() || isBleConnected();
}

bool DeviceConnectMgr::isBleConnected() {
    return bleEnabled() && ble_->isConnected();
}

bool DeviceConnectMgr::isUsbConnected() {
    return usb_ && usb_->isConnected();
}

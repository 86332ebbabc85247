#pragma once

#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <memory>

class QDBusServiceWatcher;

// Tells when bluetoothd's list of devices may have changed in a way that matters to a search of
// paired, connected devices, so that a caller can wait for it instead of polling bluetoothd.
//
// Watched: devices and adapters added or removed, a device's link, pairing, name and service
// resolution, an adapter's power, and bluetoothd (re)appearing on the bus. Value changes of
// characteristics and other property changes are left out; the match rules filter them on the
// bus, so a streaming mouse does not wake the monitor.
//
// The events are delivered on the thread that created the monitor (it needs an event loop).
class CwclDeviceMonitor : public QObject {
    Q_OBJECT

  public:
    explicit CwclDeviceMonitor(QObject* parent = nullptr);
    ~CwclDeviceMonitor() override;

  signals:
    // address: the device concerned (48 bits), 0 for an adapter or for bluetoothd itself.
    // linkUp: the device's link or its services have just come up (Connected or
    // ServicesResolved became true, or the device appeared connected).
    void OnDevicesChanged(void* sender, quint64 address, bool linkUp);

  private slots:
    void onInterfacesAdded(const QDBusMessage& message);
    void onInterfacesRemoved(const QDBusMessage& message);
    void onDeviceChanged(const QString& interface, const QVariantMap& changed,
                         const QStringList& invalidated, const QDBusMessage& message);
    void onAdapterChanged(const QString& interface, const QVariantMap& changed,
                          const QStringList& invalidated, const QDBusMessage& message);
    void onServiceRegistered();

  private:
    // The address of a device object path ("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF"), else 0.
    static uint64_t deviceAddress(const QString& path);

    std::unique_ptr<QDBusServiceWatcher> service_watcher_;
};

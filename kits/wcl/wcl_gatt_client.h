#pragma once

#include "kits/wcl/wcl_gatt_types.h"

#include <QByteArray>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <mutex>

class CwclBluetoothRadio;
class QDBusServiceWatcher;

// A GATT client session with one remote device, over BlueZ's D-Bus API.
//
// "Connect" attaches to the operating system's link to the device and waits until bluetoothd has
// resolved the device's services; "Disconnect" stops our notifications and drops the session's
// objects, and leaves the link itself alone (other users of the device, such as its HID pointer
// input, keep working). Only with SetDropLinkOnDisconnect(true) does Disconnect end the link too.
//
// The client lives on the thread that creates it (the GUI thread) and delivers its events there.
// The events are emitted for direct connections only: the value pointer of
// OnCharacteristicChanged is valid during the call. Calls may come from any thread. Once
// Disconnect() has returned, no event of the released session is delivered any more.
class CwclGattClient : public QObject {
    Q_OBJECT

  public:
    explicit CwclGattClient(QObject* parent = nullptr);
    ~CwclGattClient() override;

    // The remote device's 48-bit address (in the low bits). Refused while not disconnected.
    int SetAddress(uint64_t address);
    // Connection option: when the device has no link, Connect asks bluetoothd to make one.
    // Off (the default), Connect only attaches to an existing link and fails otherwise.
    int SetConnectLink(bool on);
    // Connection option: Disconnect also ends the operating system's link. Off by default.
    int SetDropLinkOnDisconnect(bool on);

    // Starts the session through the radio. The result tells whether the start succeeded; the
    // outcome follows as OnConnect (error 0 and state kStateConnected on success).
    int Connect(CwclBluetoothRadio* radio);
    // Releases the session (notifications stopped, objects dropped). Emits no event.
    int Disconnect();
    // One of wcl::kState*.
    int GetState() const;

    // Discovery, from bluetoothd's cache of the device (valid while connected).
    int ReadServices(QList<CwclGattService>& services);
    int ReadCharacteristics(const CwclGattService& service,
                            QList<CwclGattCharacteristic>& characteristics);
    int FindService(uint16_t uuid, CwclGattService& service);
    int FindCharacteristic(const CwclGattService& service, uint16_t uuid,
                           CwclGattCharacteristic& characteristic);

    // Starts notifications of a characteristic; its values then arrive as
    // OnCharacteristicChanged. bluetoothd writes the client configuration descriptor itself when
    // the characteristic has one, so both forms end in the same StartNotify; the second one
    // requires the characteristic to declare notify or indicate.
    int Subscribe(const CwclGattCharacteristic& characteristic);
    int SubscribeWithConfiguration(const CwclGattCharacteristic& characteristic);

    // The characteristic's latest known value (from a notification or an earlier read). A
    // refresh from the device is started at every call; it arrives as a value change.
    // kErrNoValue when no value is known yet.
    int ReadValue(const CwclGattCharacteristic& characteristic, QByteArray& value);
    // The device's battery level as bluetoothd reports it on the device itself (its battery
    // plugin claims the GATT Battery service, which is then not listed by ReadServices).
    // kErrNotSupported when bluetoothd reports no level for the device (no plugin, no battery,
    // or not read yet); changes follow as OnBatteryLevelChanged.
    int ReadBatteryLevel(int& level);
    // Write without response. The result tells whether the write was handed to bluetoothd; a
    // later refusal is logged by the kit.
    int WriteValue(const CwclGattCharacteristic& characteristic, const unsigned char* data,
                   unsigned int length);

  signals:
    void OnConnect(void* sender, int error);
    void OnDisconnect(void* sender, int reason);
    void OnCharacteristicChanged(void* sender, quint16 handle, const unsigned char* value,
                                 uint length);
    // The level that bluetoothd reports for the session's device changed, or was reported for
    // the first time.
    void OnBatteryLevelChanged(void* sender, int level);

  private slots:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                             const QStringList& invalidated, const QDBusMessage& message);
    void onInterfacesAdded(const QDBusMessage& message);
    void onInterfacesRemoved(const QDBusObjectPath& path, const QStringList& interfaces);
    void onServiceUnregistered();
    void onWriteDone();
    void onWriteFailed(const QDBusError& error);

  private:
    // Ends the session of the given generation with an event (a failed connect while
    // connecting, a disconnect when connected).
    void endSession(uint64_t generation, int reason);
    void finishConnect(uint64_t generation, int error);
    // Delivers a battery level reported for the device at path, when it is the session's.
    void batteryReported(const QString& path, const QVariantMap& properties);
    // Under mutex_: drops the session and makes its late events void.
    void resetSessionLocked();
    // Under mutex_: the object path of one of the session's characteristics; kErrInvalidState
    // outside a connected session, kErrCharacteristicNotFound for a characteristic it never read.
    int characteristicPathLocked(uint16_t handle, QString& path) const;
    int subscribe(const CwclGattCharacteristic& characteristic, bool needNotifyProperty);

    mutable std::mutex mutex_;
    // Held while an event is delivered and by Disconnect(), so that Disconnect() returns only
    // after an event of the old session has been handled. Recursive: a handler may call
    // Disconnect() on the client's own thread.
    std::recursive_mutex event_mutex_;

    uint64_t address_ = 0;
    bool connect_link_ = false;
    bool drop_link_ = false;
    int state_ = 0;
    // Bumped whenever a session starts or ends; late replies and signals of older sessions carry
    // an older number and are dropped.
    uint64_t generation_ = 0;
    QString device_path_;
    QHash<uint16_t, QString> service_paths_;
    QHash<uint16_t, QString> characteristic_paths_;
    QHash<QString, uint16_t> characteristic_handles_;
    QHash<uint16_t, QByteArray> values_;
    QSet<QString> notifying_;

    std::unique_ptr<QDBusServiceWatcher> service_watcher_;
};

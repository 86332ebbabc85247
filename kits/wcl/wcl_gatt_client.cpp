/*
 * Runs a GATT session with one device through BlueZ's objects, moving between disconnected,
 * connecting and connected. Connect starts the session; property changes, removed objects or the
 * loss of bluetoothd complete or end it. ReadServices fills the path table that
 * ReadCharacteristics needs, which in turn fills the tables that subscribing, reading, writing and
 * value changes look up. mutex_ guards the session's fields, event_mutex_ spans the check and the
 * emit of an event, and where both are held event_mutex_ is taken first. generation_ grows when a
 * session starts or is reset, which exposes late answers.
 */
#include "kits/wcl/wcl_gatt_client.h"

#include "kits/wcl/bluez_objects.h"
#include "kits/wcl/wcl_bluetooth_radio.h"
#include "kits/wcl/wcl_result.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDebug>
#include <QMetaObject>

#include <algorithm>

namespace {

using namespace wcl;

QDBusMessage bluezCall(const QString& path, const QString& interface, const QString& method) {
    return QDBusMessage::createMethodCall(bluez::kService, path, interface, method);
}

// Sends a call whose answer nobody waits for (stopping notifications, a read that refreshes the
// cached value: its result comes back as a value change).
void sendAndForget(const QString& path, const QString& interface, const QString& method,
                   const QVariantList& arguments = {}) {
    QDBusMessage call = bluezCall(path, interface, method);
    call.setArguments(arguments);
    bluez::bus().send(call);
}

// Passed as {noOptions()}, this makes an argument list holding one empty dictionary. BlueZ's
// ReadValue takes an options dictionary, so a list without arguments would not fit its signature.
QVariantMap noOptions() {
    return {};
}

// Flags are matched as whole strings: a list of read and notify sets IsReadable and IsNotifiable
// and leaves the other three false. write and write-without-response are separate flags, so
// neither implies the other. Without a Flags property all five are false.
CwclGattCharacteristic characteristicRecord(const QString& path, const QVariantMap& properties,
                                            uint16_t serviceHandle) {
    CwclGattCharacteristic record;
    record.Uuid = CwclGattUuid::fromString(properties.value(QStringLiteral("UUID")).toString());
    record.Handle = bluez::attributeHandle(path, properties);
    record.ServiceHandle = serviceHandle;
    const QStringList flags = properties.value(QStringLiteral("Flags")).toStringList();
    record.IsReadable = flags.contains(QStringLiteral("read"));
    record.IsWritable = flags.contains(QStringLiteral("write"));
    record.IsWritableWithoutResponse = flags.contains(QStringLiteral("write-without-response"));
    record.IsNotifiable = flags.contains(QStringLiteral("notify"));
    record.IsIndicatable = flags.contains(QStringLiteral("indicate"));
    return record;
}

}  // namespace

CwclGattClient::CwclGattClient(QObject* parent) : QObject(parent) {
    QDBusConnection connection = bluez::bus();
    // Every property change of bluetoothd's objects: the device's link state and the values of
    // the characteristics. Signals of any other sender are not matched.
    connection.connect(bluez::kService, QString(), bluez::kPropertiesInterface,
                       QStringLiteral("PropertiesChanged"), this,
                       SLOT(onPropertiesChanged(QString, QVariantMap, QStringList, QDBusMessage)));
    // bluetoothd adds the battery interface once its plugin has read the first level, which may
    // be after the services were resolved.
    connection.connect(bluez::kService, QStringLiteral("/"), bluez::kObjectManagerInterface,
                       QStringLiteral("InterfacesAdded"), this,
                       SLOT(onInterfacesAdded(QDBusMessage)));
    connection.connect(bluez::kService, QStringLiteral("/"), bluez::kObjectManagerInterface,
                       QStringLiteral("InterfacesRemoved"), this,
                       SLOT(onInterfacesRemoved(QDBusObjectPath, QStringList)));
    service_watcher_ = std::make_unique<QDBusServiceWatcher>(
        bluez::kService, connection, QDBusServiceWatcher::WatchForUnregistration);
    connect(service_watcher_.get(), &QDBusServiceWatcher::serviceUnregistered, this,
            &CwclGattClient::onServiceUnregistered);
}

CwclGattClient::~CwclGattClient() {
    Disconnect();
}

// Accepted only while disconnected, like the two setters below, so that the target and the link
// options cannot change under a running session.
int CwclGattClient::SetAddress(uint64_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != kStateDisconnected) {
        return kErrInvalidState;
    }
    // Bits above the 48 of a Bluetooth address are cut off: 0x0001AABBCCDDEEFF becomes
    // 0xAABBCCDDEEFF.
    address_ = address & 0xFFFFFFFFFFFFULL;
    return kSuccess;
}

int CwclGattClient::SetConnectLink(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != kStateDisconnected) {
        return kErrInvalidState;
    }
    connect_link_ = on;
    return kSuccess;
}

int CwclGattClient::SetDropLinkOnDisconnect(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != kStateDisconnected) {
        return kErrInvalidState;
    }
    drop_link_ = on;
    return kSuccess;
}

int CwclGattClient::GetState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

// kSuccess means that the session was started; OnConnect brings its result. The device's present
// state picks one of three ways: linked and resolved completes through a queued call, not linked
// asks BlueZ to connect, and linked but unresolved waits for ServicesResolved. An error returned
// here leaves the state as it was and emits nothing.
int CwclGattClient::Connect(CwclBluetoothRadio* radio) {
    if (!radio) {
        return kErrInvalidArgument;
    }
    uint64_t address = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != kStateDisconnected) {
            return kErrInvalidState;
        }
        address = address_;
    }
    const QString path = radio->devicePath(address);
    QVariantMap device;
    QString error;
    if (!bluez::fetchProperties(path, bluez::kDeviceInterface, device, &error)) {
        qWarning().noquote() << "wcl: device" << path << "not available:" << error;
        return kErrDeviceNotFound;
    }
    const bool linked = device.value(QStringLiteral("Connected")).toBool();
    const bool resolved = device.value(QStringLiteral("ServicesResolved")).toBool();

    uint64_t generation = 0;
    bool connectLink = false;
    {
        // mutex_ was released for the blocking query, so the state is tested again. Of two Connect
        // calls running at once, the second to get here receives kErrInvalidState.
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != kStateDisconnected) {
            return kErrInvalidState;
        }
        if (!linked && !connect_link_) {
            return kErrNotConnected;
        }
        connectLink = !linked;
        state_ = kStateConnecting;
        // Say the count is 4: Connect makes it 5 and hands 5 to its callbacks, and a Disconnect
        // before they run makes it 6. finishConnect(5) then finds 5 != 6 and returns, so an
        // abandoned attempt cannot complete a later one.
        ++generation_;
        generation = generation_;
        device_path_ = path;
    }

    if (linked && resolved) {
        // The connect event always follows the call, never inside it.
        QMetaObject::invokeMethod(
            this, [this, generation] { finishConnect(generation, kSuccess); },
            Qt::QueuedConnection);
    } else if (connectLink) {
        // The link gets more time than an ordinary call: 5000 * 4 = 20000 ms.
        auto* watcher = new QDBusPendingCallWatcher(bluez::bus().asyncCall(
            bluezCall(path, bluez::kDeviceInterface, QStringLiteral("Connect")),
            bluez::kCallTimeoutMs * 4));
        // Connect may be called on a thread that runs no event loop. Moved to the client's thread,
        // the watcher delivers its answer there.
        watcher->moveToThread(thread());
        // The watcher goes with its answer, also when this client is gone by then.
        connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
        // With this as the context object, deleting the client removes the connection, so the
        // lambda does not run on a dead client.
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, generation](QDBusPendingCallWatcher* call) {
                    if (call->isError()) {
                        qWarning().noquote()
                            << "wcl: link to the device failed:" << call->error().message();
                        finishConnect(generation, kErrCallFailed);
                    }
                    // On success the session completes when bluetoothd reports the services
                    // as resolved.
                });
    }
    // Otherwise the link is up and the services are still being resolved: the session completes
    // with the ServicesResolved change (the watchdog of the caller bounds the wait).
    return kSuccess;
}

// Called from another thread, this waits until an event being emitted has been handled, and
// afterwards the old session emits nothing more. event_mutex_ is recursive so that a handler may
// call Disconnect from inside an event. No OnDisconnect is emitted for a session ended here, and a
// repeated call just returns kSuccess.
int CwclGattClient::Disconnect() {
    std::lock_guard<std::recursive_mutex> events(event_mutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == kStateDisconnected) {
        return kSuccess;
    }
    // Has to come before resetSessionLocked, which clears notifying_ and device_path_. The answers
    // are not awaited, so the locks are not held for a round trip to bluetoothd.
    for (const QString& path : qAsConst(notifying_)) {
        sendAndForget(path, bluez::kCharacteristicInterface, QStringLiteral("StopNotify"));
    }
    if (drop_link_ && !device_path_.isEmpty()) {
        sendAndForget(device_path_, bluez::kDeviceInterface, QStringLiteral("Disconnect"));
    }
    resetSessionLocked();
    return kSuccess;
}

// The caller holds mutex_. Paths, handles and values go, since they may differ after the next
// connect; the address and the two link options stay, so Connect can follow without setting them
// again. Raising generation_ makes calls that are still working outside the lock notice that their
// session is over.
void CwclGattClient::resetSessionLocked() {
    ++generation_;
    state_ = kStateDisconnected;
    device_path_.clear();
    service_paths_.clear();
    characteristic_paths_.clear();
    characteristic_handles_.clear();
    values_.clear();
    notifying_.clear();
}

// More than one route can lead here for the same attempt, and the first one wins: the state is
// then no longer kStateConnecting, so later ones return without a signal. On an error the session
// is reset before the signal, so a handler may call Connect again.
void CwclGattClient::finishConnect(uint64_t generation, int error) {
    std::lock_guard<std::recursive_mutex> events(event_mutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation != generation_ || state_ != kStateConnecting) {
            return;
        }
        if (error == kSuccess) {
            state_ = kStateConnected;
        } else {
            resetSessionLocked();
        }
    }
    // mutex_ is released by now because it is not recursive: a handler that calls ReadServices or
    // Subscribe would otherwise deadlock. event_mutex_ is still held, so a Disconnect on another
    // thread waits for the handler.
    emit OnConnect(this, error);
}

// Ends a session for a cause reported by the bus. A failed attempt is reported through OnConnect,
// an established session through OnDisconnect. With a stale generation or no session nothing is
// emitted: if Connected = false and the removal of the device object both arrive, the first is
// reported and the second finds the session closed.
void CwclGattClient::endSession(uint64_t generation, int reason) {
    std::lock_guard<std::recursive_mutex> events(event_mutex_);
    bool wasConnecting = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation != generation_ ||
            (state_ != kStateConnecting && state_ != kStateConnected)) {
            return;
        }
        wasConnecting = state_ == kStateConnecting;
        for (const QString& path : qAsConst(notifying_)) {
            sendAndForget(path, bluez::kCharacteristicInterface, QStringLiteral("StopNotify"));
        }
        resetSessionLocked();
    }
    if (wasConnecting) {
        emit OnConnect(this, reason);
    } else {
        emit OnDisconnect(this, reason);
    }
}

// Sorts changes by interface: Device1 drives the session, Battery1 goes to batteryReported, and
// GattCharacteristic1 updates the cached value and is emitted if subscribed. The map holds changed
// properties only, so a missing key is no news rather than false.
void CwclGattClient::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                         const QStringList& /*invalidated*/,
                                         const QDBusMessage& message) {
    const QString path = message.path();
    if (interface == bluez::kDeviceInterface) {
        uint64_t generation = 0;
        int state = kStateDisconnected;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (path != device_path_) {
                return;
            }
            generation = generation_;
            state = state_;
        }
        const auto linked = changed.constFind(QStringLiteral("Connected"));
        // Tested before ServicesResolved because one message can carry both as false; the reason
        // is then kReasonLinkLost. Connected = true needs no action, as the session waits for the
        // services.
        if (linked != changed.cend() && !linked.value().toBool()) {
            endSession(generation, kReasonLinkLost);
            return;
        }
        const auto resolved = changed.constFind(QStringLiteral("ServicesResolved"));
        if (resolved == changed.cend()) {
            return;
        }
        // True completes an attempt and is ignored once the session is up. False ends a session
        // that is up and is ignored while connecting, where unresolved services are normal.
        if (resolved.value().toBool()) {
            if (state == kStateConnecting) {
                finishConnect(generation, kSuccess);
            }
        } else if (state == kStateConnected) {
            // bluetoothd drops the service objects before it resolves them again.
            endSession(generation, kReasonServicesChanged);
        }
        return;
    }
    if (interface == bluez::kBatteryInterface) {
        batteryReported(path, changed);
        return;
    }
    if (interface != bluez::kCharacteristicInterface) {
        return;
    }
    const auto value = changed.constFind(QStringLiteral("Value"));
    if (value == changed.cend()) {
        return;
    }
    const QByteArray bytes = value.value().toByteArray();
    // Held from the lookup through the emit, so that a Disconnect cannot slip in between the
    // subscription check and the signal.
    std::lock_guard<std::recursive_mutex> events(event_mutex_);
    uint16_t handle = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != kStateConnected) {
            return;
        }
        // Paths become known through ReadCharacteristics; a change on a characteristic it has not
        // listed, such as one of another device, is dropped.
        const auto known = characteristic_handles_.constFind(path);
        if (known == characteristic_handles_.cend()) {
            return;
        }
        handle = known.value();
        // Cached even without a subscription, because this is how the answer to ReadValue's
        // request arrives.
        values_.insert(handle, bytes);
        if (!notifying_.contains(path)) {
            return;
        }
    }
    // The pointer refers to the buffer of a local and is good for the duration of the emit, so a
    // receiver that keeps the data must copy it. An empty value is passed on with size 0.
    emit OnCharacteristicChanged(this, handle,
                                 reinterpret_cast<const unsigned char*>(bytes.constData()),
                                 static_cast<uint>(bytes.size()));
}

// Shared by the two ways a level arrives: a changed property, and a Battery1 interface added after
// the session came up. The level is not stored.
void CwclGattClient::batteryReported(const QString& path, const QVariantMap& properties) {
    const auto percentage = properties.constFind(QStringLiteral("Percentage"));
    if (percentage == properties.cend()) {
        return;
    }
    bool ok = false;
    const uint level = percentage.value().toUInt(&ok);
    // 80 is passed on; a value that does not convert to a number, or one such as 300, is dropped
    // without an event.
    if (!ok || level > 255) {
        return;
    }
    std::lock_guard<std::recursive_mutex> events(event_mutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != kStateConnected || path != device_path_) {
            return;
        }
    }
    emit OnBatteryLevelChanged(this, static_cast<int>(level));
}

void CwclGattClient::onInterfacesAdded(const QDBusMessage& message) {
    QString path;
    bluez::InterfaceMap interfaces;
    if (!bluez::readInterfacesAdded(message, path, interfaces)) {
        return;
    }
    const auto battery = interfaces.constFind(bluez::kBatteryInterface);
    if (battery != interfaces.cend()) {
        batteryReported(path, battery.value());
    }
}

void CwclGattClient::onInterfacesRemoved(const QDBusObjectPath& path,
                                         const QStringList& interfaces) {
    uint64_t generation = 0;
    bool ours = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        generation = generation_;
        // Matches the device object or a characteristic that ReadCharacteristics has recorded.
        // Below the device, removing service0010/char0011 counts if that characteristic was
        // listed, while removing the object service0010 alone does not. When several
        // characteristics vanish together, the first ends the session and clears the tables, so
        // the others no longer match.
        ours =
            !device_path_.isEmpty() && (path.path() == device_path_ ||
                                        (path.path().startsWith(device_path_ + QLatin1Char('/')) &&
                                         characteristic_handles_.contains(path.path())));
    }
    if (!ours) {
        return;
    }
    if (interfaces.contains(bluez::kDeviceInterface)) {
        endSession(generation, kReasonLinkLost);
    } else {
        endSession(generation, kReasonServicesChanged);
    }
}

void CwclGattClient::onServiceUnregistered() {
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        generation = generation_;
    }
    // mutex_ has to be released first: endSession takes event_mutex_ and then mutex_, so calling
    // it with mutex_ held would deadlock.
    endSession(generation, kReasonStackGone);
}

void CwclGattClient::onWriteDone() {}

// WriteValue has already returned kSuccess by now, so the log is the only trace of a refusal.
void CwclGattClient::onWriteFailed(const QDBusError& error) {
    qWarning().noquote() << "wcl: write refused:" << error.name() << error.message();
}

// Works on a snapshot of the object tree fetched without mutex_ and checks the generation before
// storing anything. If the session ended meanwhile, the list is emptied and kErrInvalidState
// returned, so that a new session does not inherit old paths. A device without services gives
// kSuccess and an empty list.
int CwclGattClient::ReadServices(QList<CwclGattService>& services) {
    services.clear();
    QString devicePath;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != kStateConnected) {
            return kErrInvalidState;
        }
        devicePath = device_path_;
        generation = generation_;
    }
    bluez::ObjectMap objects;
    QString error;
    if (!bluez::fetchManagedObjects(objects, &error)) {
        qWarning().noquote() << "wcl: reading services failed:" << error;
        return kErrCallFailed;
    }
    QHash<uint16_t, QString> paths;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const auto service = it.value().constFind(bluez::kServiceInterface);
        if (service == it.value().cend() ||
            service.value().value(QStringLiteral("Device")).value<QDBusObjectPath>().path() !=
                devicePath) {
            continue;
        }
        CwclGattService record;
        record.Uuid =
            CwclGattUuid::fromString(service.value().value(QStringLiteral("UUID")).toString());
        record.Handle = bluez::attributeHandle(it.key(), service.value());
        paths.insert(record.Handle, it.key());
        services.append(record);
    }
    std::sort(
        services.begin(), services.end(),
        [](const CwclGattService& a, const CwclGattService& b) { return a.Handle < b.Handle; });
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation != generation_) {
        services.clear();
        return kErrInvalidState;
    }
    service_paths_ = paths;
    return kSuccess;
}

int CwclGattClient::ReadCharacteristics(const CwclGattService& service,
                                        QList<CwclGattCharacteristic>& characteristics) {
    characteristics.clear();
    QString servicePath;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != kStateConnected) {
            return kErrInvalidState;
        }
        // Handles recorded in an earlier session are gone after a reset, so a kept service record
        // needs a new ReadServices before it is found here.
        servicePath = service_paths_.value(service.Handle);
        generation = generation_;
    }
    if (servicePath.isEmpty()) {
        return kErrServiceNotFound;
    }
    bluez::ObjectMap objects;
    QString error;
    if (!bluez::fetchManagedObjects(objects, &error)) {
        qWarning().noquote() << "wcl: reading characteristics failed:" << error;
        return kErrCallFailed;
    }
    QHash<QString, uint16_t> handles;
    QHash<uint16_t, QByteArray> values;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const auto characteristic = it.value().constFind(bluez::kCharacteristicInterface);
        if (characteristic == it.value().cend() || characteristic.value()
                                                           .value(QStringLiteral("Service"))
                                                           .value<QDBusObjectPath>()
                                                           .path() != servicePath) {
            continue;
        }
        const CwclGattCharacteristic record =
            characteristicRecord(it.key(), characteristic.value(), service.Handle);
        handles.insert(it.key(), record.Handle);
        const QByteArray value =
            characteristic.value().value(QStringLiteral("Value")).toByteArray();
        if (!value.isEmpty()) {
            values.insert(record.Handle, value);
        }
        characteristics.append(record);
    }
    std::sort(characteristics.begin(), characteristics.end(),
              [](const CwclGattCharacteristic& a, const CwclGattCharacteristic& b) {
                  return a.Handle < b.Handle;
              });
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation != generation_) {
        characteristics.clear();
        return kErrInvalidState;
    }
    // Merged rather than replaced: one call covers one service, and the characteristics of
    // services read earlier must stay reachable.
    for (auto it = handles.cbegin(); it != handles.cend(); ++it) {
        characteristic_handles_.insert(it.key(), it.value());
        characteristic_paths_.insert(it.value(), it.key());
    }
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // On a repeated read a cached value wins over the snapshot, because a change may have
        // arrived after the snapshot was taken: if the snapshot holds 1 and a notification has
        // stored 2 since, 2 stays.
        if (!values_.contains(it.key())) {
            values_.insert(it.key(), it.value());
        }
    }
    return kSuccess;
}

// Rereads the services on each call, which also fills the table ReadCharacteristics needs.
// Services without a short UUID are passed over, and of several matches the one with the lowest
// handle is returned, because the list is sorted.
int CwclGattClient::FindService(uint16_t uuid, CwclGattService& service) {
    service = CwclGattService();
    QList<CwclGattService> services;
    const int result = ReadServices(services);
    if (result != kSuccess) {
        return result;
    }
    for (const CwclGattService& candidate : qAsConst(services)) {
        if (candidate.Uuid.IsShortUuid && candidate.Uuid.ShortUuid == uuid) {
            service = candidate;
            return kSuccess;
        }
    }
    return kErrServiceNotFound;
}

int CwclGattClient::FindCharacteristic(const CwclGattService& service, uint16_t uuid,
                                       CwclGattCharacteristic& characteristic) {
    characteristic = CwclGattCharacteristic();
    QList<CwclGattCharacteristic> characteristics;
    const int result = ReadCharacteristics(service, characteristics);
    if (result != kSuccess) {
        return result;
    }
    for (const CwclGattCharacteristic& candidate : qAsConst(characteristics)) {
        if (candidate.Uuid.IsShortUuid && candidate.Uuid.ShortUuid == uuid) {
            characteristic = candidate;
            return kSuccess;
        }
    }
    return kErrCharacteristicNotFound;
}

// The caller holds mutex_. A characteristic record from an earlier session fails here until
// ReadCharacteristics has listed its handle again.
int CwclGattClient::characteristicPathLocked(uint16_t handle, QString& path) const {
    path.clear();
    if (state_ != kStateConnected) {
        return kErrInvalidState;
    }
    if (handle != 0) {
        path = characteristic_paths_.value(handle);
    }
    return path.isEmpty() ? kErrCharacteristicNotFound : kSuccess;
}

int CwclGattClient::Subscribe(const CwclGattCharacteristic& characteristic) {
    return subscribe(characteristic, false);
}

int CwclGattClient::SubscribeWithConfiguration(const CwclGattCharacteristic& characteristic) {
    return subscribe(characteristic, true);
}

int CwclGattClient::subscribe(const CwclGattCharacteristic& characteristic,
                              bool needNotifyProperty) {
    if (needNotifyProperty && !characteristic.IsNotifiable && !characteristic.IsIndicatable) {
        return kErrNotSupported;
    }
    QString path;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int found = characteristicPathLocked(characteristic.Handle, path);
        if (found != kSuccess) {
            return found;
        }
        // A second Subscribe returns kSuccess without a call, also while the first is still
        // waiting for its reply.
        if (notifying_.contains(path)) {
            return kSuccess;
        }
        // Marked before the call: a first notification may come right behind the reply, and
        // the thread that delivers it need not be the one waiting for the reply.
        notifying_.insert(path);
        generation = generation_;
    }
    // Blocks for up to 5000 ms with no lock held, so that another thread can process value changes
    // meanwhile.
    const QDBusMessage reply = bluez::bus().call(
        bluezCall(path, bluez::kCharacteristicInterface, QStringLiteral("StartNotify")),
        QDBus::Block, bluez::kCallTimeoutMs);
    std::lock_guard<std::mutex> lock(mutex_);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning().noquote() << "wcl: StartNotify of" << path << "refused:" << reply.errorName()
                             << reply.errorMessage();
        // If the generation differs, the reset has already cleared this mark, and an equal path in
        // notifying_ belongs to a newer session and must stay.
        if (generation == generation_) {
            notifying_.remove(path);
        }
        return kErrCallFailed;
    }
    if (generation != generation_) {
        // The session ended during the call: do not leave notifications running for it.
        sendAndForget(path, bluez::kCharacteristicInterface, QStringLiteral("StopNotify"));
        return kErrInvalidState;
    }
    return kSuccess;
}

// Returns the cached value and requests a fresh one in the same call. With nothing cached yet the
// result is kErrNoValue; once bluetoothd publishes the answer, onPropertiesChanged stores it and a
// later call returns it.
int CwclGattClient::ReadValue(const CwclGattCharacteristic& characteristic, QByteArray& value) {
    value.clear();
    if (!characteristic.IsReadable) {
        return kErrNotSupported;
    }
    QString path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int found = characteristicPathLocked(characteristic.Handle, path);
        if (found != kSuccess) {
            return found;
        }
        value = values_.value(characteristic.Handle);
    }
    // bluetoothd answers a read and also publishes the new value as a change of "Value", which
    // refreshes the cache; the caller is never blocked on the radio.
    sendAndForget(path, bluez::kCharacteristicInterface, QStringLiteral("ReadValue"),
                  {noOptions()});
    return value.isEmpty() ? kErrNoValue : kSuccess;
}

// Unlike ReadValue this blocks on bluetoothd. level stays -1 on failure, and kErrNotSupported
// covers a missing battery interface as well as a failed query.
int CwclGattClient::ReadBatteryLevel(int& level) {
    level = -1;
    QString devicePath;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != kStateConnected) {
            return kErrInvalidState;
        }
        devicePath = device_path_;
    }
    QVariantMap properties;
    if (!bluez::fetchProperties(devicePath, bluez::kBatteryInterface, properties)) {
        return kErrNotSupported;
    }
    bool ok = false;
    const uint percentage = properties.value(QStringLiteral("Percentage")).toUInt(&ok);
    if (!ok || percentage > 255) {
        return kErrNotSupported;
    }
    level = static_cast<int>(percentage);
    return kSuccess;
}

// kSuccess means that the write was handed to the bus, not that it was carried out; the reply
// comes later to onWriteDone or onWriteFailed, which run on the client's thread.
int CwclGattClient::WriteValue(const CwclGattCharacteristic& characteristic,
                               const unsigned char* data, unsigned int length) {
    if (!data || length == 0) {
        return kErrInvalidArgument;
    }
    if (!characteristic.IsWritableWithoutResponse && !characteristic.IsWritable) {
        return kErrNotSupported;
    }
    QString path;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int found = characteristicPathLocked(characteristic.Handle, path);
        if (found != kSuccess) {
            return found;
        }
    }
    QDBusMessage call =
        bluezCall(path, bluez::kCharacteristicInterface, QStringLiteral("WriteValue"));
    const QVariantMap options{{QStringLiteral("type"), QStringLiteral("command")}};
    // QByteArray copies the bytes, so the caller may reuse its buffer as soon as this returns.
    call << QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(length)) << options;
    if (!bluez::bus().callWithCallback(call, this, SLOT(onWriteDone()),
                                       SLOT(onWriteFailed(QDBusError)), bluez::kCallTimeoutMs)) {
        return kErrCallFailed;
    }
    return kSuccess;
}

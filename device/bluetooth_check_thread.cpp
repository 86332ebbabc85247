#include "device/bluetooth_check_thread.h"

#include "core/os_version.h"
#include "kits/wcl/wcl_bluetooth_manager.h"
#include "kits/wcl/wcl_bluetooth_radio.h"
#include "kits/wcl/wcl_device_monitor.h"
#include "kits/wcl/wcl_result.h"

#include <QDebug>
#include <QReadLocker>
#include <QWriteLocker>

#include <chrono>
#include <cstring>
#include <exception>

namespace {

// The word a mouse's Bluetooth name holds.
const QString kProductWord = QStringLiteral("Zephrin");

// Short UUIDs and unfilled ones are refused, so the callers can compare just the last bytes
// without taking a standard service for one of the mouse's.
bool isVendorUuid(const CwclGattUuid& uuid) {
    return !uuid.IsShortUuid && !uuid.LongUuid.isNull();
}

QString braced(const CwclGattUuid& uuid) {
    return QStringLiteral("{") + uuid.toString() + QStringLiteral("}");
}

// The cast to unsigned makes a negative code print as its bit pattern: -1 gives FFFFFFFF, 5 gives
// 00000005. The callers put the 0x in front themselves, so toUpper() touches the digits alone.
QString hexCode(int code) {
    return QStringLiteral("%1").arg(static_cast<uint>(code), 8, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

// A failed Open() is logged and construction goes on; each later search asks the manager for a
// radio again. The two connections made here stay for the object's life, unlike those of
// registerHandlers(), which are renewed for each attempt.
BluetoothCheckThread::BluetoothCheckThread(QObject* parent)
    : DeviceConnectCheckThread(parent),
      bluetooth_manager_(std::make_unique<CwclBluetoothManager>()),
      device_monitor_(std::make_unique<CwclDeviceMonitor>()) {
    const int result = bluetooth_manager_->Open();
    if (result != wcl::kSuccess) {
        qWarning().noquote() << "Bluetooth manager open failed: 0x" + hexCode(result);
    }
    // Automatic: queued when the read loop's thread emits, direct when the GUI thread does.
    connect(this, &BluetoothCheckThread::connected, this, &BluetoothCheckThread::onConnected);
    // Direct is enough here: onDevicesChanged() just sets flags under queue_mutex_ and notifies,
    // so it can run in the emitting thread without a turn of the event loop.
    connect(
        device_monitor_.get(), &CwclDeviceMonitor::OnDevicesChanged, this,
        [this](void*, quint64 address, bool linkUp) { onDevicesChanged(address, linkUp); },
        Qt::DirectConnection);
}

// The order matters. The monitor goes first so that no change report arrives during the teardown,
// then the thread is ended, and only then are the session and the manager closed, because the read
// loop uses both.
BluetoothCheckThread::~BluetoothCheckThread() {
    device_monitor_.reset();
    // The read loop calls the overrides: end it while this part of the object still exists.
    requestInterruption();
    // The interruption flag alone wakes nobody who sleeps on queue_cv_. It is set before this
    // notify, so a wait in waitForSearch() finds it when it tests its condition again, while
    // readData() reacts to stop_.
    wakeReader();
    wait();
    // The session was opened on a radio that belongs to the manager, so it ends before the manager
    // closes.
    gatt_client_.Disconnect();
    bluetooth_manager_->Close();
}

int BluetoothCheckThread::transportType() {
    return 2;
}

bool BluetoothCheckThread::isEnabled() {
    return isNewerThanWindows8_1();
}

// True only once every set-up step of the attempt has passed, not as soon as the GATT session is
// open; it turns false again on a disconnect event or in closeDevice().
bool BluetoothCheckThread::isConnected() {
    QReadLocker lock(&subscribed_lock_);
    return subscribed_;
}

// Old connections are dropped first: a second set beside them would deliver each notification
// twice and so queue each packet twice.
void BluetoothCheckThread::registerHandlers() {
    unregisterHandlers();
    // Direct: the kit emits on the GUI thread and the value pointer lives only during the call.
    handler_connections_ << connect(&gatt_client_, &CwclGattClient::OnConnect, this,
                                    &BluetoothCheckThread::onWclGattClientConnect,
                                    Qt::DirectConnection)
                         << connect(&gatt_client_, &CwclGattClient::OnDisconnect, this,
                                    &BluetoothCheckThread::onWclGattClientDisConnect,
                                    Qt::DirectConnection)
                         << connect(&gatt_client_, &CwclGattClient::OnCharacteristicChanged, this,
                                    &BluetoothCheckThread::onWclGattClientCharacteristicChanged,
                                    Qt::DirectConnection)
                         << connect(&gatt_client_, &CwclGattClient::OnBatteryLevelChanged, this,
                                    &BluetoothCheckThread::onWclGattClientBatteryLevelChanged,
                                    Qt::DirectConnection);
}

// Disconnecting by stored handle leaves the connections made in the constructor alone.
void BluetoothCheckThread::unregisterHandlers() {
    for (const QMetaObject::Connection& connection : qAsConst(handler_connections_)) {
        disconnect(connection);
    }
    handler_connections_.clear();
}

// True means that a candidate was found and its connection requested, not that the mouse is
// linked; readData() learns how that went. The handlers are registered before the search because
// the GUI thread may start connecting before this method returns.
bool BluetoothCheckThread::openDevice() {
    registerHandlers();
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // A stop requested before this attempt began must not be forgotten.
        stop_ = isInterruptionRequested();
        // Packets left over from the last attempt must not be read as data of this one.
        queue_.clear();
        // A late request of the last attempt finds nothing to connect while this one waits.
        candidates_.clear();
        candidate_index_ = -1;
        attempt_linked_ = false;
        QWriteLocker subscribed(&subscribed_lock_);
        subscribed_ = false;
    }
    if (waitForSearch() && devicePair()) {
        // The GUI thread may already be connecting by now. That does no harm, since outcome_
        // belongs to the read loop's thread alone.
        outcome_ = Outcome::Attempting;
        return true;
    }
    // outcome_ still holds the previous result here, so a row of empty searches logs this once, at
    // the first of them.
    if (outcome_ != Outcome::NoCandidate && !isInterruptionRequested()) {
        qInfo() << "No mouse among the paired, connected devices; waiting for bluetoothd to "
                   "report a change";
    }
    outcome_ = Outcome::NoCandidate;
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // With stop_ set and the queue empty, a readData() call made now returns -1 at once instead of
    // sitting out the watchdog.
    stop_ = true;
    return false;
}

bool BluetoothCheckThread::waitForSearch() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(queue_mutex_);
    const auto interrupted = [this] { return isInterruptionRequested(); };
    const auto held = [this] { return !isLinkAllowed(); };
    for (;;) {
        if (held()) {
            // Another session's program may be using the mouse: no search, no link, until this
            // session is at the screen again; then at once, whatever the last outcome was.
            qInfo() << "No link attempt while the session is not at the screen";
            queue_cv_.wait(lock, [&] { return interrupted() || !held(); });
            retry_delay_ms_ = 0;
            break;
        }
        if (outcome_ == Outcome::Failed) {
            // The same device would most likely fail again at once: pause, unless its link
            // comes up anew (the mouse was switched off and on, its services resolved late).
            const auto until = Clock::now() + std::chrono::milliseconds(retry_delay_ms_);
            queue_cv_.wait_until(lock, until,
                                 [&] { return interrupted() || failed_link_up_ || held(); });
        } else if (outcome_ == Outcome::NoCandidate) {
            const auto until = Clock::now() + std::chrono::milliseconds(rescan_ms_.load());
            queue_cv_.wait_until(lock, until,
                                 [&] { return interrupted() || devices_changed_ || held(); });
        }
        if (interrupted() || !held()) {
            break;
        }
    }
    if (failed_link_up_) {
        // A new link of the failed device: its failures start over.
        retry_delay_ms_ = 0;
    }
    if (devices_changed_ && outcome_ != Outcome::None && outcome_ != Outcome::Linked) {
        queue_cv_.wait_for(lock, std::chrono::milliseconds(kSettleMs), interrupted);
    }
    devices_changed_ = false;
    failed_link_up_ = false;
    return !interrupted();
}

void BluetoothCheckThread::onLinkAllowanceChanged() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_cv_.notify_one();
}

// Address 0 is excluded because failed_address_ is 0 until an attempt has failed, and the two
// would match. A change of some other device still wakes the reader, but the pause after a failure
// goes on.
void BluetoothCheckThread::onDevicesChanged(quint64 address, bool linkUp) {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    devices_changed_ = true;
    if (linkUp && address != 0 && address == failed_address_) {
        failed_link_up_ = true;
    }
    queue_cv_.notify_one();
}

// Takes the paired devices that are linked now and whose name holds the product word, and requests
// a connection to the first. The list is emptied up front, so on each early return onConnected()
// finds nothing to connect.
bool BluetoothCheckThread::devicePair() {
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        candidates_.clear();
        candidate_index_ = -1;
    }
    if (!bluetooth_manager_) {
        reportSearchFailure(QStringLiteral("devicePair -> bluetooth_manager_ nullptr"));
        return false;
    }
    CwclBluetoothRadio* radio = nullptr;
    int result = bluetooth_manager_->GetLeRadio(radio);
    if (result != wcl::kSuccess) {
        reportSearchFailure(QStringLiteral("Vintle Get working radio failed %1").arg(result));
        return false;
    }
    if (!radio) {
        return false;
    }
    // Stored before connected() is emitted, since onConnected() reads it on the other thread.
    radio_.store(radio);

    QList<uint64_t> devices;
    result = radio->EnumPairedDevices(devices);
    if (result != wcl::kSuccess) {
        reportSearchFailure(QStringLiteral("Enum paired failed: 0x:") + hexCode(result));
        return false;
    }
    // Both calls went through, so the remembered failure is forgotten; if the same one comes back
    // later it is logged again.
    last_search_failure_.clear();
    if (devices.isEmpty()) {
        return false;
    }

    QStringList found;
    for (const uint64_t device : qAsConst(devices)) {
        bool linked = false;
        // A device whose status or name cannot be read is passed over, so one bad entry does not
        // fail the whole search.
        if (radio->GetRemoteConnectionStatus(device, linked) != wcl::kSuccess || !linked) {
            continue;
        }
        QString name;
        if (radio->GetRemoteName(device, name) != wcl::kSuccess) {
            continue;
        }
        // The low 48 bits as twelve hex digits, four from the upper 16 bits and eight from the
        // rest: 0xAABBCCDDEEFF becomes AABB and CCDDEEFF. The fixed width keeps leading zeros, and
        // onConnected() parses the text back to the same number.
        const QString address =
            QString::asprintf("%.4X%.8X", static_cast<unsigned>((device >> 32) & 0xFFFF),
                              static_cast<unsigned>(device & 0xFFFFFFFFu));
        if (name.contains(kProductWord, Qt::CaseInsensitive)) {
            found.append(address);
            qInfo().noquote() << "name:" << name << "; mac:" << address;
        }
    }
    if (found.isEmpty()) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        candidates_ = found;
        candidate_index_ = 0;
    }
    attempt_address_ = found.constFirst().toULongLong(nullptr, 16);
    // Emitted after the list is in place and the lock released: onConnected() takes queue_mutex_
    // itself, so a direct call made under the lock would deadlock.
    emit connected();
    return true;
}

// Compares with the latest line only, so two failures that take turns are both logged each time.
void BluetoothCheckThread::reportSearchFailure(const QString& line) {
    if (line == last_search_failure_) {
        return;
    }
    last_search_failure_ = line;
    qWarning().noquote() << line;
}

void BluetoothCheckThread::onConnected() {
    QString address;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        if (candidates_.isEmpty()) {
            // A request of an attempt that is already over (its list was cleared by a new
            // search): it must not end the attempt now running.
            return;
        }
        if (stop_) {
            return;
        }
        if (!isLinkAllowed()) {
            // The session left the screen during the search: the mouse is left alone.
            stop_ = true;
            queue_cv_.notify_one();
            return;
        }
        if (candidate_index_ > 0 || candidate_index_ < 0 ||
            candidate_index_ >= candidates_.size()) {
            // Only the first candidate is tried in an attempt; a failed connection ends it.
            stop_ = true;
            queue_cv_.notify_one();
            return;
        }
        address = candidates_.at(candidate_index_);
    }
    if (gatt_client_.GetState() != wcl::kStateDisconnected) {
        // The connection of this attempt is already under way (a repeated request).
        return;
    }
    qInfo() << "Start Connecting";
    try {
        bool ok = false;
        const uint64_t value = address.toULongLong(&ok, 16);
        int result = ok ? wcl::kSuccess : wcl::kErrInvalidArgument;
        if (result == wcl::kSuccess) {
            result = gatt_client_.SetAddress(value);
        }
        if (result == wcl::kSuccess) {
            result = gatt_client_.SetConnectLink(false);
        }
        if (result == wcl::kSuccess) {
            result = gatt_client_.SetDropLinkOnDisconnect(false);
        }
        if (result == wcl::kSuccess) {
            result = gatt_client_.Connect(radio_.load());
        }
        if (result != wcl::kSuccess) {
            qWarning() << " gatt_client_.Connect fail: " << result;
            endAttempt();
        }
    } catch (const std::exception& e) {
        qWarning() << "connect exception: " << e.what();
        endAttempt();
    }
}

void BluetoothCheckThread::onWclGattClientConnect(void* sender, const int error) {
    if (sender != &gatt_client_) {
        return;
    }
    const int state = gatt_client_.GetState();
    qInfo() << "client->GetState: " << state;
    if (error != wcl::kSuccess) {
        qWarning().noquote() << "GATT session failed: 0x" + hexCode(error);
    }
    if (state != wcl::kStateConnected) {
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            candidate_index_ += 1;
        }
        emit connected();
        qWarning() << "onWclGattClientConnect state faile";
        return;
    }
    if (!isLinkAllowed()) {
        // The session left the screen while the session attached: nothing is subscribed.
        qInfo() << "Link attempt left: the session is not at the screen";
        endAttempt();
        return;
    }
    if (!readDeviceService()) {
        // bluetoothd has resolved the services before the connect event: connecting the same
        // device again finds the same ones, so the attempt ends and the read loop retries.
        qWarning() << "not find service 1910.";
        endAttempt();
        return;
    }
    // Once a step has ended the attempt, the later ones would only hold the GUI thread in
    // blocking calls (up to their time-out each when bluetoothd stalls) and keep closeDevice()
    // waiting for this handler.
    setupSppservice();
    if (!attemptStopped()) {
        setupAudioService();
    }
    if (!attemptStopped()) {
        setupBatteryService();
    }
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        if (stop_) {
            // A step failed (or the link went): the attempt is ending and must not count as
            // linked.
            qWarning() << "Subscribe Characteristics incomplete; the attempt ends";
            return;
        }
        attempt_linked_ = true;
        QWriteLocker subscribed(&subscribed_lock_);
        subscribed_ = true;
    }
    qInfo() << "Subscribe Characteristics Successfully";
}

// Recognises the mouse's services by the last two bytes of the long UUID: one ending in 1910 is
// stored as spp_service_, one ending in 1911 as audio_service_. If two services match, the later
// one wins. A missing audio service is accepted here, a missing first one is not.
bool BluetoothCheckThread::readDeviceService() {
    QList<CwclGattService> services;
    const int result = gatt_client_.ReadServices(services);
    if (result != wcl::kSuccess) {
        qWarning() << "Read Service Error: " << result;
        std::lock_guard<std::mutex> lock(records_mutex_);
        records_.services.clear();
        return false;
    }
    CwclGattService spp;
    CwclGattService audio;
    for (const CwclGattService& service : qAsConst(services)) {
        if (!isVendorUuid(service.Uuid) || service.Uuid.secondLastByte() != 0x19) {
            continue;
        }
        if (service.Uuid.lastByte() == 0x10) {
            spp = service;
            qInfo().noquote() << "spp_service_:" << service.Uuid.toString();
        } else if (service.Uuid.lastByte() == 0x11) {
            audio = service;
            qInfo().noquote() << "audio_service_:" << service.Uuid.toString();
        }
    }
    {
        std::lock_guard<std::mutex> lock(records_mutex_);
        records_.services = services;
        records_.spp_service_ = spp;
        records_.audio_service_ = audio;
    }
    // A record that was never filled has handle 0, which stands for "not found" here and in the
    // steps below.
    if (spp.Handle == 0) {
        qWarning() << "not found 0x00010203-0405-0607-0809-0a0b0c0d1910.";
        return false;
    }
    return true;
}

// On an error or an empty list it ends the attempt itself, so the callers just return. The stored
// list is that of the service read last: the audio service's replaces the first one's.
bool BluetoothCheckThread::readCharacteristics(const CwclGattService& service,
                                               QList<CwclGattCharacteristic>& characteristics) {
    const int result = gatt_client_.ReadCharacteristics(service, characteristics);
    {
        std::lock_guard<std::mutex> lock(records_mutex_);
        records_.characteristics = characteristics;
    }
    if (result != wcl::kSuccess) {
        qWarning().noquote() << "Read Characteristics Error: " << result
                             << ";service:" << service.Uuid.toString();
        endAttempt();
        return false;
    }
    if (characteristics.isEmpty()) {
        qWarning() << "FCharacteristics.size: 0";
        endAttempt();
        return false;
    }
    return true;
}

// Sorts the characteristics by the last UUID byte, stores them, then subscribes to two of them. It
// works on local copies so that records_mutex_ is not held during the client calls, which can
// block for long, while another thread asks isWritable() or writes.
void BluetoothCheckThread::setupSppservice() {
    CwclGattService service;
    {
        std::lock_guard<std::mutex> lock(records_mutex_);
        service = records_.spp_service_;
    }
    QList<CwclGattCharacteristic> characteristics;
    if (!readCharacteristics(service, characteristics)) {
        return;
    }
    CwclGattCharacteristic notify;
    CwclGattCharacteristic write;
    CwclGattCharacteristic audio;
    for (const CwclGattCharacteristic& characteristic : qAsConst(characteristics)) {
        if (!isVendorUuid(characteristic.Uuid)) {
            continue;
        }
        qInfo().noquote() << "characterUuid.buf:" << braced(characteristic.Uuid);
        switch (characteristic.Uuid.lastByte()) {
            case 0x10:
                notify = characteristic;
                break;
            case 0x11:
                write = characteristic;
                qInfo() << "IsWritableWithoutResponse:" << characteristic.IsWritableWithoutResponse;
                break;
            case 0x14:
                audio = characteristic;
                break;
            default:
                break;
        }
    }
    {
        // Stored together in one step, so a writer sees the complete set; a characteristic that
        // was not found is stored as an empty record. From here on writeData2Device() uses the new
        // write characteristic, even before the subscriptions below are done.
        std::lock_guard<std::mutex> lock(records_mutex_);
        records_.notify_characteristic_ = notify;
        records_.write_characteristic_ = write;
        records_.audio_characteristic_ = audio;
    }
    // Both subscriptions are required: the first that fails ends the attempt, and the link is
    // never marked.
    int result = gatt_client_.Subscribe(notify);
    if (result != wcl::kSuccess) {
        qWarning() << "Subscribe notify_characteristic_ Error: " << result;
        endAttempt();
        return;
    }
    result = gatt_client_.Subscribe(audio);
    if (result != wcl::kSuccess) {
        qWarning() << "Subscribe audio_characteristic_ Error: " << result;
        endAttempt();
        return;
    }
    qInfo() << "Subscribe spp service notify ok";
}

// Only the absence of the service is tolerated. Once it is there, a failed read, an empty list or
// a failed subscription ends the attempt like a failure in setupSppservice().
void BluetoothCheckThread::setupAudioService() {
    CwclGattService service;
    {
        std::lock_guard<std::mutex> lock(records_mutex_);
        service = records_.audio_service_;
    }
    if (service.Handle == 0) {
        // The audio service is optional: without it the mouse still links for keys and status.
        qInfo() << "audio service not found; linking without it";
        return;
    }
    QList<CwclGattCharacteristic> characteristics;
    if (!readCharacteristics(service, characteristics)) {
        return;
    }
    CwclGattCharacteristic mic;
    CwclGattCharacteristic speaker;
    for (const CwclGattCharacteristic& characteristic : qAsConst(characteristics)) {
        if (!isVendorUuid(characteristic.Uuid)) {
            continue;
        }
        if (characteristic.Uuid.lastByte() == 0x19) {
            mic = characteristic;
            qInfo() << "audio_mic_characteristic_.handle:" << characteristic.Handle;
        } else if (characteristic.Uuid.lastByte() == 0x18) {
            speaker = characteristic;
            qInfo() << "audio_speaker_characteristic_.handle:" << characteristic.Handle;
        }
    }
    {
        std::lock_guard<std::mutex> lock(records_mutex_);
        records_.audio_mic_characteristic_ = mic;
        records_.audio_speaker_characteristic_ = speaker;
    }
    const int result = gatt_client_.Subscribe(speaker);
    if (result != wcl::kSuccess) {
        qWarning() << "Subscribe audio_speaker_char_ Error: " << result;
        endAttempt();
        return;
    }
    qInfo() << "Subscribe audio_speaker_char_ ok";
}

// Chooses where the battery level comes from: the characteristic if it is exported, else the level
// bluetoothd reports. None of its failures ends the attempt.
void BluetoothCheckThread::setupBatteryService() {
    CwclGattService service;
    if (gatt_client_.FindService(0x180F, service) != wcl::kSuccess) {
        qInfo() << "Battery service (0x180F) not found.";
        // bluetoothd's battery plugin claims the service and reports the level itself.
        int reported = -1;
        if (gatt_client_.ReadBatteryLevel(reported) == wcl::kSuccess) {
            qInfo() << "Battery level reported by bluetoothd:" << reported;
            takeReportedBattery(reported);
        } else {
            qInfo() << "bluetoothd reports no battery level yet; following its changes";
        }
        return;
    }
    CwclGattCharacteristic level;
    // Nothing is stored on this path, so levels reported by bluetoothd are still accepted by
    // takeReportedBattery().
    if (gatt_client_.FindCharacteristic(service, 0x2A19, level) != wcl::kSuccess) {
        qWarning() << "Battery level characteristic (0x2A19) not found.";
        return;
    }
    {
        // From now on the stored handle is not 0, which makes takeReportedBattery() ignore the
        // other source, so the two never compete.
        std::lock_guard<std::mutex> lock(records_mutex_);
        records_.battery_service_ = service;
        records_.battery_characteristic_ = level;
    }
    qInfo().noquote() << QStringLiteral("battery_char_: UUID=%1  Handle=0x%2")
                             .arg(level.Uuid.toString())
                             .arg(level.Handle, 4, 16, QLatin1Char('0'));
    if (level.IsReadable) {
        // bluetoothd knows no value before a read: start one, its answer arrives as a change.
        QByteArray known;
        gatt_client_.ReadValue(level, known);
    }
    if (!level.IsNotifiable) {
        return;
    }
    const int result = gatt_client_.SubscribeWithConfiguration(level);
    if (result != wcl::kSuccess) {
        // The battery is a nicety: the link goes on without its notifications.
        qWarning().noquote()
            << QStringLiteral("Battery subscribe failed: 0x%1").arg(hexCode(result));
    } else {
        qInfo() << "Subscribed to battery notifications.";
    }
}

// The bytes are copied into a packet of their own because the pointer is valid only during the
// call. A notification of length 0 still becomes a packet, for which readData() returns 0.
void BluetoothCheckThread::onWclGattClientCharacteristicChanged(void* sender, quint16 /*handle*/,
                                                                const unsigned char* value,
                                                                uint length) {
    if (sender != &gatt_client_ || !value) {
        return;
    }
    QByteArray packet(reinterpret_cast<const char*>(value), static_cast<int>(length));
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.push_back(std::move(packet));
    queue_cv_.notify_one();
}

void BluetoothCheckThread::onWclGattClientBatteryLevelChanged(void* sender, int level) {
    if (sender != &gatt_client_) {
        return;
    }
    takeReportedBattery(level);
}

// Keeps the level for getDeviceBattery() and also queues it, so the read loop hears of it: 87
// becomes the single byte 0x57. The two mutexes are taken one after the other, never nested, so no
// lock order between them has to be kept.
void BluetoothCheckThread::takeReportedBattery(int level) {
    {
        std::lock_guard<std::mutex> lock(records_mutex_);
        if (records_.battery_characteristic_.Handle != 0) {
            // The Battery Level characteristic tells the level itself.
            return;
        }
    }
    reported_battery_.store(level);
    // As a one-byte packet, like a notification of the Battery Level.
    QByteArray packet(1, static_cast<char>(level));
    std::lock_guard<std::mutex> lock(queue_mutex_);
    queue_.push_back(std::move(packet));
    queue_cv_.notify_one();
}

// Ends the attempt but leaves the queue as it is: readData() hands out the packets that arrived
// before the drop and reports the disconnect after them.
void BluetoothCheckThread::onWclGattClientDisConnect(void* sender, const int reason) {
    if (sender != &gatt_client_) {
        return;
    }
    qWarning() << "--wclGattClientDisConnect-- reason:" << reason;
    std::lock_guard<std::mutex> lock(queue_mutex_);
    stop_ = true;
    {
        QWriteLocker subscribed(&subscribed_lock_);
        subscribed_ = false;
    }
    queue_cv_.notify_one();
}

// Blocks until there is a packet or the attempt is over, and gives one packet per call: its byte
// count, or -1 with the reason in error.
int BluetoothCheckThread::readData(uchar* buf, int size, QString& error) {
    std::unique_lock<std::mutex> lock(queue_mutex_);
    for (;;) {
        const bool woken = queue_cv_.wait_for(lock, std::chrono::milliseconds(watchdog_ms_.load()),
                                              [this] { return stop_ || !queue_.empty(); });
        // Neither a packet nor a stop within the interval. Before the subscriptions are complete
        // this ends the attempt; afterwards the loop simply waits for another interval.
        if (!woken) {
            bool subscribed = false;
            {
                QReadLocker subscribedLock(&subscribed_lock_);
                subscribed = subscribed_;
            }
            if (subscribed) {
                // A linked mouse may stay silent for a long time.
                continue;
            }
            // The attempt is over: a late request of it must not start a connection.
            stop_ = true;
            error = QStringLiteral("BLE subscribe watchdog timeout");
            return -1;
        }
        // The queue is looked at before stop_, so reaching this point means that the attempt has
        // stopped and nothing is left to deliver.
        if (queue_.empty()) {
            error = QStringLiteral("BLE disconnected");
            return -1;
        }
        // The packet is moved out and the lock released before the copy, so that a handler on the
        // GUI thread can queue the next one meanwhile.
        const QByteArray packet = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // A packet longer than the buffer is cut: 20 bytes into a size of 13 return 13, and the
        // rest is not kept for the next call. A negative size counts as 0.
        const int count = qMin(packet.size(), qMax(size, 0));
        if (count > 0 && buf) {
            std::memcpy(buf, packet.constData(), static_cast<size_t>(count));
        }
        return count;
    }
}

void BluetoothCheckThread::closeDevice() {
    // Disconnect first: it returns only after an event handler still running for this attempt
    // has finished, so no handler refills the records below.
    gatt_client_.Disconnect();
    {
        std::lock_guard<std::mutex> lock(records_mutex_);
        records_ = GattRecords();
    }
    unregisterHandlers();
    reported_battery_.store(-1);
    {
        QWriteLocker subscribed(&subscribed_lock_);
        subscribed_ = false;
    }
    if (outcome_ != Outcome::Attempting) {
        return;
    }
    bool linked = false;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        linked = attempt_linked_;
        if (!linked) {
            failed_address_ = attempt_address_;
            failed_link_up_ = false;
        }
    }
    if (linked) {
        outcome_ = Outcome::Linked;
        retry_delay_ms_ = 0;
        return;
    }
    if (!isLinkAllowed()) {
        // Left because the session is not at the screen: no failure of the device.
        outcome_ = Outcome::None;
        return;
    }
    outcome_ = Outcome::Failed;
    retry_delay_ms_ = retry_delay_ms_ == 0 ? first_retry_ms_.load()
                                           : qMin(retry_delay_ms_ * 2, longest_retry_ms_.load());
    qInfo().noquote()
        << QStringLiteral("Link attempt failed; the next one in %1 ms").arg(retry_delay_ms_);
}

// stop_ is set under the lock, so a reader between testing its condition and falling asleep cannot
// miss it, and it stays set until the next openDevice(). A search that is waiting is not ended by
// this alone, since its conditions look at the interruption flag and not at stop_.
void BluetoothCheckThread::wakeReader() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    stop_ = true;
    queue_cv_.notify_one();
}

void BluetoothCheckThread::endAttempt() {
    wakeReader();
}

// A snapshot: the attempt may stop right after it. That is why onWclGattClientConnect() tests
// stop_ once more under the lock before it marks the link.
bool BluetoothCheckThread::attemptStopped() {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return stop_;
}

// False until setupSppservice() has stored the write characteristic, and again after closeDevice()
// has reset the records.
bool BluetoothCheckThread::isWritable() {
    std::lock_guard<std::mutex> lock(records_mutex_);
    return records_.write_characteristic_.IsWritable ||
           records_.write_characteristic_.IsWritableWithoutResponse;
}

// Takes 1 to 13 bytes; a frame of 14 is refused whole, not cut. The characteristic is copied out
// so that records_mutex_ is free during the write.
bool BluetoothCheckThread::writeData2Device(const uchar* data, int len) {
    if (len > kMaxWriteLength) {
        return false;
    }
    if (!data || len <= 0) {
        return false;
    }
    CwclGattCharacteristic characteristic;
    {
        std::lock_guard<std::mutex> lock(records_mutex_);
        characteristic = records_.write_characteristic_;
    }
    const int result =
        gatt_client_.WriteValue(characteristic, data, static_cast<unsigned int>(len));
    if (result != wcl::kSuccess) {
        const QByteArray bytes(reinterpret_cast<const char*>(data), len);
        qWarning() << "Write data to bluetooth wcl error: " << result;
        qWarning().noquote() << "write data:" << QString::fromLatin1(bytes.toHex(' '))
                             << ";size:" << len;
        return false;
    }
    return true;
}

int BluetoothCheckThread::getDeviceBattery() {
    CwclGattCharacteristic level;
    {
        std::lock_guard<std::mutex> lock(records_mutex_);
        level = records_.battery_characteristic_;
    }
    // Also the case when no battery characteristic was stored, as the empty record is not
    // readable.
    if (!level.IsReadable) {
        return reported_battery_.load();
    }
    QByteArray value;
    if (gatt_client_.ReadValue(level, value) != wcl::kSuccess || value.isEmpty()) {
        return 0;
    }
    // Read as unsigned, so a byte above 127 does not turn negative and get mistaken for the -1
    // that means no level: 0x64 gives 100, 0xFF gives 255.
    const int battery = static_cast<uint8_t>(value.at(0));
    qInfo() << "Subscribe after battery:" << battery;
    return battery;
}

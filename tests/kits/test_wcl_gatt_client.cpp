// The Bluetooth kit against a simulated bluetoothd on a private system bus: listing, the GATT
// session, discovery, notifications, writes, the battery level that bluetoothd reports, the
// device monitor, and that releasing the session leaves the link up.

#include "kits/wcl/wcl_bluetooth_manager.h"
#include "kits/wcl/wcl_bluetooth_radio.h"
#include "kits/wcl/wcl_device_monitor.h"
#include "kits/wcl/wcl_gatt_client.h"
#include "kits/wcl/wcl_result.h"
#include "tests/fakes/mouse/simulated_mouse.h"

#include <QSignalSpy>
#include <QtTest>

#include <QEventLoop>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace {

// Turns the colon form into the number the kit works with: "A0:00:00:00:00:02" becomes
// 0xA00000000002. The text is copied first because remove() changes the string in place. Text that
// is not hexadecimal gives 0, without an error.
uint64_t addressValue(const QString& text) {
    return QString(text).remove(QLatin1Char(':')).toULongLong(nullptr, 16);
}

// The result points into the caller's list, so it holds only while that list lives and is not
// changed. Null means that no entry has the handle; the tests check for it before they use the
// pointer.
const CwclGattCharacteristic* findByHandle(const QList<CwclGattCharacteristic>& list,
                                           uint16_t handle) {
    for (const CwclGattCharacteristic& c : list) {
        if (c.Handle == handle) {
            return &c;
        }
    }
    return nullptr;
}

}  // namespace

// The tests share one simulated bus, one manager and one radio. Mice added by a test stay on the
// bus for the later ones unless it removes them, so each test uses addresses of its own.
class TestWclGattClient : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();

    // Has to stay the first test: Qt Test runs the slots in the order of declaration, and this one
    // expects exactly the two paired mice it adds. A paired mouse left by an earlier test would
    // make the list longer.
    void listsPairedDevicesWithLinkStateAndName();
    void connectsAndDiscoversTheLayout();
    void refusesConnectWithoutLinkAndOptionsWhileConnected();
    void waitsUntilServicesAreResolved();
    void deliversNotificationsOnlyAfterSubscribe();
    void deliversTheFirstNotificationOfASubscriptionFromAnotherThread();
    void writesWithoutResponse();
    void readValueAnswersFromTheCache();
    void reportsTheBatteryLevelOfBluetoothd();
    void monitorReportsDeviceChangesOnly();
    void disconnectReleasesSessionAndKeepsLink();
    void linkLossEndsTheSession();

  private:
    // A connected client on a fresh simulated mouse; null when the session did not come up.
    std::unique_ptr<CwclGattClient> connectedClient(const QString& address,
                                                    const SimulatedMouse::Options& options = {});
    bool discover(CwclGattClient& client, QList<CwclGattCharacteristic>& all);

    SimulatedMouse mouse_;
    CwclBluetoothManager manager_;
    CwclBluetoothRadio* radio_ = nullptr;
};

void TestWclGattClient::initTestCase() {
    QString error;
    // The order matters: the private bus must be up before an adapter can be put on it, and the
    // adapter must be there before the manager opens and looks for a radio.
    QVERIFY2(mouse_.start(&error), qPrintable(error));
    QVERIFY(!mouse_.addAdapter().isEmpty());
    QCOMPARE(manager_.Open(), wcl::kSuccess);
    // Fills radio_ by reference. The tests borrow this pointer and do not delete it, and it is
    // used until the manager is closed.
    QCOMPARE(manager_.GetLeRadio(radio_), wcl::kSuccess);
    QVERIFY(radio_);
    QCOMPARE(radio_->path(), QStringLiteral("/org/bluez/hci0"));
}

void TestWclGattClient::cleanupTestCase() {
    // Taken down in the reverse order of the start, so the manager lets go while the bus still
    // answers.
    manager_.Close();
    mouse_.stop();
}

// Adds the mouse, then takes the client through address, Connect and the wait for OnConnect. Any
// failing step gives null, so callers need one check. The address must be new to the bus, as the
// mouse is added here.
std::unique_ptr<CwclGattClient> TestWclGattClient::connectedClient(
    const QString& address, const SimulatedMouse::Options& options) {
    if (mouse_.addMouse(address, QStringLiteral("Zephrin Mouse"), options).isEmpty()) {
        return nullptr;
    }
    auto client = std::make_unique<CwclGattClient>();
    // Attached before Connect, so that no result can slip by unseen.
    QSignalSpy connected(client.get(), &CwclGattClient::OnConnect);
    // The order of the conditions carries the logic: Connect only reports that the attempt has
    // started, wait() runs the event loop until the result arrives, and constFirst() is reached
    // only when there is an entry to read. Argument 1 of OnConnect is the result code, so an
    // OnConnect that reports a failure also ends in null.
    if (client->SetAddress(addressValue(address)) != wcl::kSuccess ||
        client->Connect(radio_) != wcl::kSuccess || !connected.wait(10000) ||
        connected.constFirst().at(1).toInt() != wcl::kSuccess) {
        return nullptr;
    }
    return client;
}

// Collects the characteristics of all services into one flat list, so that the tests can search by
// handle without knowing the service. Results are appended to what the list already holds; after a
// failure it may contain the services read so far.
bool TestWclGattClient::discover(CwclGattClient& client, QList<CwclGattCharacteristic>& all) {
    QList<CwclGattService> services;
    if (client.ReadServices(services) != wcl::kSuccess) {
        return false;
    }
    // qAsConst keeps the loop from detaching, and so copying, the shared list.
    for (const CwclGattService& service : qAsConst(services)) {
        QList<CwclGattCharacteristic> list;
        if (client.ReadCharacteristics(service, list) != wcl::kSuccess) {
            return false;
        }
        all += list;
    }
    return true;
}

void TestWclGattClient::listsPairedDevicesWithLinkStateAndName() {
    SimulatedMouse::Options unlinked;
    unlinked.connected = false;
    SimulatedMouse::Options unpaired;
    unpaired.paired = false;
    // The higher address goes in first, so a list in order of addition would fail the comparison
    // further down.
    QVERIFY(
        !mouse_.addMouse(QStringLiteral("A0:00:00:00:00:02"), QStringLiteral("second"), unlinked)
             .isEmpty());
    QVERIFY(
        !mouse_.addMouse(QStringLiteral("A0:00:00:00:00:01"), QStringLiteral("first")).isEmpty());
    QVERIFY(
        !mouse_.addMouse(QStringLiteral("A0:00:00:00:00:03"), QStringLiteral("stranger"), unpaired)
             .isEmpty());

    QList<uint64_t> devices;
    QCOMPARE(radio_->EnumPairedDevices(devices), wcl::kSuccess);
    // Paired ones only, ordered by address whatever the order they were added in.
    QCOMPARE(devices, (QList<uint64_t>{0xA00000000001ULL, 0xA00000000002ULL}));

    // Starts false, so the true that follows must come from the call. The next call then has to
    // overwrite that true with false for the mouse without a link.
    bool linked = false;
    QCOMPARE(radio_->GetRemoteConnectionStatus(0xA00000000001ULL, linked), wcl::kSuccess);
    QVERIFY(linked);
    QCOMPARE(radio_->GetRemoteConnectionStatus(0xA00000000002ULL, linked), wcl::kSuccess);
    QVERIFY(!linked);
    QString name;
    QCOMPARE(radio_->GetRemoteName(0xA00000000002ULL, name), wcl::kSuccess);
    QCOMPARE(name, QStringLiteral("second"));
    // No mouse has this address. The name from the previous call is still in the variable, so only
    // the return code tells the caller that there is no such device.
    QCOMPARE(radio_->GetRemoteName(0xA0000000FFFFULL, name), wcl::kErrDeviceNotFound);
}

void TestWclGattClient::connectsAndDiscoversTheLayout() {
    // A bluetoothd without the battery plugin exports the Battery service too.
    SimulatedMouse::Options options;
    options.batteryPlugin = false;
    auto client = connectedClient(QStringLiteral("B0:00:00:00:00:01"), options);
    QVERIFY(client);
    QCOMPARE(client->GetState(), wcl::kStateConnected);

    QList<CwclGattService> services;
    QCOMPARE(client->ReadServices(services), wcl::kSuccess);
    // The count includes the Battery service, which is listed here because the plugin is off.
    QCOMPARE(services.size(), 4);
    // 16-bit services are recognised as such; vendor services keep their full UUID.
    QVERIFY(services.at(0).Uuid.IsShortUuid);
    QCOMPARE(services.at(0).Uuid.ShortUuid, uint16_t(0x1800));
    QVERIFY(!services.at(1).Uuid.IsShortUuid);
    QCOMPARE(services.at(1).Uuid.LongUuid,
             QUuid(QStringLiteral("00010203-0405-0607-0809-0A0B0C0D1910")));
    // Both helpers count from the end of the UUID as it is written: a text ending in 1910 gives
    // 0x19 for the second last byte and 0x10 for the last.
    QCOMPARE(services.at(1).Uuid.secondLastByte(), uint8_t(0x19));
    QCOMPARE(services.at(1).Uuid.lastByte(), uint8_t(0x10));
    QCOMPARE(services.at(1).Handle, uint16_t(0x0010));

    QList<CwclGattCharacteristic> characteristics;
    QCOMPARE(client->ReadCharacteristics(services.at(1), characteristics), wcl::kSuccess);
    QCOMPARE(characteristics.size(), 3);
    // Points into the characteristics list, which therefore must not change until the last check
    // on it.
    const CwclGattCharacteristic* write =
        findByHandle(characteristics, SimulatedMouse::kWriteHandle);
    QVERIFY(write);
    // This characteristic takes both kinds of write, with and without a response. That makes the
    // write type recorded in writesWithoutResponse meaningful, as either kind would have been
    // accepted.
    QVERIFY(write->IsWritableWithoutResponse);
    QVERIFY(write->IsWritable);
    QVERIFY(!write->IsNotifiable);
    QCOMPARE(write->Uuid.lastByte(), uint8_t(0x11));
    // The same 0x0010 as the handle of the service it was read from: a characteristic carries the
    // way back to its service.
    QCOMPARE(write->ServiceHandle, uint16_t(0x0010));

    CwclGattService battery;
    QCOMPARE(client->FindService(0x180F, battery), wcl::kSuccess);
    CwclGattCharacteristic level;
    QCOMPARE(client->FindCharacteristic(battery, 0x2A19, level), wcl::kSuccess);
    QCOMPARE(level.Handle, SimulatedMouse::kBatteryHandle);
    QVERIFY(level.IsReadable && level.IsNotifiable);
    // A service that exists but lacks the characteristic gives a different code from a service
    // that is missing altogether, as the last check shows.
    QCOMPARE(client->FindCharacteristic(battery, 0x2A1A, level), wcl::kErrCharacteristicNotFound);
    CwclGattService none;
    QCOMPARE(client->FindService(0x180A, none), wcl::kErrServiceNotFound);
}

void TestWclGattClient::refusesConnectWithoutLinkAndOptionsWhileConnected() {
    SimulatedMouse::Options unlinked;
    unlinked.connected = false;
    const QString address = QStringLiteral("C0:00:00:00:00:01");
    QVERIFY(!mouse_.addMouse(address, QStringLiteral("Zephrin"), unlinked).isEmpty());
    CwclGattClient client;
    QSignalSpy events(&client, &CwclGattClient::OnConnect);
    QCOMPARE(client.SetAddress(addressValue(address)), wcl::kSuccess);
    // Without the option the client never brings up a link of its own.
    QCOMPARE(client.Connect(radio_), wcl::kErrNotConnected);
    QCOMPARE(client.GetState(), wcl::kStateDisconnected);
    // The refusal is the client's own: no Connect call reached the device object of bluetoothd. A
    // return code alone could not tell this from a link attempt that failed.
    QCOMPARE(mouse_.callCount(mouse_.devicePath(address), QStringLiteral("Connect")), 0);
    // SetAddress takes an address that nobody on the bus has; the lookup happens in Connect, which
    // then reports the missing device.
    QCOMPARE(client.SetAddress(0x0000DEADBEEFULL), wcl::kSuccess);
    QCOMPARE(client.Connect(radio_), wcl::kErrDeviceNotFound);
    QCOMPARE(client.Connect(nullptr), wcl::kErrInvalidArgument);
    // Attempts refused by the return code of Connect raise no OnConnect, so a caller handles each
    // failure in one place only.
    QCOMPARE(events.size(), 0);

    auto linked = connectedClient(QStringLiteral("C0:00:00:00:00:02"));
    QVERIFY(linked);
    // While a session is up, its address and both link options are frozen, and a second Connect is
    // refused too. The code is the one for a wrong state, so the same call can succeed after
    // Disconnect.
    QCOMPARE(linked->SetAddress(0x1ULL), wcl::kErrInvalidState);
    QCOMPARE(linked->SetConnectLink(true), wcl::kErrInvalidState);
    QCOMPARE(linked->SetDropLinkOnDisconnect(true), wcl::kErrInvalidState);
    QCOMPARE(linked->Connect(radio_), wcl::kErrInvalidState);
}

void TestWclGattClient::waitsUntilServicesAreResolved() {
    SimulatedMouse::Options unresolved;
    // The link is up, but bluetoothd has not finished with the services, as happens shortly after
    // a device has connected.
    unresolved.resolved = false;
    const QString address = QStringLiteral("D0:00:00:00:00:01");
    QVERIFY(!mouse_.addMouse(address, QStringLiteral("Zephrin"), unresolved).isEmpty());
    CwclGattClient client;
    QSignalSpy events(&client, &CwclGattClient::OnConnect);
    QCOMPARE(client.SetAddress(addressValue(address)), wcl::kSuccess);
    // Success here means only that the attempt is under way. The outcome comes later through
    // OnConnect, and until then the state is connecting.
    QCOMPARE(client.Connect(radio_), wcl::kSuccess);
    QCOMPARE(client.GetState(), wcl::kStateConnecting);
    // Let queued deliveries run: nothing may claim the session before the services are there.
    QTest::qWait(200);
    QCOMPARE(events.size(), 0);
    // This change alone must complete the waiting attempt; the test does not call Connect again.
    QVERIFY(mouse_.setServicesResolved(address, true));
    QVERIFY(events.wait(10000));
    QCOMPARE(events.constFirst().at(1).toInt(), wcl::kSuccess);
    QCOMPARE(client.GetState(), wcl::kStateConnected);
}

void TestWclGattClient::deliversNotificationsOnlyAfterSubscribe() {
    const QString address = QStringLiteral("E0:00:00:00:00:01");
    auto client = connectedClient(address);
    QVERIFY(client);
    QList<CwclGattCharacteristic> all;
    QVERIFY(discover(*client, all));
    const CwclGattCharacteristic* notify = findByHandle(all, SimulatedMouse::kNotifyHandle);
    QVERIFY(notify);

    // The mouse sends nothing while no client has started notifications.
    QVERIFY(!mouse_.notify(address, SimulatedMouse::kNotifyHandle, QByteArray(1, '\x50')));

    QByteArray received;
    quint16 receivedHandle = 0;
    // The signal hands over a raw pointer and a length, so the slot copies the bytes before it
    // returns. The direct connection makes it run inside the emit, while the buffer is still
    // there.
    connect(
        client.get(), &CwclGattClient::OnCharacteristicChanged, this,
        [&](void*, quint16 handle, const unsigned char* value, uint length) {
            receivedHandle = handle;
            received = QByteArray(reinterpret_cast<const char*>(value), static_cast<int>(length));
        },
        Qt::DirectConnection);
    QCOMPARE(client->Subscribe(*notify), wcl::kSuccess);
    // Checked without waiting: when Subscribe returns success, notifications must already be
    // running on the mouse.
    QVERIFY(mouse_.isNotifying(address, SimulatedMouse::kNotifyHandle));
    const QByteArray key = SimulatedMouse::keyPacket(SimulatedMouse::kVoiceKeyPressed);
    // The same call returned false before the subscription. The value still has to travel over the
    // bus, so its arrival is polled while the event loop runs.
    QVERIFY(mouse_.notify(address, SimulatedMouse::kNotifyHandle, key));
    QTRY_COMPARE_WITH_TIMEOUT(received, key, 10000);
    QCOMPARE(receivedHandle, SimulatedMouse::kNotifyHandle);

    // With the descriptor form, a characteristic that cannot notify is refused up front.
    const CwclGattCharacteristic* write = findByHandle(all, SimulatedMouse::kWriteHandle);
    QVERIFY(write);
    // The two forms fail with different codes: this one sees from the characteristic that it
    // cannot notify, while the plain form passes the request on and reports that the call failed.
    QCOMPARE(client->SubscribeWithConfiguration(*write), wcl::kErrNotSupported);
    // So it is by bluetoothd in the plain form.
    QCOMPARE(client->Subscribe(*write), wcl::kErrCallFailed);
    // A refusal of bluetoothd is reported.
    const CwclGattCharacteristic* audio = findByHandle(all, SimulatedMouse::kAudioHandle);
    QVERIFY(audio);
    // Makes just the next StartNotify on this characteristic fail. It can notify otherwise, as the
    // next test subscribes to it, so the failure below comes from the refused call and not from
    // the characteristic.
    QVERIFY(
        mouse_.failNextCall(address, SimulatedMouse::kAudioHandle, QStringLiteral("StartNotify")));
    QCOMPARE(client->Subscribe(*audio), wcl::kErrCallFailed);
    // A default characteristic belongs to no device, so there is nothing to subscribe to and the
    // code is that of a missing characteristic.
    QCOMPARE(client->Subscribe(CwclGattCharacteristic()), wcl::kErrCharacteristicNotFound);
}

void TestWclGattClient::deliversTheFirstNotificationOfASubscriptionFromAnotherThread() {
    const QString address = QStringLiteral("E0:00:00:00:00:02");
    auto client = connectedClient(address);
    QVERIFY(client);
    QList<CwclGattCharacteristic> all;
    QVERIFY(discover(*client, all));
    const CwclGattCharacteristic* audio = findByHandle(all, SimulatedMouse::kAudioHandle);
    QVERIFY(audio);
    // Has no lock: the slot runs directly in the thread that emits, expected to be this one, and
    // the subscribing thread touches only the result and the loop.
    QList<QByteArray> received;
    connect(
        client.get(), &CwclGattClient::OnCharacteristicChanged, this,
        [&received](void*, quint16, const unsigned char* value, uint length) {
            received.append(
                QByteArray(reinterpret_cast<const char*>(value), static_cast<int>(length)));
        },
        Qt::DirectConnection);

    // The mouse sends at once: the notification reaches this (the client's) thread while the
    // subscribing thread still waits for its answer.
    const QByteArray first(20, '\x33');
    // Must be set up before Subscribe, because the value is sent as part of starting
    // notifications. A notify() after Subscribe had returned would miss the moment under test.
    QVERIFY(mouse_.notifyOnStart(address, SimulatedMouse::kAudioHandle, first));
    // An event loop, not a polling wait: the notification is handled as soon as it is there.
    QEventLoop loop;
    // Atomic because the subscriber writes it while this thread is in the event loop.
    std::atomic<int> result{-1};
    // Subscribe blocks its own thread until the answer is there. Called from this thread it would
    // keep the event loop from running, and the notification could not overtake the answer.
    std::thread subscriber([&] {
        result.store(client->Subscribe(*audio));
        // Queued, so that quit runs in the loop's own thread. It also covers a subscriber that
        // finishes before exec() has started: the event waits in the queue and ends the loop then,
        // whereas a direct quit() would be lost.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    // The thread uses the loop, the result and the client by reference, so it must have ended
    // before any of them goes out of scope.
    subscriber.join();
    QCOMPARE(result.load(), wcl::kSuccess);
    // The delivery may still be queued when the loop quits, hence the retry. The whole list is
    // compared, so a value that is lost or changed keeps it from matching.
    QTRY_COMPARE_WITH_TIMEOUT(received, QList<QByteArray>{first}, 10000);
}

void TestWclGattClient::writesWithoutResponse() {
    const QString address = QStringLiteral("F0:00:00:00:00:01");
    auto client = connectedClient(address);
    QVERIFY(client);
    QList<CwclGattCharacteristic> all;
    QVERIFY(discover(*client, all));
    const CwclGattCharacteristic* write = findByHandle(all, SimulatedMouse::kWriteHandle);
    QVERIFY(write);
    const unsigned char frame[] = {0x0A, 0x04, 0xA0, 0x00, 0x00};
    QCOMPARE(client->WriteValue(*write, frame, sizeof frame), wcl::kSuccess);
    // A write without response brings no confirmation from the device, so success above does not
    // prove arrival. The test polls until the mouse has recorded the value.
    QTRY_COMPARE_WITH_TIMEOUT(mouse_.writtenValues(address, SimulatedMouse::kWriteHandle).size(), 1,
                              10000);
    QCOMPARE(mouse_.writtenValues(address, SimulatedMouse::kWriteHandle).constFirst(),
             QByteArray(reinterpret_cast<const char*>(frame), sizeof frame));
    // BlueZ calls a write without response "command". Matching the one-element list also shows
    // that the frame was sent once and not repeated as a write with response.
    QCOMPARE(mouse_.writeTypes(address, SimulatedMouse::kWriteHandle),
             QStringList{QStringLiteral("command")});
    // The buffer is valid and only the length is 0: an empty write is an error of the caller, not
    // a write that does nothing.
    QCOMPARE(client->WriteValue(*write, frame, 0), wcl::kErrInvalidArgument);
    const CwclGattCharacteristic* notify = findByHandle(all, SimulatedMouse::kNotifyHandle);
    QVERIFY(notify);
    // The notify characteristic takes no such writes. The code is the one for something
    // unsupported, not for a failed call.
    QCOMPARE(client->WriteValue(*notify, frame, sizeof frame), wcl::kErrNotSupported);
}

void TestWclGattClient::readValueAnswersFromTheCache() {
    const QString address = QStringLiteral("F1:00:00:00:00:01");
    SimulatedMouse::Options options;
    // With the plugin on, the Battery service would not be listed, and there would be no level
    // characteristic to read through GATT.
    options.batteryPlugin = false;
    options.batteryLevel = 77;
    QVERIFY(!mouse_.addMouse(address, QStringLiteral("Zephrin"), options).isEmpty());
    CwclGattClient client;
    QSignalSpy connected(&client, &CwclGattClient::OnConnect);
    QCOMPARE(client.SetAddress(addressValue(address)), wcl::kSuccess);
    QCOMPARE(client.Connect(radio_), wcl::kSuccess);
    QVERIFY(connected.wait(10000));
    CwclGattService battery;
    CwclGattCharacteristic level;
    QCOMPARE(client.FindService(0x180F, battery), wcl::kSuccess);
    QCOMPARE(client.FindCharacteristic(battery, 0x2A19, level), wcl::kSuccess);
    // bluetoothd knows no value before a read: the first call starts one and answers at once.
    QByteArray value;
    QCOMPARE(client.ReadValue(level, value), wcl::kErrNoValue);
    // Calling ReadValue again is how a caller gets the result of the read it started. The event
    // loop runs between the tries, so the answer can reach the cache; the level then is a single
    // byte with the value 77.
    QTRY_VERIFY_WITH_TIMEOUT(
        client.ReadValue(level, value) == wcl::kSuccess && value == QByteArray(1, char(77)), 10000);
    // A subscription feeds the same cache: the notified 55 must take the place of the 77 in what
    // ReadValue returns.
    QCOMPARE(client.SubscribeWithConfiguration(level), wcl::kSuccess);
    QVERIFY(mouse_.notify(address, SimulatedMouse::kBatteryHandle, QByteArray(1, char(55))));
    QTRY_VERIFY_WITH_TIMEOUT(
        client.ReadValue(level, value) == wcl::kSuccess && value == QByteArray(1, char(55)), 10000);
}

void TestWclGattClient::reportsTheBatteryLevelOfBluetoothd() {
    const QString address = QStringLiteral("F1:00:00:00:00:02");
    SimulatedMouse::Options options;
    options.batteryLevel = 66;
    auto client = connectedClient(address, options);
    QVERIFY(client);
    // The plugin claimed the Battery service: it is not listed, its level is the device's.
    CwclGattService battery;
    QCOMPARE(client->FindService(0x180F, battery), wcl::kErrServiceNotFound);
    int level = 0;
    QCOMPARE(client->ReadBatteryLevel(level), wcl::kSuccess);
    QCOMPARE(level, 66);
    QSignalSpy changes(client.get(), &CwclGattClient::OnBatteryLevelChanged);
    QVERIFY(mouse_.setBatteryLevel(address, 41));
    QVERIFY(changes.wait(10000));
    // Argument 1 is the level itself, so a listener need not ask for it.
    QCOMPARE(changes.constFirst().at(1).toInt(), 41);
    // By the time the signal is out, the stored level must be the new one too: 41 in place of 66.
    QCOMPARE(client->ReadBatteryLevel(level), wcl::kSuccess);
    QCOMPARE(level, 41);

    // The plugin reports the first level only after the services were resolved.
    SimulatedMouse::Options late;
    late.batteryReportedLate = true;
    auto waiting = connectedClient(QStringLiteral("F1:00:00:00:00:04"), late);
    QVERIFY(waiting);
    // No level yet gives the same code as no plugin at all, so a caller cannot tell the two apart
    // here. It has to listen for OnBatteryLevelChanged, which also brings the very first level, 90
    // in this case.
    QCOMPARE(waiting->ReadBatteryLevel(level), wcl::kErrNotSupported);
    QSignalSpy first(waiting.get(), &CwclGattClient::OnBatteryLevelChanged);
    QVERIFY(mouse_.setBatteryLevel(QStringLiteral("F1:00:00:00:00:04"), 90));
    QVERIFY(first.wait(10000));
    QCOMPARE(first.constFirst().at(1).toInt(), 90);
    QCOMPARE(waiting->ReadBatteryLevel(level), wcl::kSuccess);
    QCOMPARE(level, 90);

    // No plugin: bluetoothd reports no level of its own.
    SimulatedMouse::Options without;
    without.batteryPlugin = false;
    auto plain = connectedClient(QStringLiteral("F1:00:00:00:00:03"), without);
    QVERIFY(plain);
    QCOMPARE(plain->ReadBatteryLevel(level), wcl::kErrNotSupported);

    // Nothing of a released session is reported.
    QCOMPARE(client->Disconnect(), wcl::kSuccess);
    // After the release the code changes from unsupported to invalid state: the last known level
    // of 41 is not handed out any more.
    QCOMPARE(client->ReadBatteryLevel(level), wcl::kErrInvalidState);
    QVERIFY(mouse_.setBatteryLevel(address, 30));
    QTest::qWait(200);
    // Still just the change to 41. The 30 was set after Disconnect, and the pause gave a stray
    // report time to arrive.
    QCOMPARE(changes.size(), 1);
}

void TestWclGattClient::monitorReportsDeviceChangesOnly() {
    CwclDeviceMonitor monitor;
    QSignalSpy changes(&monitor, &CwclDeviceMonitor::OnDevicesChanged);
    const QString address = QStringLiteral("F4:00:00:00:00:01");
    const quint64 value = addressValue(address);
    SimulatedMouse::Options unlinked;
    unlinked.connected = false;
    unlinked.resolved = false;
    QVERIFY(!mouse_.addMouse(address, QStringLiteral("Zephrin"), unlinked).isEmpty());
    // Added (not linked) and paired; its GATT objects do not count.
    QTRY_VERIFY_WITH_TIMEOUT(changes.size() >= 2, 10000);
    QTest::qWait(200);
    // One report for the device being added and one for its pairing. The pause before this line
    // lets any surplus report come in, as the wait above ends as soon as there are two.
    QCOMPARE(changes.size(), 2);
    for (const QList<QVariant>& change : qAsConst(changes)) {
        // Argument 1 is the address as a number, 0xF40000000001 here, and argument 2 tells whether
        // the link is up.
        QCOMPARE(change.at(1).toULongLong(), value);
        QCOMPARE(change.at(2).toBool(), false);
    }
    changes.clear();

    // One action on the mouse and the link state that the last report after it must carry.
    struct Step {
        std::function<bool()> act;
        bool linkUp;
    };
    // The steps build on one another and cannot be reordered: services are resolved on the link
    // made before, and the device is removed last. Resolving changes no link, so its report
    // repeats true; a removed device counts as not linked.
    const QList<Step> steps{
        {[&] { return mouse_.connectLink(address); }, true},
        {[&] { return mouse_.setServicesResolved(address, true); }, true},
        {[&] { return mouse_.disconnectLink(address); }, false},
        {[&] { return mouse_.removeDevice(address); }, false},
    };
    for (const Step& step : steps) {
        QVERIFY(step.act());
        QVERIFY(changes.wait(10000));
        // One step may cause several reports, so only the last one is held to the final state.
        QCOMPARE(changes.constLast().at(1).toULongLong(), value);
        QCOMPARE(changes.constLast().at(2).toBool(), step.linkUp);
        // Empties the spy so that the next step is judged by its own reports.
        changes.clear();
    }

    // Values of a linked mouse (a notification, a battery change) are no device change.
    const QString other = QStringLiteral("F4:00:00:00:00:02");
    auto client = connectedClient(other);
    QVERIFY(client);
    QList<CwclGattCharacteristic> all;
    QVERIFY(discover(*client, all));
    const CwclGattCharacteristic* notify = findByHandle(all, SimulatedMouse::kNotifyHandle);
    QVERIFY(notify);
    QCOMPARE(client->Subscribe(*notify), wcl::kSuccess);
    // Adding and linking this second mouse are device changes in their own right. Their reports
    // must have arrived before the spy is cleared, or they would be counted against the values
    // sent next.
    QTest::qWait(200);
    changes.clear();
    QVERIFY(mouse_.notify(other, SimulatedMouse::kNotifyHandle, QByteArray(16, '\x01')));
    QVERIFY(mouse_.setBatteryLevel(other, 12));
    QTest::qWait(300);
    // Silence can only be shown by waiting: 300 ms pass with the event loop running, and neither
    // value may have caused a report.
    QCOMPARE(changes.size(), 0);
}

void TestWclGattClient::disconnectReleasesSessionAndKeepsLink() {
    const QString address = QStringLiteral("F2:00:00:00:00:01");
    auto client = connectedClient(address);
    QVERIFY(client);
    QList<CwclGattCharacteristic> all;
    QVERIFY(discover(*client, all));
    const CwclGattCharacteristic* notify = findByHandle(all, SimulatedMouse::kNotifyHandle);
    QVERIFY(notify);
    QCOMPARE(client->Subscribe(*notify), wcl::kSuccess);
    // Counts from after the subscription, so that anything arriving once the session is released
    // would show.
    int changes = 0;
    connect(
        client.get(), &CwclGattClient::OnCharacteristicChanged, this,
        [&changes](void*, quint16, const unsigned char*, uint) { ++changes; },
        Qt::DirectConnection);
    QSignalSpy disconnects(client.get(), &CwclGattClient::OnDisconnect);

    QCOMPARE(client->Disconnect(), wcl::kSuccess);
    // The state changes within Disconnect itself; no event has to be awaited first.
    QCOMPARE(client->GetState(), wcl::kStateDisconnected);
    // Polled, because the mouse may learn of the end of notifications a little later than
    // Disconnect returns.
    QTRY_VERIFY_WITH_TIMEOUT(!mouse_.isNotifying(address, SimulatedMouse::kNotifyHandle), 10000);
    // The operating system's link (the pointer input) stays.
    bool linked = false;
    QCOMPARE(radio_->GetRemoteConnectionStatus(addressValue(address), linked), wcl::kSuccess);
    QVERIFY(linked);
    // Looks at the calls themselves: a link that was dropped and quickly made again would pass the
    // status check above but not this one.
    QCOMPARE(mouse_.callCount(mouse_.devicePath(address), QStringLiteral("Disconnect")), 0);
    // Nothing of the released session arrives any more, not even a later link loss.
    QVERIFY(mouse_.disconnectLink(address));
    QTest::qWait(200);
    QCOMPARE(changes, 0);
    // OnDisconnect reports sessions that end by themselves. A Disconnect asked for by the caller
    // raises none, neither at once nor when the link goes later.
    QCOMPARE(disconnects.size(), 0);
    QList<CwclGattService> services;
    // Reading the layout needs a session, even though this client had read it before.
    QCOMPARE(client->ReadServices(services), wcl::kErrInvalidState);
}

void TestWclGattClient::linkLossEndsTheSession() {
    const QString address = QStringLiteral("F3:00:00:00:00:01");
    auto client = connectedClient(address);
    QVERIFY(client);
    QSignalSpy disconnects(client.get(), &CwclGattClient::OnDisconnect);
    QVERIFY(mouse_.disconnectLink(address));
    QVERIFY(disconnects.wait(10000));
    // Argument 1 is the reason, which lets a listener tell a lost link from other endings.
    QCOMPARE(disconnects.constFirst().at(1).toInt(), wcl::kReasonLinkLost);
    QCOMPARE(client->GetState(), wcl::kStateDisconnected);

    // The link comes back: a new session starts on it.
    QVERIFY(mouse_.connectLink(address));
    // A new spy, attached before Connect so that it sees just this second attempt.
    QSignalSpy connected(client.get(), &CwclGattClient::OnConnect);
    // The same client object is used again without another SetAddress, so the address must outlive
    // the lost session. Nothing reconnects by itself here: the caller starts the new session.
    QCOMPARE(client->Connect(radio_), wcl::kSuccess);
    QVERIFY(connected.wait(10000));
    QCOMPARE(client->GetState(), wcl::kStateConnected);
}

QTEST_GUILESS_MAIN(TestWclGattClient)
#include "test_wcl_gatt_client.moc"

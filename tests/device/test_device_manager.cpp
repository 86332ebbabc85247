// The device facade end to end: fake Bluetooth LE transport, the real USB receiver transport
// (no receiver present), the processor on its own thread, signals on the GUI thread.
#include "device/device_manager.h"
#include "tests/device/fake_transport.h"

#include <QSemaphore>
#include <QtTest>

#include <atomic>

namespace {

// Builds a 16-byte status report, zero except for the bytes set here. Byte 3 comes back as
// "battery":88 in the status JSON, and byte 7 as the device type.
QByteArray statusPacket(int deviceType) {
    QByteArray p(16, '\0');
    p[0] = 0x0A;
    p[3] = 88;
    p[4] = 53;
    p[7] = static_cast<char>(deviceType);
    return p;
}

// Builds a 16-byte key report with the key code in byte 5. In the tests below 0x21 leads to
// startRecognize and 0x22 to an empty sendAudioData.
QByteArray keyPacket(int key) {
    QByteArray p(16, '\0');
    p[0] = 0x0A;
    p[5] = static_cast<char>(key);
    return p;
}

// A facade whose Bluetooth LE transport is a fake; the USB transport is the real one.
struct Rig {
    DeviceManager manager;
    // Not owned: the manager holds the transport. Each run of the factory points this to a new
    // fake, so the pointer is good from one start() to the following stop().
    FakeTransport* ble = nullptr;
    // Atomic, because the handler counts on the emitting thread while send() reads on the test
    // thread.
    std::atomic<int> emitted{0};

    Rig() {
        manager.setIdentitySource([] { return QStringLiteral("SN1"); });
        manager.setTransportFactories(DeviceConnectMgr::defaultUsbFactory(), [this] {
            auto t = std::make_unique<FakeTransport>(2);
            ble = t.get();
            // The direct connection runs the handler on the thread that emits, so the count rises
            // without any event loop having to deliver it.
            QObject::connect(
                ble, &DeviceConnectCheckThread::businessReceived, ble,
                [this](const QByteArray&, int) { emitted.fetch_add(1); }, Qt::DirectConnection);
            return std::unique_ptr<DeviceConnectCheckThread>(std::move(t));
        });
    }

    // Sets the link and runs one supervision tick by hand, so the manager has noticed the change
    // on return. Needs a started manager, since start() provides both ble and connectMgr().
    void link(bool linked) {
        ble->setLinked(linked);
        manager.connectMgr()->onCheckTimer();
    }

    // Returns true once the transport has emitted something after the push, or false after 20
    // seconds. That says nothing about the processor having handled the packet, so callers wait
    // for the resulting signals separately. With older packets still pending, the first of those
    // already ends the wait.
    bool send(const QByteArray& packet) {
        // Read before the push, because the transport may emit the packet at once.
        const int before = emitted.load();
        ble->pushData(packet);
        return QTest::qWaitFor([&] { return emitted.load() > before; }, 20000);
    }
};

}  // namespace

class TestDeviceManager : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { QLoggingCategory::setFilterRules("*.info=false"); }
    void packetsBecomeSignalsOnTheGuiThread();
    void queuedStatusIsHandledBeforeTheReset();
    void gettersAndBattery();
    void commandsReachTheLinkedTransport();
    void withoutStartOrAfterStopNothingHappens();
    void repeatedStartAndStop();
};

void TestDeviceManager::packetsBecomeSignalsOnTheGuiThread() {
    Rig rig;
    QThread* gui = QThread::currentThread();
    QStringList received;
    bool allOnGui = true;
    const auto note = [&](const QString& what) {
        allOnGui = allOnGui && QThread::currentThread() == gui;
        received << what;
    };
    connect(&rig.manager, &DeviceManager::snChanged, this,
            [&](const QString& sn) { note("sn " + sn); });
    connect(&rig.manager, &DeviceManager::deviceStatusChanged, this,
            [&](const QString&) { note("status"); });
    connect(&rig.manager, &DeviceManager::startRecognize, this,
            [&](int e) { note(QString("start %1").arg(e)); });
    connect(&rig.manager, &DeviceManager::sendAudioData, this,
            [&](int e, const QByteArray& d) { note(QString("audio %1 %2").arg(e).arg(d.size())); });
    connect(&rig.manager, &DeviceManager::batteryUpdated, this,
            [&](int b) { note(QString("battery %1").arg(b)); });
    connect(&rig.manager, &DeviceManager::transportConnected, this,
            [&](int t) { note(QString("connected %1").arg(t)); });

    rig.manager.start();
    rig.link(true);
    // The expected list follows from these packets in order: the status report gives "sn SN1" and
    // "status", key 0x21 gives "start 4", 20 bytes give "audio 4 20", key 0x22 gives "audio 8 0",
    // and the single byte 0x32 is battery 50.
    QVERIFY(rig.send(statusPacket(5)));
    QVERIFY(rig.send(keyPacket(0x21)));
    QVERIFY(rig.send(QByteArray(20, '\x11')));
    QVERIFY(rig.send(keyPacket(0x22)));
    QVERIFY(rig.send(QByteArray(1, '\x32')));
    const QStringList expected{"connected 2", "sn SN1",    "status",    "start 4",
                               "audio 4 20",  "audio 8 0", "battery 50"};
    // The processor works on its own thread, so its results arrive through the event loop that
    // this wait keeps running.
    QVERIFY(QTest::qWaitFor([&] { return received.size() >= expected.size(); }, 20000));
    QCOMPARE(received, expected);
    QVERIFY(allOnGui);
    QCOMPARE(rig.manager.getAudioType(), 1);
}

void TestDeviceManager::queuedStatusIsHandledBeforeTheReset() {
    Rig rig;
    QSignalSpy sn(&rig.manager, &DeviceManager::snChanged);
    QSignalSpy status(&rig.manager, &DeviceManager::deviceStatusChanged);
    QSignalSpy lost(&rig.manager, &DeviceManager::transportDisconnected);
    rig.manager.start();
    rig.link(true);

    // Hold the processor thread so that the status report and the reset queue up behind it.
    QSemaphore entered;
    QSemaphore gate;
    QMetaObject::invokeMethod(
        rig.manager.processor(),
        [&] {
            entered.release();
            gate.acquire();
        },
        Qt::QueuedConnection);
    // Without this handshake the status report could be handled before the processor is blocked,
    // and the order under test would not arise.
    QVERIFY(entered.tryAcquire(1, 20000));
    // Succeeds although the processor is held, because send() watches the transport's emission.
    QVERIFY(rig.send(statusPacket(5)));
    rig.link(false);
    // The loss is already reported on this thread while the status report is still waiting behind
    // the gate.
    QCOMPARE(lost.count(), 1);
    QCOMPARE(lost.at(0).at(0).toInt(), 2);
    QCOMPARE(status.count(), 0);
    gate.release();

    QVERIFY(QTest::qWaitFor([&] { return status.count() == 1; }, 20000));
    QCOMPARE(sn.count(), 1);
    // The reset ran after that report: the next one announces the identity again.
    QVERIFY(rig.send(statusPacket(5)));
    QVERIFY(QTest::qWaitFor([&] { return status.count() == 2; }, 20000));
    // This count proves the order. Had the reset run first, the first report would have announced
    // the identity and the second would have found it known, leaving one announcement.
    QCOMPARE(sn.count(), 2);
}

// Follows getBattery() through its sources: 0 without a link, 61 from the transport once linked,
// and 42 (0x2A) after a battery packet, which then wins over the 61. The 88 of the status report
// shows up in the JSON.
void TestDeviceManager::gettersAndBattery() {
    Rig rig;
    QSignalSpy status(&rig.manager, &DeviceManager::deviceStatusChanged);
    QSignalSpy battery(&rig.manager, &DeviceManager::batteryUpdated);
    rig.manager.start();
    QVERIFY(!rig.manager.isConnected());
    QVERIFY(!rig.manager.isUsbConnected());
    rig.ble->setBattery(61);
    QCOMPARE(rig.manager.getBattery(), 0);  // Bluetooth LE not linked
    rig.link(true);
    QVERIFY(rig.manager.isConnected());
    QVERIFY(rig.manager.isBleConnected());
    QVERIFY(!rig.manager.isUsbConnected());
    QCOMPARE(rig.manager.getBattery(), 61);  // no battery packet yet: read from the mouse

    QVERIFY(rig.send(statusPacket(5)));
    QVERIFY(rig.send(QByteArray(1, '\x2A')));
    // Both signals are awaited, because the getters below read what the processor stores while
    // handling the two packets.
    QVERIFY(QTest::qWaitFor([&] { return status.count() == 1 && battery.count() == 1; }, 20000));
    QCOMPARE(rig.manager.getBattery(), 42);
    QCOMPARE(rig.manager.getSn(), QStringLiteral("SN1"));
    QCOMPARE(rig.manager.getDeviceType(), 5);
    QVERIFY(rig.manager.isDeviceType5());
    QVERIFY(!rig.manager.isDeviceType2());
    QCOMPARE(rig.manager.getStatusJson(), status.at(0).at(0).toString());
    QVERIFY(rig.manager.getStatusJson().contains("\"battery\":88"));
}

void TestDeviceManager::commandsReachTheLinkedTransport() {
    Rig rig;
    rig.manager.start();
    const uchar query[] = {0x0A, 0x04, 0xA0, 0x00, 0x00};
    rig.manager.writeData2Device(query, 5);
    // Uses 0x2A where the later call uses 0x2B, so a command held back until the link came up
    // would show in the comparison.
    rig.manager.onRequestResponseMessage(3, 0x2A, 0);
    QCOMPARE(rig.ble->writes().size(), 0);
    rig.link(true);
    rig.manager.writeData2Device(query, 5);
    rig.manager.onRequestResponseMessage(3, 0x2B, 0);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE(rig.ble->writes(),
             (QList<QByteArray>{QByteArray::fromHex("0a04a00000"),
                                QByteArray::fromHex("0a032b00000000000000000000")}));
}

// Covers both states without a running stack: a manager that was not started, including stop() on
// it, and one that was stopped twice. Getters give empty or zero values and writes are ignored.
void TestDeviceManager::withoutStartOrAfterStopNothingHappens() {
    DeviceManager manager;
    const uchar query[] = {0x0A, 0x04, 0xA0, 0x00, 0x00};
    manager.writeData2Device(query, 5);
    manager.onRequestResponseMessage(3, 0x2A, 0);
    QCOMPARE(manager.getBattery(), 0);
    QCOMPARE(manager.getSn(), QString());
    QCOMPARE(manager.getStatusJson(), QString());
    QVERIFY(!manager.isConnected());
    manager.stop();

    Rig rig;
    rig.manager.start();
    rig.link(true);
    QVERIFY(rig.manager.isConnected());
    rig.manager.stop();
    rig.manager.stop();
    QVERIFY(rig.manager.processor() == nullptr);
    QVERIFY(rig.manager.connectMgr() == nullptr);
    QVERIFY(!rig.manager.isConnected());
    QCOMPARE(rig.manager.getDeviceType(), 0);
    QCOMPARE(rig.manager.getAudioType(), 0);
    rig.manager.writeData2Device(query, 5);
}

// Packets keep flowing while the stack is started and stopped; a sanitizer build checks the
// teardown order.
void TestDeviceManager::repeatedStartAndStop() {
    Rig rig;
    int statuses = 0;
    connect(&rig.manager, &DeviceManager::deviceStatusChanged, this, [&] { ++statuses; });
    // Even rounds wait for an emission and let events run before the teardown; odd rounds stop
    // right after the pushes, with packets possibly still under way. Rounds 0, 3, 6 and so on also
    // stop twice.
    for (int round = 0; round < 20; ++round) {
        rig.manager.start();
        rig.link(true);
        for (int i = 0; i < 20; ++i) {
            rig.ble->pushData(statusPacket(5));
            rig.ble->pushData(QByteArray(20, static_cast<char>(i)));
        }
        if (round % 2 == 0) {
            QVERIFY(rig.send(keyPacket(0x42)));
            QTest::qWait(1);
        }
        rig.link(false);
        rig.manager.stop();
        if (round % 3 == 0) {
            rig.manager.stop();
        }
    }
    QVERIFY(rig.manager.processor() == nullptr);
    // Delivers what is still queued for this thread while the captured counter exists.
    QCoreApplication::processEvents();
    // No exact number can be expected: how many reports are handled before each stop depends on
    // thread timing.
    QVERIFY(statuses > 0);
}

QTEST_GUILESS_MAIN(TestDeviceManager)
#include "test_device_manager.moc"

// Supervision of the two transports: tick sequences, the active transport and write routing.
#include "device/device_connect_mgr.h"
#include "tests/device/fake_transport.h"

#include <QtTest>

#include <atomic>
#include <functional>

namespace {

// Runs one manager against two fake transports and records its signals as text. The manager takes
// ownership of the fakes when the factories hand them over, so usb and ble only observe them and
// stay null until start() has run the factories. The factories and signal handlers capture this,
// so a Rig has to stay at one address.
struct Rig {
    FakeTransport* usb = nullptr;
    FakeTransport* ble = nullptr;
    DeviceConnectMgr mgr;
    QStringList events;
    // Applied to the Bluetooth LE transport before the supervisor starts it.
    std::function<void(FakeTransport&)> prepareBle;

    // The two flags give different cases: with bleExists false the factory returns an empty
    // pointer and ble stays null, while with bleEnabled false a transport is built and reachable
    // through ble, but reports itself as disabled.
    explicit Rig(bool bleEnabled, bool bleExists = true) {
        mgr.setTransportFactories(
            [this] {
                auto t = std::make_unique<FakeTransport>(1);
                // The raw pointer is taken before the move, because t is empty afterwards.
                usb = t.get();
                return std::unique_ptr<DeviceConnectCheckThread>(std::move(t));
            },
            [this, bleEnabled, bleExists] {
                if (!bleExists) {
                    return std::unique_ptr<DeviceConnectCheckThread>();
                }
                auto t = std::make_unique<FakeTransport>(2, bleEnabled);
                // Read when the factory runs, not when the Rig is built, so a test can set
                // prepareBle between the constructor and start().
                if (prepareBle) {
                    prepareBle(*t);
                }
                ble = t.get();
                return std::unique_ptr<DeviceConnectCheckThread>(std::move(t));
            });
        QObject::connect(&mgr, &DeviceConnectMgr::deviceConnected,
                         [this](int t) { events << QString("connected(%1)").arg(t); });
        QObject::connect(&mgr, &DeviceConnectMgr::deviceDisconnected,
                         [this](int t) { events << QString("disconnected(%1)").arg(t); });
        QObject::connect(&mgr, &DeviceConnectMgr::deviceKeepConnected,
                         [this](int t) { events << QString("keep(%1)").arg(t); });
        QObject::connect(&mgr, &DeviceConnectMgr::deviceKeepDisConnect,
                         [this](int t) { events << QString("keepDis(%1)").arg(t); });
    }

    // One tick with the given link states: "B" Bluetooth LE linked, "U" USB linked. The
    // result lists the signals, whether the USB transport was asked, and the active type.
    QString tick(const QString& links) {
        // Without a Bluetooth LE transport a "B" has no effect. The USB pointer has no such check,
        // so start() must come before the first tick.
        if (ble != nullptr) {
            ble->setLinked(links.contains('B'));
        }
        usb->setLinked(links.contains('U'));
        events.clear();
        // Taken right before the tick, so that a higher count afterwards can be put down to the
        // manager's own query.
        const int usbQueries = usb->connectedQueries();
        // Calling the slot directly keeps the sequence free of real time. The handlers have no
        // context object and run directly, so events is complete when this returns.
        mgr.onCheckTimer();
        QStringList parts = events;
        // The marker follows the signals wherever in the tick the query happened; it shows that
        // USB was asked, not when.
        if (usb->connectedQueries() != usbQueries) {
            parts << "usb polled";
        }
        parts << QString("active %1").arg(mgr.activeType());
        return parts.join(' ');
    }
};

}  // namespace

class TestDeviceConnectMgr : public QObject {
    Q_OBJECT

  private slots:
    void tickSequences_data();
    void tickSequences();
    void startAnnouncesBothAndRunsOnlyBluetooth();
    void disabledBluetoothIsNotStarted();
    void writesGoToTheActiveLinkedTransport();
    void bleBattery();
    void stopWakesTheReader();
};

// Each row pairs link states with the exact text of each tick. Together they fix the priority: a
// linked Bluetooth LE transport is chosen without asking USB, and USB is asked in the same tick
// when Bluetooth LE is not available.
void TestDeviceConnectMgr::tickSequences_data() {
    QTest::addColumn<bool>("bleEnabled");
    QTest::addColumn<bool>("bleExists");
    QTest::addColumn<QStringList>("ticks");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("nothing linked") << true << true << QStringList{"", ""}
                                    << QStringList{"keepDis(2) keepDis(1) usb polled active 0",
                                                   "keepDis(2) keepDis(1) usb polled active 0"};
    // In the last tick USB is linked too, yet "usb polled" is missing: the kept Bluetooth LE link
    // ends the tick early.
    QTest::newRow("Bluetooth LE links and is kept")
        << true << true << QStringList{"", "B", "B", "BU"}
        << QStringList{"keepDis(2) keepDis(1) usb polled active 0", "connected(2) active 2",
                       "keep(2) active 2", "keep(2) active 2"};
    QTest::newRow("Bluetooth LE lost without USB")
        << true << true << QStringList{"B", "", ""}
        << QStringList{"connected(2) active 2", "disconnected(2) keepDis(1) usb polled active 0",
                       "keepDis(2) keepDis(1) usb polled active 0"};
    // The switch takes one tick: disconnected(2), then connected(1). The following ticks carry no
    // keepDis(2), because that signal is expected only when the tick began with no active
    // transport.
    QTest::newRow("Bluetooth LE lost with USB")
        << true << true << QStringList{"B", "BU", "U", "U", ""}
        << QStringList{"connected(2) active 2", "keep(2) active 2",
                       "disconnected(2) connected(1) usb polled active 1",
                       "keep(1) usb polled active 1", "disconnected(1) usb polled active 0"};
    // The takeover sends no disconnected(1), so when Bluetooth LE goes away USB reports keep(1)
    // and not connected(1). The USB link state is thus remembered apart from the active type.
    QTest::newRow("USB first, then Bluetooth LE takes over")
        << true << true << QStringList{"U", "BU", "U"}
        << QStringList{"keepDis(2) connected(1) usb polled active 1", "connected(2) active 2",
                       "disconnected(2) keep(1) usb polled active 1"};
    // A link on a disabled transport counts for nothing: "B" gives the same text as no link, and
    // no signal carries type 2.
    QTest::newRow("Bluetooth LE disabled")
        << false << true << QStringList{"B", "BU", "U", "B", "B"}
        << QStringList{"keepDis(1) usb polled active 0", "connected(1) usb polled active 1",
                       "keep(1) usb polled active 1", "disconnected(1) usb polled active 0",
                       "keepDis(1) usb polled active 0"};
    QTest::newRow("no Bluetooth LE transport")
        << true << false << QStringList{"", "U"}
        << QStringList{"keepDis(1) usb polled active 0", "connected(1) usb polled active 1"};
}

void TestDeviceConnectMgr::tickSequences() {
    QFETCH(bool, bleEnabled);
    QFETCH(bool, bleExists);
    QFETCH(QStringList, ticks);
    QFETCH(QStringList, expected);
    Rig rig(bleEnabled, bleExists);
    // Runs the factories that set rig.usb, which tick() dereferences.
    rig.mgr.start();
    QStringList actual;
    for (const QString& links : ticks) {
        actual << rig.tick(links);
    }
    // Whole lists are compared, so the order of signals within a tick matters as much as their
    // presence.
    QCOMPARE(actual, expected);
}

void TestDeviceConnectMgr::startAnnouncesBothAndRunsOnlyBluetooth() {
    Rig rig(true);
    QList<DeviceConnectCheckThread*> announced;
    // Connected before start(), since the announcements are made while it runs.
    connect(&rig.mgr, &DeviceConnectMgr::transportThreadCreated, this,
            [&announced](DeviceConnectCheckThread* t) { announced << t; });
    rig.mgr.start();
    QCOMPARE(announced.size(), 2);
    QCOMPARE(announced[0], static_cast<DeviceConnectCheckThread*>(rig.usb));
    QCOMPARE(announced[1], static_cast<DeviceConnectCheckThread*>(rig.ble));
    QVERIFY(rig.ble->isRunning());
    // The USB transport is created and announced, but its thread stays idle; the supervisor asks
    // it from the ticks instead.
    QVERIFY(!rig.usb->isRunning());
    QVERIFY(QTest::qWaitFor([&] { return rig.ble->opens() >= 1; }, 20000));
    // Checked after Bluetooth LE has opened, so a wrongly started USB thread would have had time
    // to show itself.
    QCOMPARE(rig.usb->opens(), 0);
}

void TestDeviceConnectMgr::disabledBluetoothIsNotStarted() {
    Rig rig(false);
    QSignalSpy announced(&rig.mgr, &DeviceConnectMgr::transportThreadCreated);
    rig.mgr.start();
    // The single announcement is the USB one. The Bluetooth LE object still exists, which is why
    // the link can be set on it below.
    QCOMPARE(announced.count(), 1);
    QVERIFY(!rig.ble->isRunning());
    rig.ble->setLinked(true);
    QVERIFY(!rig.mgr.isBleConnected());
    QVERIFY(!rig.mgr.isConnected());
}

void TestDeviceConnectMgr::writesGoToTheActiveLinkedTransport() {
    Rig rig(true);
    rig.mgr.start();
    const uchar dpi[] = {0x0A, 0x03, 0x22, 53, 0x00};

    rig.mgr.writeData2Device(dpi, 5);  // nothing linked yet
    rig.mgr.sendCommand(3, 0x2A, 0);
    QCOMPARE(rig.usb->writes().size() + rig.ble->writes().size(), 0);

    rig.tick("U");
    rig.mgr.sendCommand(3, 0x2A, 0);
    // The list holds exactly one packet, so the command sent before any link was dropped and not
    // kept for later. The packet is 0x0A, then 3 and 0x2A, then zeros.
    QCOMPARE(rig.usb->writes(),
             QList<QByteArray>{QByteArray::fromHex("0a032a00000000000000000000")});

    rig.tick("BU");
    rig.mgr.writeData2Device(dpi, 5);
    // The raw buffer arrives unchanged; the decimal 53 in it is the 35 in the hex text.
    QCOMPARE(rig.ble->writes(), QList<QByteArray>{QByteArray::fromHex("0a03223500")});
    QCOMPARE(rig.usb->writes().size(), 1);

    // Active but no longer linked: dropped until the next tick notices.
    rig.ble->setLinked(false);
    // USB is still linked here, but the write does not fall over to it: the active type changes in
    // a tick, while the link is checked at each write.
    rig.mgr.writeData2Device(dpi, 5);
    QCOMPARE(rig.ble->writes().size(), 1);
    QCOMPARE(rig.usb->writes().size(), 1);
}

// The value is passed through only while the transport is linked: 64 reads as 0 before the link,
// and afterwards even -1 comes back unchanged. Setting the link is enough, no tick is needed.
void TestDeviceConnectMgr::bleBattery() {
    Rig rig(true);
    rig.mgr.start();
    rig.ble->setBattery(64);
    QCOMPARE(rig.mgr.getBleBattery(), 0);
    rig.ble->setLinked(true);
    QCOMPARE(rig.mgr.getBleBattery(), 64);
    rig.ble->setBattery(-1);
    QCOMPARE(rig.mgr.getBleBattery(), -1);
}

void TestDeviceConnectMgr::stopWakesTheReader() {
    Rig rig(true);
    // A reader that blocks until it is woken: without the wake-up the stop would sit out the
    // whole wait and the reader would report it.
    std::atomic<int> unwoken{0};
    // Must be set before start(), when the factory reads it. The counter is atomic because the
    // reader's thread may raise it while this thread reads it.
    rig.prepareBle = [&unwoken](FakeTransport& t) {
        t.setBlockingRead(10000, [&unwoken] { unwoken.fetch_add(1); });
    };
    rig.mgr.start();
    // Waits until a read has been counted, so that stop() meets a working reader and not a thread
    // that is still starting.
    QVERIFY(QTest::qWaitFor([&] { return rig.ble->reads() >= 1; }, 20000));
    rig.mgr.stop();
    QCOMPARE(unwoken.load(), 0);
    // From here on the manager is asked instead of rig.ble and rig.usb, which may point to
    // destroyed transports after stop().
    QVERIFY(rig.mgr.bleTransport() == nullptr);
    QVERIFY(rig.mgr.usbTransport() == nullptr);
    rig.mgr.stop();  // twice is harmless
    const uchar dpi[] = {0x0A, 0x03, 0x22, 53, 0x00};
    rig.mgr.writeData2Device(dpi, 5);
    QVERIFY(!rig.mgr.isConnected());
}

QTEST_GUILESS_MAIN(TestDeviceConnectMgr)
#include "test_device_connect_mgr.moc"

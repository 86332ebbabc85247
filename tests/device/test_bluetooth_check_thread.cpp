// The Bluetooth LE transport through the real kit against the simulated mouse on a private
// system bus: the candidate search, the subscriptions, packets on to the processor, writes,
// the battery level, the end of an attempt (set-up error, watchdog, disconnect), the next
// attempt, and how little the search asks of bluetoothd while it waits.

#include "device/bluetooth_check_thread.h"
#include "device/device_business_processor.h"
#include "tests/fakes/mouse/bus_call_monitor.h"
#include "tests/fakes/mouse/simulated_mouse.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>
#include <mutex>

namespace {

// Log lines of the process with the time they came (ms since the start), so that tests can
// see how an attempt ended and when.
std::mutex log_mutex;
QStringList log_lines;
QList<qint64> log_times;
QElapsedTimer log_clock;
QtMessageHandler previous_handler = nullptr;

void collectMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        std::lock_guard<std::mutex> lock(log_mutex);
        log_lines.append(message);
        log_times.append(log_clock.elapsed());
    }
    if (previous_handler) {
        previous_handler(type, context, message);
    }
}

int countLines(const QString& text) {
    std::lock_guard<std::mutex> lock(log_mutex);
    int count = 0;
    for (const QString& line : qAsConst(log_lines)) {
        if (line.contains(text)) {
            ++count;
        }
    }
    return count;
}

// When each line holding text came.
QList<qint64> lineTimes(const QString& text) {
    std::lock_guard<std::mutex> lock(log_mutex);
    QList<qint64> times;
    for (int i = 0; i < log_lines.size(); ++i) {
        if (log_lines.at(i).contains(text)) {
            times.append(log_times.at(i));
        }
    }
    return times;
}

void clearLines() {
    std::lock_guard<std::mutex> lock(log_mutex);
    log_lines.clear();
    log_times.clear();
}

struct DeviceRow {
    QString name;
    bool connected;
};

// One packet of the read loop with its transport type.
struct Packet {
    QByteArray bytes;
    int transport;
};

// Packets the read loop emits, collected on the test thread: the loop emits on its own thread,
// where a signal spy would append while the test reads.
void collectPackets(BluetoothCheckThread& transport, QList<Packet>& packets) {
    QObject::connect(&transport, &DeviceConnectCheckThread::businessReceived, &transport,
                     [&packets](const QByteArray& bytes, int type) {
                         packets.append({bytes, type});
                     });
}

const QString kDisconnectedLine = QStringLiteral("Unable to read: BLE disconnected; res:-1");
const QString kWatchdogLine =
    QStringLiteral("Unable to read: BLE subscribe watchdog timeout; res:-1");

}  // namespace

Q_DECLARE_METATYPE(QList<DeviceRow>)

class TestBluetoothCheckThread : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void choosesTheCandidate_data();
    void choosesTheCandidate();
    void setUpOutcome_data();
    void setUpOutcome();
    void aFailedConnectionEndsTheAttempt();
    void aLateConnectRequestDoesNotStopTheAttempt();
    void linksAndHandsPacketsToTheProcessor();
    void writesAtMostThirteenBytes();
    void voiceInputReachesTheProcessor();
    void watchdogEndsAnAttemptThatNeverCompletes();
    void disconnectEndsTheAttemptAndTheNextOneLinks();
    void packetsBeforeTheEndAreReadFirst();
    void batteryLevel_data();
    void batteryLevel();
    void aSetUpErrorWakesTheReaderAtOnce_data();
    void aSetUpErrorWakesTheReaderAtOnce();
    void lateRequestsWhileRestingDoNotCostTheNextAttempt();
    void restsAmongOtherDevicesAndLinksAMouseThatAppears();
    void aMissedChangeIsFoundByTheSafetyRescan();
    void anAlwaysRefusedSubscriptionBacksOff();
    void attachesNothingWhileHeldAndAtOnceWhenAllowed();

  private:
    QString nextAddress();
    QString addMouse(const QString& name, const SimulatedMouse::Options& options = {});
    // Starts the transport's read loop and waits until it counts as linked.
    bool startLinked(BluetoothCheckThread& transport);
    static void stopTransport(BluetoothCheckThread& transport);

    SimulatedMouse mouse_;
    QStringList added_;
    int next_device_ = 1;
};

void TestBluetoothCheckThread::initTestCase() {
    qRegisterMetaType<QList<DeviceRow>>();
    log_clock.start();
    previous_handler = qInstallMessageHandler(collectMessages);
    QString error;
    QVERIFY2(mouse_.start(&error), qPrintable(error));
    QVERIFY(!mouse_.addAdapter().isEmpty());
}

void TestBluetoothCheckThread::cleanupTestCase() {
    mouse_.stop();
    qInstallMessageHandler(previous_handler);
}

void TestBluetoothCheckThread::init() {
    clearLines();
}

void TestBluetoothCheckThread::cleanup() {
    // Every test sees only its own devices.
    for (const QString& address : qAsConst(added_)) {
        mouse_.removeDevice(address);
    }
    added_.clear();
}

QString TestBluetoothCheckThread::nextAddress() {
    const int number = next_device_++;
    return QStringLiteral("5A:00:00:00:%1:%2")
        .arg(number / 256, 2, 16, QLatin1Char('0'))
        .arg(number % 256, 2, 16, QLatin1Char('0'))
        .toUpper();
}

QString TestBluetoothCheckThread::addMouse(const QString& name,
                                           const SimulatedMouse::Options& options) {
    const QString address = nextAddress();
    if (mouse_.addMouse(address, name, options).isEmpty()) {
        return {};
    }
    added_.append(address);
    return address;
}

bool TestBluetoothCheckThread::startLinked(BluetoothCheckThread& transport) {
    transport.start();
    return QTest::qWaitFor([&transport] { return transport.isConnected(); }, 20000);
}

void TestBluetoothCheckThread::stopTransport(BluetoothCheckThread& transport) {
    transport.requestInterruption();
    transport.wakeReader();
    transport.wait();
}

void TestBluetoothCheckThread::choosesTheCandidate_data() {
    QTest::addColumn<QList<DeviceRow>>("devices");
    // Index into devices of the one that must be linked, -1 for none.
    QTest::addColumn<int>("expected");

    QTest::newRow("word in lower case inside a longer name")
        << QList<DeviceRow>{{QStringLiteral("my zephrin mouse"), true}} << 0;
    QTest::newRow("word in upper case")
        << QList<DeviceRow>{{QStringLiteral("ZEPHRIN-M1"), true}} << 0;
    QTest::newRow("matching but not connected")
        << QList<DeviceRow>{{QStringLiteral("Zephrin"), false}} << -1;
    QTest::newRow("connected without the word")
        << QList<DeviceRow>{{QStringLiteral("Office Mouse"), true}} << -1;
    QTest::newRow("only the connected one of two")
        << QList<DeviceRow>{{QStringLiteral("Zephrin A"), false},
                            {QStringLiteral("Zephrin B"), true}}
        << 1;
    QTest::newRow("two matching: the first by enumeration order")
        << QList<DeviceRow>{{QStringLiteral("Zephrin A"), true},
                            {QStringLiteral("Zephrin B"), true}}
        << 0;
}

void TestBluetoothCheckThread::choosesTheCandidate() {
    QFETCH(QList<DeviceRow>, devices);
    QFETCH(int, expected);
    QStringList addresses;
    for (const DeviceRow& row : qAsConst(devices)) {
        SimulatedMouse::Options options;
        options.connected = row.connected;
        addresses << addMouse(row.name, options);
        QVERIFY(!addresses.constLast().isEmpty());
    }

    BluetoothCheckThread transport;
    // The attempt is driven from here, step by step, on the thread the kit's events use.
    const bool found = transport.openDevice();
    QCOMPARE(found, expected >= 0);
    if (expected >= 0) {
        QTRY_VERIFY_WITH_TIMEOUT(transport.isConnected(), 20000);
        for (int i = 0; i < addresses.size(); ++i) {
            QCOMPARE(mouse_.isNotifying(addresses.at(i), SimulatedMouse::kNotifyHandle),
                     i == expected);
        }
        QCOMPARE(countLines(QStringLiteral("; mac: ") +
                            QString(addresses.at(expected)).remove(QLatin1Char(':'))),
                 1);
    }
    transport.closeDevice();
    QVERIFY(!transport.isConnected());
}

void TestBluetoothCheckThread::setUpOutcome_data() {
    QTest::addColumn<bool>("commandService");
    QTest::addColumn<bool>("audioService");
    QTest::addColumn<int>("failingHandle");
    QTest::addColumn<bool>("linked");

    QTest::newRow("complete mouse") << true << true << 0 << true;
    QTest::newRow("no audio service: keys and status still link") << true << false << 0 << true;
    QTest::newRow("no command service") << false << true << 0 << false;
    QTest::newRow("notify subscription refused")
        << true << true << int(SimulatedMouse::kNotifyHandle) << false;
    QTest::newRow("audio subscription refused")
        << true << true << int(SimulatedMouse::kAudioHandle) << false;
    QTest::newRow("speaker subscription refused")
        << true << true << int(SimulatedMouse::kSpeakerHandle) << false;
    QTest::newRow("battery subscription refused: the link goes on")
        << true << true << int(SimulatedMouse::kBatteryHandle) << true;
}

void TestBluetoothCheckThread::setUpOutcome() {
    QFETCH(bool, commandService);
    QFETCH(bool, audioService);
    QFETCH(int, failingHandle);
    QFETCH(bool, linked);
    SimulatedMouse::Options options;
    options.commandService = commandService;
    options.audioService = audioService;
    // The Battery service over GATT, so that its subscription is one of the steps.
    options.batteryPlugin = false;
    const QString address = addMouse(QStringLiteral("Zephrin"), options);
    QVERIFY(!address.isEmpty());
    if (failingHandle != 0) {
        QVERIFY(mouse_.failNextCall(address, static_cast<uint16_t>(failingHandle),
                                    QStringLiteral("StartNotify")));
    }

    BluetoothCheckThread transport;
    // A failed step must end the attempt by itself; this watchdog would answer with its own
    // error text, and only long after.
    transport.setWatchdogInterval(30000);
    QVERIFY(transport.openDevice());
    QTRY_VERIFY_WITH_TIMEOUT(countLines(QStringLiteral("Subscribe Characteristics Successfully")) +
                                     countLines(QStringLiteral("not find service 1910.")) +
                                     countLines(QStringLiteral("incomplete")) >
                                 0,
                             20000);
    QCOMPARE(transport.isConnected(), linked);
    if (!linked) {
        // The reader is woken at once: the attempt is over.
        uchar buffer[129];
        QString error;
        QCOMPARE(transport.readData(buffer, sizeof buffer, error), -1);
        QCOMPARE(error, QStringLiteral("BLE disconnected"));
        // The steps after the failed one are not made: the battery comes last.
        QCOMPARE(
            mouse_.callCount(mouse_.characteristicPath(address, SimulatedMouse::kBatteryHandle),
                             QStringLiteral("StartNotify")),
            0);
    } else {
        QCOMPARE(mouse_.isNotifying(address, SimulatedMouse::kNotifyHandle), true);
        QCOMPARE(mouse_.isNotifying(address, SimulatedMouse::kSpeakerHandle), audioService);
    }
    transport.closeDevice();
}

void TestBluetoothCheckThread::aFailedConnectionEndsTheAttempt() {
    // The first candidate's services are still being resolved when its link goes.
    SimulatedMouse::Options unresolved;
    unresolved.resolved = false;
    const QString first = addMouse(QStringLiteral("Zephrin A"), unresolved);
    const QString second = addMouse(QStringLiteral("Zephrin B"));
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    BluetoothCheckThread transport;
    transport.setWatchdogInterval(30000);
    QVERIFY(transport.openDevice());
    QTRY_VERIFY_WITH_TIMEOUT(countLines(QStringLiteral("Start Connecting")) == 1, 20000);
    QVERIFY(mouse_.disconnectLink(first));
    QTRY_VERIFY_WITH_TIMEOUT(countLines(QStringLiteral("onWclGattClientConnect state faile")) == 1,
                             20000);

    // The attempt is over at once; the second candidate waits for the next one.
    QCOMPARE(countLines(QStringLiteral("Start Connecting")), 1);
    QVERIFY(!transport.isConnected());
    uchar buffer[129];
    QString error;
    QCOMPARE(transport.readData(buffer, sizeof buffer, error), -1);
    QCOMPARE(error, QStringLiteral("BLE disconnected"));
    QVERIFY(!mouse_.isNotifying(second, SimulatedMouse::kNotifyHandle));
    transport.closeDevice();
}

void TestBluetoothCheckThread::aLateConnectRequestDoesNotStopTheAttempt() {
    // Without a battery, whose level would be the first packet.
    SimulatedMouse::Options options;
    options.batteryService = false;
    const QString address = addMouse(QStringLiteral("Zephrin"), options);
    QVERIFY(!address.isEmpty());
    BluetoothCheckThread transport;
    transport.setWatchdogInterval(600000);
    QList<Packet> packets;
    collectPackets(transport, packets);
    QVERIFY(startLinked(transport));
    // Requests queued by an earlier attempt arrive late, while this one is linked.
    QMetaObject::invokeMethod(&transport, "onConnected", Qt::QueuedConnection);
    QMetaObject::invokeMethod(&transport, "onConnected", Qt::QueuedConnection);
    const QByteArray key = SimulatedMouse::keyPacket(0x41);
    QVERIFY(mouse_.notify(address, SimulatedMouse::kNotifyHandle, key));
    QTRY_COMPARE_WITH_TIMEOUT(packets.size(), 1, 10000);
    QCOMPARE(packets.constFirst().bytes, key);
    QVERIFY(transport.isConnected());
    QCOMPARE(countLines(QStringLiteral("Start Connecting")), 1);
    QCOMPARE(countLines(kDisconnectedLine), 0);
    stopTransport(transport);
}

void TestBluetoothCheckThread::linksAndHandsPacketsToTheProcessor() {
    // A bluetoothd without the battery plugin: the Battery service is one more subscription.
    SimulatedMouse::Options options;
    options.batteryPlugin = false;
    options.batteryLevel = 80;
    const QString address = addMouse(QStringLiteral("Zephrin Mouse"), options);
    QVERIFY(!address.isEmpty());
    BluetoothCheckThread transport;
    DeviceBusinessProcessor processor;
    connect(&transport, &DeviceConnectCheckThread::businessReceived, &processor,
            &DeviceBusinessProcessor::onBusiness);
    QList<Packet> packets;
    collectPackets(transport, packets);
    QSignalSpy battery(&processor, &DeviceBusinessProcessor::batteryUpdated);
    QVERIFY(startLinked(transport));
    QCOMPARE(transport.transportType(), 2);
    for (const uint16_t handle : {SimulatedMouse::kNotifyHandle, SimulatedMouse::kAudioHandle,
                                  SimulatedMouse::kSpeakerHandle, SimulatedMouse::kBatteryHandle}) {
        QVERIFY2(mouse_.isNotifying(address, handle), qPrintable(QString::number(handle)));
    }
    // The microphone characteristic is only found, never subscribed.
    QVERIFY(!mouse_.isNotifying(address, SimulatedMouse::kMicHandle));

    // The level read at set-up comes first.
    QTRY_COMPARE_WITH_TIMEOUT(packets.size(), 1, 10000);
    QCOMPARE(packets.at(0).bytes, QByteArray(1, char(80)));
    QVERIFY(mouse_.notify(address, SimulatedMouse::kBatteryHandle, QByteArray(1, char(64))));
    const QByteArray audio(20, '\x5A');
    QVERIFY(mouse_.notify(address, SimulatedMouse::kAudioHandle, audio));
    QTRY_COMPARE_WITH_TIMEOUT(packets.size(), 3, 10000);
    QCOMPARE(packets.at(1).bytes, QByteArray(1, char(64)));
    QCOMPARE(packets.at(1).transport, 2);
    QCOMPARE(packets.at(2).bytes, audio);
    QTRY_COMPARE_WITH_TIMEOUT(battery.size(), 2, 10000);
    QCOMPARE(battery.constLast().at(0).toInt(), 64);
    // The battery read answers from the value the mouse reported last.
    QCOMPARE(transport.getDeviceBattery(), 64);
    stopTransport(transport);
}

void TestBluetoothCheckThread::writesAtMostThirteenBytes() {
    const QString address = addMouse(QStringLiteral("Zephrin"));
    QVERIFY(!address.isEmpty());
    BluetoothCheckThread transport;
    QVERIFY(!transport.isWritable());
    QVERIFY(startLinked(transport));
    QVERIFY(transport.isWritable());

    transport.sendCommand(3, 0x2A, 0);
    QByteArray frame(13, '\0');
    frame[0] = 0x0A;
    frame[1] = 3;
    frame[2] = 0x2A;
    const QByteArray tooLong(14, '\x01');
    QVERIFY(!transport.writeData2Device(reinterpret_cast<const uchar*>(tooLong.constData()),
                                        tooLong.size()));
    const uchar query[] = {0x0A, 0x04, 0xA0, 0x00, 0x00};
    QVERIFY(transport.sendData(query, sizeof query));
    // Writes keep their order on the bus: the refused one would sit between the two.
    QTRY_COMPARE_WITH_TIMEOUT(mouse_.writtenValues(address, SimulatedMouse::kWriteHandle).size(), 2,
                              10000);
    const QList<QByteArray> written = mouse_.writtenValues(address, SimulatedMouse::kWriteHandle);
    QCOMPARE(written.at(0), frame);
    QCOMPARE(written.at(1), QByteArray(reinterpret_cast<const char*>(query), sizeof query));
    QCOMPARE(mouse_.writeTypes(address, SimulatedMouse::kWriteHandle),
             (QStringList{QStringLiteral("command"), QStringLiteral("command")}));
    stopTransport(transport);
}

void TestBluetoothCheckThread::voiceInputReachesTheProcessor() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // 0.2 s of a 440 Hz tone, 16 kHz 16-bit mono.
    QByteArray pcm;
    for (int i = 0; i < 3200; ++i) {
        const auto sample = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 16000.0));
        pcm.append(static_cast<char>(sample & 0xFF));
        pcm.append(static_cast<char>((sample >> 8) & 0xFF));
    }
    const QString pcmPath = dir.filePath(QStringLiteral("tone.pcm"));
    QFile file(pcmPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(pcm);
    file.close();
    const QList<QByteArray> payloads = SimulatedMouse::audioPayloadsFromPcm(pcmPath);
    QVERIFY(!payloads.isEmpty());
    for (const QByteArray& payload : payloads) {
        QCOMPARE(payload.size(), 20);
    }

    const QString address = addMouse(QStringLiteral("Zephrin"));
    QVERIFY(!address.isEmpty());
    BluetoothCheckThread transport;
    DeviceBusinessProcessor processor;
    connect(&transport, &DeviceConnectCheckThread::businessReceived, &processor,
            &DeviceBusinessProcessor::onBusiness);
    QSignalSpy status(&processor, &DeviceBusinessProcessor::deviceStatusChanged);
    QSignalSpy start(&processor, &DeviceBusinessProcessor::startRecognize);
    QSignalSpy audio(&processor, &DeviceBusinessProcessor::sendAudioData);
    QVERIFY(startLinked(transport));

    QVERIFY(
        mouse_.notify(address, SimulatedMouse::kNotifyHandle, SimulatedMouse::statusReport(5, 90)));
    QTRY_COMPARE_WITH_TIMEOUT(status.size(), 1, 10000);
    QVERIFY(mouse_.playVoiceInput(address, pcmPath));
    QTRY_COMPARE_WITH_TIMEOUT(audio.size(), payloads.size() + 1, 20000);
    QCOMPARE(start.size(), 1);
    QCOMPARE(start.constFirst().at(0).toInt(), 4);
    for (int i = 0; i < payloads.size(); ++i) {
        QCOMPARE(audio.at(i).at(0).toInt(), 4);
        QCOMPARE(audio.at(i).at(1).toByteArray(), payloads.at(i));
    }
    QCOMPARE(audio.constLast().at(0).toInt(), 8);
    stopTransport(transport);
}

void TestBluetoothCheckThread::watchdogEndsAnAttemptThatNeverCompletes() {
    SimulatedMouse::Options options;
    options.resolved = false;
    const QString address = addMouse(QStringLiteral("Zephrin"), options);
    QVERIFY(!address.isEmpty());
    BluetoothCheckThread transport;
    transport.setWatchdogInterval(300);
    transport.start();
    QTRY_VERIFY_WITH_TIMEOUT(countLines(kWatchdogLine) >= 2, 20000);
    QVERIFY(!transport.isConnected());
    // Once the services resolve, the attempt then running links.
    QVERIFY(mouse_.setServicesResolved(address, true));
    QTRY_VERIFY_WITH_TIMEOUT(transport.isConnected(), 20000);
    // Linked and silent: the watchdog no longer ends the attempt.
    const int watchdogs = countLines(kWatchdogLine);
    QTest::qWait(1000);
    QVERIFY(transport.isConnected());
    QCOMPARE(countLines(kWatchdogLine), watchdogs);
    stopTransport(transport);
}

void TestBluetoothCheckThread::disconnectEndsTheAttemptAndTheNextOneLinks() {
    const QString address = addMouse(QStringLiteral("Zephrin"));
    QVERIFY(!address.isEmpty());
    const QString notifyPath = mouse_.characteristicPath(address, SimulatedMouse::kNotifyHandle);
    BluetoothCheckThread transport;
    transport.setWatchdogInterval(600000);
    QVERIFY(startLinked(transport));
    QCOMPARE(mouse_.callCount(notifyPath, QStringLiteral("StartNotify")), 1);

    QVERIFY(mouse_.disconnectLink(address));
    QTRY_COMPARE_WITH_TIMEOUT(countLines(kDisconnectedLine), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!transport.isConnected(), 10000);

    QVERIFY(mouse_.connectLink(address));
    QTRY_VERIFY_WITH_TIMEOUT(transport.isConnected(), 20000);
    QCOMPARE(mouse_.callCount(notifyPath, QStringLiteral("StartNotify")), 2);
    // Closing our session never asked for the link to go down.
    QCOMPARE(mouse_.callCount(mouse_.devicePath(address), QStringLiteral("Disconnect")), 0);

    // Stopping ends the loop at once, however far the watchdog is.
    stopTransport(transport);
    QVERIFY(transport.isFinished());
    QTRY_VERIFY_WITH_TIMEOUT(!mouse_.isNotifying(address, SimulatedMouse::kNotifyHandle), 10000);
}

void TestBluetoothCheckThread::packetsBeforeTheEndAreReadFirst() {
    SimulatedMouse::Options options;
    options.batteryService = false;
    const QString address = addMouse(QStringLiteral("Zephrin"), options);
    QVERIFY(!address.isEmpty());
    BluetoothCheckThread transport;
    // Driven from here: nothing reads the queue until the link is gone.
    QVERIFY(transport.openDevice());
    QTRY_VERIFY_WITH_TIMEOUT(transport.isConnected(), 20000);
    // The key release arrives right before the link goes (bluetoothd reports them in this order).
    const QByteArray release = SimulatedMouse::keyPacket(SimulatedMouse::kVoiceKeyReleased);
    QVERIFY(mouse_.notify(address, SimulatedMouse::kNotifyHandle, release));
    QVERIFY(mouse_.disconnectLink(address));
    QTRY_VERIFY_WITH_TIMEOUT(countLines(QStringLiteral("--wclGattClientDisConnect--")) == 1, 20000);
    QVERIFY(!transport.isConnected());

    uchar buffer[129];
    QString error;
    QCOMPARE(transport.readData(buffer, sizeof buffer, error), release.size());
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer), release.size()), release);
    QCOMPARE(transport.readData(buffer, sizeof buffer, error), -1);
    QCOMPARE(error, QStringLiteral("BLE disconnected"));
    transport.closeDevice();
}

void TestBluetoothCheckThread::batteryLevel_data() {
    QTest::addColumn<bool>("plugin");
    QTest::newRow("bluetoothd's battery interface") << true;
    QTest::newRow("GATT Battery service, bluetoothd without the plugin") << false;
}

void TestBluetoothCheckThread::batteryLevel() {
    QFETCH(bool, plugin);
    SimulatedMouse::Options options;
    options.batteryPlugin = plugin;
    options.batteryLevel = 80;
    const QString address = addMouse(QStringLiteral("Zephrin"), options);
    QVERIFY(!address.isEmpty());
    BluetoothCheckThread transport;
    DeviceBusinessProcessor processor;
    connect(&transport, &DeviceConnectCheckThread::businessReceived, &processor,
            &DeviceBusinessProcessor::onBusiness);
    QSignalSpy battery(&processor, &DeviceBusinessProcessor::batteryUpdated);
    QVERIFY(startLinked(transport));

    // The level known when the link comes up reaches the processor and the battery read.
    QTRY_COMPARE_WITH_TIMEOUT(battery.size(), 1, 10000);
    QCOMPARE(battery.constFirst().at(0).toInt(), 80);
    QTRY_COMPARE_WITH_TIMEOUT(transport.getDeviceBattery(), 80, 10000);
    // And so does a change.
    QVERIFY(mouse_.setBatteryLevel(address, 55));
    QTRY_COMPARE_WITH_TIMEOUT(battery.size(), 2, 10000);
    QCOMPARE(battery.constLast().at(0).toInt(), 55);
    QTRY_COMPARE_WITH_TIMEOUT(transport.getDeviceBattery(), 55, 10000);
    stopTransport(transport);
    // Without a link there is no level to tell.
    QCOMPARE(transport.getDeviceBattery(), -1);
}

void TestBluetoothCheckThread::aSetUpErrorWakesTheReaderAtOnce_data() {
    QTest::addColumn<bool>("commandService");
    QTest::addColumn<int>("failingHandle");
    QTest::newRow("notify subscription refused") << true << int(SimulatedMouse::kNotifyHandle);
    QTest::newRow("speaker subscription refused") << true << int(SimulatedMouse::kSpeakerHandle);
    QTest::newRow("no command service") << false << 0;
}

void TestBluetoothCheckThread::aSetUpErrorWakesTheReaderAtOnce() {
    QFETCH(bool, commandService);
    QFETCH(int, failingHandle);
    SimulatedMouse::Options options;
    options.commandService = commandService;
    const QString address = addMouse(QStringLiteral("Zephrin"), options);
    QVERIFY(!address.isEmpty());
    if (failingHandle != 0) {
        QVERIFY(mouse_.failNextCall(address, static_cast<uint16_t>(failingHandle),
                                    QStringLiteral("StartNotify")));
    }
    BluetoothCheckThread transport;
    transport.setWatchdogInterval(60000);
    // The read loop is already waiting for packets when the set-up fails on the GUI thread: the
    // attempt ends now, not when the watchdog fires.
    transport.start();
    QTRY_VERIFY_WITH_TIMEOUT(countLines(kDisconnectedLine) >= 1, 5000);
    QCOMPARE(countLines(kWatchdogLine), 0);
    stopTransport(transport);
}

void TestBluetoothCheckThread::lateRequestsWhileRestingDoNotCostTheNextAttempt() {
    BluetoothCheckThread transport;
    transport.setWatchdogInterval(600000);
    transport.start();
    // No mouse: the search rests, with an empty candidate list, until bluetoothd reports one.
    QTest::qWait(500);
    // Requests of an earlier attempt arrive now.
    QMetaObject::invokeMethod(&transport, "onConnected", Qt::QueuedConnection);
    QMetaObject::invokeMethod(&transport, "onConnected", Qt::QueuedConnection);
    QTest::qWait(100);
    // The mouse is there, linked and with its services resolved, once this returns.
    const QString address = addMouse(QStringLiteral("Zephrin"));
    QVERIFY(!address.isEmpty());
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(transport.isConnected(), 10000);
    // The first attempt on the mouse links: none was lost to the late requests.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(countLines(kDisconnectedLine), 0);
    QCOMPARE(countLines(QStringLiteral("Start Connecting")), 1);
    stopTransport(transport);
}

void TestBluetoothCheckThread::restsAmongOtherDevicesAndLinksAMouseThatAppears() {
    for (const QString& name :
         {QStringLiteral("Keyboard"), QStringLiteral("Headset"), QStringLiteral("Office Mouse")}) {
        QVERIFY(!addMouse(name).isEmpty());
    }
    BusCallMonitor monitor;
    QVERIFY(monitor.start(mouse_.busAddress()));
    BluetoothCheckThread transport;
    const QString client = QDBusConnection::systemBus().baseService();
    transport.start();
    // The first search, then nothing but rest.
    QTest::qWait(1000);
    QVERIFY(!transport.isConnected());
    monitor.clear();
    QElapsedTimer rest;
    rest.start();
    QTest::qWait(5000);
    const int calls = monitor.callsFrom(client);
    const double rate = calls * 1000.0 / rest.elapsed();
    qInfo().noquote() << QStringLiteral("calls to bluetoothd at rest: %1 in %2 ms (%3/s)")
                             .arg(calls)
                             .arg(rest.elapsed())
                             .arg(rate, 0, 'f', 2);
    QVERIFY2(rate <= 2.0, qPrintable(QString::number(rate)));

    QVERIFY(!addMouse(QStringLiteral("Zephrin")).isEmpty());
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(transport.isConnected(), 10000);
    qInfo().noquote() << QStringLiteral(
                             "linked %1 ms after the mouse appeared with its services resolved")
                             .arg(clock.elapsed());
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    stopTransport(transport);
}

void TestBluetoothCheckThread::aMissedChangeIsFoundByTheSafetyRescan() {
    // Paired and linked, but its name does not yet tell what it is.
    const QString address = addMouse(QStringLiteral("Unnamed"));
    QVERIFY(!address.isEmpty());
    BluetoothCheckThread transport;
    transport.setRescanInterval(500);
    transport.start();
    QTest::qWait(300);
    QVERIFY(mouse_.setNameQuietly(address, QStringLiteral("Zephrin")));
    QTRY_VERIFY_WITH_TIMEOUT(transport.isConnected(), 5000);
    stopTransport(transport);
}

void TestBluetoothCheckThread::anAlwaysRefusedSubscriptionBacksOff() {
    const QString address = addMouse(QStringLiteral("Zephrin"));
    QVERIFY(!address.isEmpty());
    QVERIFY(mouse_.failEveryCall(address, SimulatedMouse::kNotifyHandle,
                                 QStringLiteral("StartNotify")));
    const int first = 200;
    const int longest = 800;
    BluetoothCheckThread transport;
    transport.setRetryDelays(first, longest);
    transport.start();
    QTest::qWait(4000);
    stopTransport(transport);

    // Attempts after 0.2, 0.6, 1.4, 2.2, 3.0 and 3.8 s: each pause twice the one before, up to
    // the longest.
    const QList<qint64> attempts = lineTimes(QStringLiteral("Start Connecting"));
    const int refused =
        mouse_.callCount(mouse_.characteristicPath(address, SimulatedMouse::kNotifyHandle),
                         QStringLiteral("StartNotify"));
    qInfo().noquote() << QStringLiteral("%1 attempts, %2 refused subscriptions in 4 s")
                             .arg(attempts.size())
                             .arg(refused);
    QVERIFY2(attempts.size() >= 4 && attempts.size() <= 7,
             qPrintable(QString::number(attempts.size())));
    QCOMPARE(refused, attempts.size());
    int pause = first;
    for (int i = 1; i < attempts.size(); ++i) {
        const qint64 gap = attempts.at(i) - attempts.at(i - 1);
        QVERIFY2(
            gap >= pause - 20 && gap < pause + 500,
            qPrintable(QStringLiteral("pause %1: %2 ms, expected %3").arg(i).arg(gap).arg(pause)));
        pause = qMin(pause * 2, longest);
    }
}

// While this program's session is not at the screen the transport neither attaches to the mouse
// nor lets go of a link it holds; allowed again, it attaches at once, without waiting for its
// re-scan or a change of the devices.
void TestBluetoothCheckThread::attachesNothingWhileHeldAndAtOnceWhenAllowed() {
    const QString address = addMouse(QStringLiteral("Zephrin"));
    QVERIFY(!address.isEmpty());
    const QString notifyPath = mouse_.characteristicPath(address, SimulatedMouse::kNotifyHandle);
    const QString devicePath = mouse_.devicePath(address);
    const auto startNotifies = [&] {
        return mouse_.callCount(notifyPath, QStringLiteral("StartNotify"));
    };
    BusCallMonitor monitor;
    QVERIFY(monitor.start(mouse_.busAddress()));
    const QString client = QDBusConnection::systemBus().baseService();
    BluetoothCheckThread transport;
    transport.setWatchdogInterval(600000);
    transport.setLinkAllowed(false);
    transport.start();
    QTest::qWait(500);
    monitor.clear();
    QTest::qWait(1000);
    // The mouse's link comes and goes meanwhile: still nothing, and no search.
    QVERIFY(mouse_.disconnectLink(address));
    QVERIFY(mouse_.connectLink(address));
    QTest::qWait(1000);
    QVERIFY(!transport.isConnected());
    QVERIFY2(monitor.callsFrom(client) <= 2,
             qPrintable(QString::number(monitor.callsFrom(client))));
    QCOMPARE(countLines(QStringLiteral("Start Connecting")), 0);
    QCOMPARE(startNotifies(), 0);

    QElapsedTimer clock;
    clock.start();
    transport.setLinkAllowed(true);
    QTRY_VERIFY_WITH_TIMEOUT(transport.isConnected(), 10000);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(startNotifies(), 1);

    // Held while linked: the link and its notifications stay.
    transport.setLinkAllowed(false);
    QTest::qWait(500);
    QVERIFY(transport.isConnected());
    QVERIFY(mouse_.isNotifying(address, SimulatedMouse::kNotifyHandle));
    QCOMPARE(mouse_.callCount(notifyPath, QStringLiteral("StopNotify")), 0);
    QCOMPARE(mouse_.callCount(devicePath, QStringLiteral("Disconnect")), 0);
    // The mouse is switched off and on: its new link is not attached while held.
    QVERIFY(mouse_.disconnectLink(address));
    QTRY_VERIFY_WITH_TIMEOUT(!transport.isConnected(), 20000);
    QVERIFY(mouse_.connectLink(address));
    QTest::qWait(1500);
    QVERIFY(!transport.isConnected());
    QCOMPARE(startNotifies(), 1);

    clock.restart();
    transport.setLinkAllowed(true);
    QTRY_VERIFY_WITH_TIMEOUT(transport.isConnected(), 10000);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(startNotifies(), 2);
    stopTransport(transport);
}

QTEST_GUILESS_MAIN(TestBluetoothCheckThread)
#include "test_bluetooth_check_thread.moc"

/*
 * Starts a private bus and a dbusmock process that plays bluetoothd on it, then turns each test
 * action into a blocking D-Bus call to that process. start() must succeed first, then
 * addAdapter(), then addMouse(), since object paths are computed here from the adapter name and
 * the mouse's address instead of being looked up. Actions go out through callMock(); the
 * inspection methods read back the mock's log of calls and unpack its nested D-Bus values. Key
 * presses and audio are notifications built here and sent through notify(), so they succeed only
 * while a client has notifications started on that characteristic.
 */
#include "tests/fakes/mouse/simulated_mouse.h"

#include "tests/fakes/sbc_encoder/sbc_encoder.h"
#include "tests/fakes/system_bus/child_process.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QUuid>
#include <QVector>

namespace {

// The first interface is dbusmock's own, used here on single objects to read and clear their call
// logs; the second is called on "/" for actions of the simulated bluetoothd.
const QString kMockInterface = QStringLiteral("org.freedesktop.DBus.Mock");
const QString kBluezMockInterface = QStringLiteral("org.bluez.Mock");
const QString kBluezService = QStringLiteral("org.bluez");

}  // namespace

SimulatedMouse::SimulatedMouse()
    : connection_name_(QStringLiteral("simulated-mouse-") +
                       QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

SimulatedMouse::~SimulatedMouse() {
    stop();
}

bool SimulatedMouse::start(QString* error) {
    // Only for failures found here. Where bus_.start() or startDbusmock() fails, it was given
    // error itself, and start() just returns false.
    auto fail = [error](const QString& text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    if (!bus_.start(error)) {
        return false;
    }
    bus_address_ = bus_.address();

    if (!ChildProcess::startDbusmock(bluez_, bus_address_, QStringLiteral(ZEPHRIN_MOUSE_TEMPLATE),
                                     error)) {
        return false;
    }
    if (!waitForBluez(20000)) {
        return fail(QStringLiteral("the simulated bluetoothd did not come up"));
    }
    return true;
}

void SimulatedMouse::stop() {
    // The reverse of start(): this connection goes first, then the service, and last the bus that
    // both depend on.
    QDBusConnection::disconnectFromBus(connection_name_);
    ChildProcess::end(bluez_);
    bus_.stop();
}

bool SimulatedMouse::waitForBluez(int timeoutMs) {
    // Registers the connection under connection_name_ for the whole process; callMock() later
    // picks it up by that name alone, so calls made before this point have no connection to use.
    QDBusConnection connection = QDBusConnection::connectToBus(bus_address_, connection_name_);
    if (!connection.isConnected()) {
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (connection.interface()->isServiceRegistered(kBluezService)) {
            return true;
        }
        // A mock that has exited can no longer take the name, so the wait ends here instead of
        // running to the deadline.
        if (bluez_->state() == QProcess::NotRunning) {
            return false;
        }
        QThread::msleep(50);
    }
    return false;
}

bool SimulatedMouse::callMock(const QString& path, const QString& interface, const QString& method,
                              const QVariantList& arguments, QVariantList* results) {
    // Attaches to the connection opened in waitForBluez(); no new one is made. The call blocks the
    // calling thread for up to 10 seconds, and results is left untouched on failure.
    QDBusConnection connection(connection_name_);
    QDBusMessage call = QDBusMessage::createMethodCall(kBluezService, path, interface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = connection.call(call, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning().noquote() << "simulated mouse:" << method << "on" << path
                             << "failed:" << reply.errorName() << reply.errorMessage();
        return false;
    }
    if (results) {
        *results = reply.arguments();
    }
    return true;
}

QString SimulatedMouse::addAdapter(const QString& name) {
    QVariantList results;
    if (!callMock(QStringLiteral("/"), kBluezMockInterface, QStringLiteral("AddAdapter"),
                  {name, QStringLiteral("zephrin-test")}, &results) ||
        results.isEmpty()) {
        return {};
    }
    // Stored only after success, because paths and link calls use it from here on. After adding
    // "hci0" and then "hci1", new mice and computed paths belong to "hci1", and a mouse added
    // earlier on "hci0" is no longer reached by its address.
    adapter_name_ = name;
    return results.constFirst().toString();
}

QString SimulatedMouse::addMouse(const QString& address, const QString& name,
                                 const Options& options) {
    QVariantMap map;
    map.insert(QStringLiteral("connected"), options.connected);
    map.insert(QStringLiteral("paired"), options.paired);
    map.insert(QStringLiteral("resolved"), options.resolved);
    // The mock is told what is absent, while Options says what is present, so these four flags are
    // inverted.
    map.insert(QStringLiteral("no_command_service"), !options.commandService);
    map.insert(QStringLiteral("no_audio_service"), !options.audioService);
    map.insert(QStringLiteral("no_battery_service"), !options.batteryService);
    map.insert(QStringLiteral("no_battery_plugin"), !options.batteryPlugin);
    map.insert(QStringLiteral("battery_late"), options.batteryReportedLate);
    map.insert(QStringLiteral("battery_level"), options.batteryLevel);
    QVariantList results;
    if (!callMock(QStringLiteral("/"), kBluezMockInterface, QStringLiteral("AddMouse"),
                  {adapter_name_, address, name, map}, &results) ||
        results.isEmpty()) {
        return {};
    }
    return results.constFirst().toString();
}

// With adapter "hci0", "aa:bb:cc:dd:ee:ff" gives "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF". The path
// is only computed; nothing checks that such a device exists.
QString SimulatedMouse::devicePath(const QString& address) const {
    return QStringLiteral("/org/bluez/%1/dev_%2")
        .arg(adapter_name_, QString(address).replace(QLatin1Char(':'), QLatin1Char('_')).toUpper());
}

// Clearing the low four bits of the handle gives its service: 0x0017 becomes
// ".../service0010/char0017" and 0x0031 becomes ".../service0030/char0031". Handles below 0x0010
// belong to service 0x0001. Both numbers are padded to four hex digits, and this layout has to
// agree with the paths the template exports.
QString SimulatedMouse::characteristicPath(const QString& address, uint16_t handle) const {
    // Characteristics sit in the service whose declaration precedes them (see the template).
    const uint16_t service = handle < 0x0010 ? 0x0001 : static_cast<uint16_t>(handle & 0xFFF0);
    return QStringLiteral("%1/service%2/char%3")
        .arg(devicePath(address))
        .arg(service, 4, 16, QLatin1Char('0'))
        .arg(handle, 4, 16, QLatin1Char('0'));
}

bool SimulatedMouse::connectLink(const QString& address) {
    return callMock(QStringLiteral("/"), kBluezMockInterface, QStringLiteral("ConnectDevice"),
                    {adapter_name_, address});
}

bool SimulatedMouse::disconnectLink(const QString& address) {
    return callMock(QStringLiteral("/"), kBluezMockInterface, QStringLiteral("DisconnectDevice"),
                    {adapter_name_, address});
}

bool SimulatedMouse::setServicesResolved(const QString& address, bool resolved) {
    // Wrapped as QDBusObjectPath so that it is sent with the D-Bus object path type; a bare
    // QString would go out as a string.
    return callMock(QStringLiteral("/"), kBluezMockInterface, QStringLiteral("SetServicesResolved"),
                    {QVariant::fromValue(QDBusObjectPath(devicePath(address))), resolved});
}

bool SimulatedMouse::removeDevice(const QString& address) {
    // Uses the adapter's ordinary BlueZ method, the one a real client would call, and not the mock
    // interface.
    return callMock(QStringLiteral("/org/bluez/") + adapter_name_,
                    QStringLiteral("org.bluez.Adapter1"), QStringLiteral("RemoveDevice"),
                    {QVariant::fromValue(QDBusObjectPath(devicePath(address)))});
}

bool SimulatedMouse::failNextCall(const QString& address, uint16_t handle, const QString& method,
                                  const QString& errorName) {
    return callMock(QStringLiteral("/"), kBluezMockInterface, QStringLiteral("FailNextCall"),
                    {QVariant::fromValue(QDBusObjectPath(characteristicPath(address, handle))),
                     method, errorName});
}

bool SimulatedMouse::failEveryCall(const QString& address, uint16_t handle, const QString& method,
                                   const QString& errorName) {
    return callMock(QStringLiteral("/"), kBluezMockInterface, QStringLiteral("FailEveryCall"),
                    {QVariant::fromValue(QDBusObjectPath(characteristicPath(address, handle))),
                     method, errorName});
}

bool SimulatedMouse::setNameQuietly(const QString& address, const QString& name) {
    return callMock(QStringLiteral("/"), kBluezMockInterface, QStringLiteral("SetNameQuietly"),
                    {QVariant::fromValue(QDBusObjectPath(devicePath(address))), name});
}

bool SimulatedMouse::notifyOnStart(const QString& address, uint16_t handle,
                                   const QByteArray& value) {
    return callMock(
        QStringLiteral("/"), kBluezMockInterface, QStringLiteral("NotifyOnStart"),
        {QVariant::fromValue(QDBusObjectPath(characteristicPath(address, handle))), value});
}

bool SimulatedMouse::setBatteryLevel(const QString& address, uint8_t level) {
    QVariantList results;
    // fromValue() with uchar keeps the level a single D-Bus byte instead of a wider integer. The
    // result needs both a call that succeeded and a true answer from the mock.
    return callMock(QStringLiteral("/"), kBluezMockInterface, QStringLiteral("SetBatteryLevel"),
                    {QVariant::fromValue(QDBusObjectPath(devicePath(address))),
                     QVariant::fromValue(static_cast<uchar>(level))},
                    &results) &&
           !results.isEmpty() && results.constFirst().toBool();
}

bool SimulatedMouse::notify(const QString& address, uint16_t handle, const QByteArray& value) {
    QVariantList results;
    // False has two causes: the call itself failed, which callMock() logs, or the mock answered
    // false, which is not logged.
    return callMock(
               QStringLiteral("/"), kBluezMockInterface, QStringLiteral("Notify"),
               {QVariant::fromValue(QDBusObjectPath(characteristicPath(address, handle))), value},
               &results) &&
           !results.isEmpty() && results.constFirst().toBool();
}

bool SimulatedMouse::isNotifying(const QString& address, uint16_t handle) {
    QVariantList results;
    // A failed call, for instance on a characteristic that does not exist, reads the same as one
    // that is not notifying; only the logged warning tells them apart.
    if (!callMock(characteristicPath(address, handle),
                  QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                  {QStringLiteral("org.bluez.GattCharacteristic1"), QStringLiteral("Notifying")},
                  &results) ||
        results.isEmpty()) {
        return false;
    }
    // Properties.Get answers with a D-Bus variant, so the value sits one layer deeper than in the
    // other replies.
    return results.constFirst().value<QDBusVariant>().variant().toBool();
}

namespace {

// The argument lists of GetMethodCalls' answer (a(tav)), oldest call first.
QList<QVariantList> callArguments(const QVariantList& results) {
    QList<QVariantList> calls;
    if (results.isEmpty()) {
        return calls;
    }
    // Qt hands over this nested type undecoded, so it is walked by hand. The const matters: on a
    // non-const QDBusArgument, beginStructure() picks the overload for writing, which does not
    // work on a received message.
    const QDBusArgument argument = results.constFirst().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        quint64 timestamp = 0;
        QVariantList arguments;
        argument.beginStructure();
        // The timestamp is not used but has to be read, since the fields of a structure can only
        // be taken in order.
        argument >> timestamp >> arguments;
        argument.endStructure();
        calls.append(arguments);
    }
    argument.endArray();
    return calls;
}

// Peels off D-Bus variants until something else is left, however deep they are nested. The result
// can still be an undecoded QDBusArgument, which callers must handle.
QVariant plainValue(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusVariant>()) {
        return plainValue(value.value<QDBusVariant>().variant());
    }
    return value;
}

}  // namespace

// -1 means the log could not be read, which keeps it apart from 0, no call of that method.
int SimulatedMouse::callCount(const QString& objectPath, const QString& method) {
    QVariantList results;
    if (!callMock(objectPath, kMockInterface, QStringLiteral("GetMethodCalls"), {method},
                  &results)) {
        return -1;
    }
    return callArguments(results).size();
}

void SimulatedMouse::clearCalls(const QString& objectPath) {
    callMock(objectPath, kMockInterface, QStringLiteral("ClearCalls"), {});
}

// Gives one entry for each logged WriteValue, an empty one if the call had no arguments, so that
// indexes match those of writeTypes(). An unreadable log also gives an empty list.
QList<QByteArray> SimulatedMouse::writtenValues(const QString& address, uint16_t handle) {
    QList<QByteArray> values;
    QVariantList results;
    if (!callMock(characteristicPath(address, handle), kMockInterface,
                  QStringLiteral("GetMethodCalls"), {QStringLiteral("WriteValue")}, &results)) {
        return values;
    }
    for (const QVariantList& arguments : callArguments(results)) {
        const QVariant value = arguments.isEmpty() ? QVariant() : plainValue(arguments.first());
        // Depending on how Qt decoded the log, the bytes are either still a QDBusArgument or
        // already a QByteArray.
        if (value.userType() == qMetaTypeId<QDBusArgument>()) {
            values.append(qdbus_cast<QByteArray>(value.value<QDBusArgument>()));
        } else {
            values.append(value.toByteArray());
        }
    }
    return values;
}

QStringList SimulatedMouse::writeTypes(const QString& address, uint16_t handle) {
    QStringList types;
    QVariantList results;
    if (!callMock(characteristicPath(address, handle), kMockInterface,
                  QStringLiteral("GetMethodCalls"), {QStringLiteral("WriteValue")}, &results)) {
        return types;
    }
    for (const QVariantList& arguments : callArguments(results)) {
        QVariantMap options;
        // WriteValue takes the value first and the options second. A write without options, or
        // without a "type" among them, still adds an empty string, which keeps the list in step
        // with the writes.
        if (arguments.size() > 1) {
            const QVariant value = plainValue(arguments.at(1));
            if (value.userType() == qMetaTypeId<QDBusArgument>()) {
                options = qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
            } else {
                options = value.toMap();
            }
        }
        types.append(plainValue(options.value(QStringLiteral("type"))).toString());
    }
    return types;
}

// Sixteen bytes, zero except for the first and the key code at index 5: kVoiceKeyPressed gives 0A
// 00 00 00 00 21 and then ten zeros.
QByteArray SimulatedMouse::keyPacket(uint8_t keyCode) {
    QByteArray packet(16, '\0');
    packet[0] = 0x0A;
    packet[5] = static_cast<char>(keyCode);
    return packet;
}

// Has the same length and first byte as a key packet, but index 5, where a key packet carries its
// code, stays zero. A battery of 80 puts 0x50 at index 3.
QByteArray SimulatedMouse::statusReport(uint8_t deviceType, uint8_t battery) {
    QByteArray packet(16, '\0');
    packet[0] = 0x0A;
    packet[3] = static_cast<char>(battery);
    packet[4] = 53;  // 1600 DPI
    packet[7] = static_cast<char>(deviceType);
    packet[8] = 1;  // firmware version
    const char address[] = {'\x11', '\x22', '\x33', '\x44', '\x55', '\x66'};
    // The six address bytes fill indexes 10 to 15, exactly up to the end of the packet.
    for (int i = 0; i < 6; ++i) {
        packet[10 + i] = address[i];
    }
    return packet;
}

bool SimulatedMouse::pressVoiceKey(const QString& address) {
    return notify(address, kNotifyHandle, keyPacket(kVoiceKeyPressed));
}

bool SimulatedMouse::releaseVoiceKey(const QString& address) {
    return notify(address, kNotifyHandle, keyPacket(kVoiceKeyReleased));
}

bool SimulatedMouse::pressRecordKey(const QString& address) {
    return notify(address, kNotifyHandle, keyPacket(kRecordKey));
}

int SimulatedMouse::playAudio(const QString& address, const QList<QByteArray>& payloads,
                              int intervalMs) {
    int sent = 0;
    for (const QByteArray& payload : payloads) {
        // Stops at the first payload that is not delivered, so a result below payloads.size()
        // means that the rest was not sent.
        if (!notify(address, kAudioHandle, payload)) {
            break;
        }
        ++sent;
        if (intervalMs > 0) {
            // Sleeps in the calling thread after each payload, the last included: 50 payloads at
            // 10 ms take at least half a second, during which this thread handles no events.
            QThread::msleep(static_cast<unsigned long>(intervalMs));
        }
    }
    return sent;
}

QList<QByteArray> SimulatedMouse::audioPayloadsFromPcm(const QString& pcmPath) {
    QFile file(pcmPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray bytes = file.readAll();
    // The division drops an odd last byte: 5 bytes give 2 samples.
    QVector<int16_t> samples(bytes.size() / 2);
    for (int i = 0; i < samples.size(); ++i) {
        // Samples are little-endian: 34 12 becomes 0x1234 and FE FF becomes -2. Going through
        // uint8_t first keeps a byte of 0x80 or more from being sign-extended and spoiling the
        // other half.
        const auto low = static_cast<uint8_t>(bytes[2 * i]);
        const auto high = static_cast<uint8_t>(bytes[2 * i + 1]);
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
    }
    SbcEncoder encoder;
    return encoder.encodePayloads(samples);
}

bool SimulatedMouse::playVoiceInput(const QString& address, const QString& pcmPath,
                                    int intervalMs) {
    // Encoded before the key is pressed, so a file that cannot be read or yields no audio returns
    // false without sending anything.
    const QList<QByteArray> payloads = audioPayloadsFromPcm(pcmPath);
    if (payloads.isEmpty() || !pressVoiceKey(address)) {
        return false;
    }
    // The outcome is kept until the key has been released. releaseVoiceKey() stands first in the
    // return because && would otherwise skip it after broken-off audio and leave the key held
    // down.
    const bool played = playAudio(address, payloads, intervalMs) == payloads.size();
    return releaseVoiceKey(address) && played;
}

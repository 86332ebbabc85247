/*
 * Reads BlueZ objects over the system D-Bus and converts between Bluetooth addresses, object paths
 * and attribute handles. The fetch functions empty their output, make one blocking call limited by
 * kCallTimeoutMs, and report failure by returning false with an optional error text. A received
 * message can be decoded into the same interface map without another call. The address and handle
 * helpers work on their arguments alone.
 */
#include "kits/wcl/bluez_objects.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QRegularExpression>

namespace wcl::bluez {

QDBusConnection bus() {
    return QDBusConnection::systemBus();
}

namespace {

// A reply that is no error but still failed the caller's check, such as one without arguments,
// gets the general text.
QString callError(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
    }
    return QStringLiteral("unexpected reply");
}

}  // namespace

bool fetchManagedObjects(ObjectMap& objects, QString* error) {
    objects.clear();
    QDBusConnection connection = bus();
    if (!connection.isConnected()) {
        if (error) {
            *error = QStringLiteral("system bus not connected");
        }
        return false;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, QStringLiteral("/"), kObjectManagerInterface,
                                       QStringLiteral("GetManagedObjects"));
    // QDBus::Block waits without running the event loop, so the calling thread stands still until
    // the reply or the timeout.
    const QDBusMessage reply = connection.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (error) {
            *error = callError(reply);
        }
        return false;
    }
    const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
    // The type is checked first because the loops below assume exactly this nesting: object path,
    // interface name, property name, value.
    if (argument.currentSignature() != QLatin1String("a{oa{sa{sv}}}")) {
        if (error) {
            *error =
                QStringLiteral("unexpected object tree signature ") + argument.currentSignature();
        }
        return false;
    }
    argument.beginMap();
    // Each begin call needs its matching end call before the next entry is read. Only the two
    // outer maps are walked by hand; the innermost one streams straight into a QVariantMap.
    while (!argument.atEnd()) {
        QDBusObjectPath path;
        InterfaceMap interfaces;
        argument.beginMapEntry();
        argument >> path;
        argument.beginMap();
        while (!argument.atEnd()) {
            QString name;
            QVariantMap properties;
            argument.beginMapEntry();
            argument >> name >> properties;
            argument.endMapEntry();
            interfaces.insert(name, properties);
        }
        argument.endMap();
        argument.endMapEntry();
        objects.insert(path.path(), interfaces);
    }
    argument.endMap();
    return true;
}

bool readInterfacesAdded(const QDBusMessage& message, QString& path, InterfaceMap& interfaces) {
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2) {
        return false;
    }
    const QDBusArgument argument = arguments.at(1).value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a{sa{sv}}")) {
        return false;
    }
    // The outputs are written only after both checks, so a false return leaves the caller's values
    // as they were.
    path = arguments.at(0).value<QDBusObjectPath>().path();
    argument >> interfaces;
    return true;
}

bool fetchProperties(const QString& path, const QString& interface, QVariantMap& properties,
                     QString* error) {
    properties.clear();
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kPropertiesInterface,
                                                       QStringLiteral("GetAll"));
    call << interface;
    const QDBusMessage reply = bus().call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        if (error) {
            *error = callError(reply);
        }
        return false;
    }
    const QDBusArgument argument = reply.arguments().constFirst().value<QDBusArgument>();
    argument >> properties;
    // GetAll of an interface the object lacks answers an empty map on some services.
    if (properties.isEmpty()) {
        if (error) {
            *error = QStringLiteral("no properties of ") + interface;
        }
        return false;
    }
    return true;
}

// Takes the bytes from the highest down: 0x0102030A0B0C becomes 01:02:03:0A:0B:0C. Bits above the
// lowest 48 are ignored, and zero padding keeps the fixed form that parseAddress expects.
QString addressText(uint64_t address) {
    QStringList parts;
    for (int shift = 40; shift >= 0; shift -= 8) {
        parts << QStringLiteral("%1")
                     .arg((address >> shift) & 0xFF, 2, 16, QLatin1Char('0'))
                     .toUpper();
    }
    return parts.join(QLatin1Char(':'));
}

bool parseAddress(const QString& text, uint64_t& address) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    if (!pattern.match(text).hasMatch()) {
        return false;
    }
    bool ok = false;
    // The pattern leaves exactly 12 hex digits, 48 bits, so the number cannot overflow. remove
    // edits in place, hence the copy of text.
    address = QString(text).remove(QLatin1Char(':')).toULongLong(&ok, 16);
    return ok;
}

// For adapter path /org/bluez/hci0 and address 0x0102030A0B0C this gives
// /org/bluez/hci0/dev_01_02_03_0A_0B_0C.
QString devicePath(const QString& adapterPath, uint64_t address) {
    return adapterPath + QStringLiteral("/dev_") +
           addressText(address).replace(QLatin1Char(':'), QLatin1Char('_'));
}

// Takes the Handle property when it lies in 1 to 0xFFFF, and otherwise falls back to the end of
// the object path. 0 means that no handle was found.
uint16_t attributeHandle(const QString& path, const QVariantMap& properties) {
    const QVariant handle = properties.value(QStringLiteral("Handle"));
    if (handle.isValid()) {
        bool ok = false;
        const uint value = handle.toUInt(&ok);
        if (ok && value > 0 && value <= 0xFFFF) {
            return static_cast<uint16_t>(value);
        }
    }
    // A path ending in char000b gives 0x000b, which is 11. Four hex digits always fit into 16
    // bits, so the conversion below needs no check.
    static const QRegularExpression tail(QStringLiteral("([0-9A-Fa-f]{4})$"));
    const QRegularExpressionMatch match = tail.match(path);
    if (!match.hasMatch()) {
        return 0;
    }
    return static_cast<uint16_t>(match.captured(1).toUShort(nullptr, 16));
}

}  // namespace wcl::bluez

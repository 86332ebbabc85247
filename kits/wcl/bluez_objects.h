#pragma once

#include <QDBusConnection>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <cstdint>

class QDBusMessage;

// Helpers over BlueZ's D-Bus object tree, shared by the kit's classes.
namespace wcl::bluez {

inline const QString kService = QStringLiteral("org.bluez");
inline const QString kAdapterInterface = QStringLiteral("org.bluez.Adapter1");
inline const QString kDeviceInterface = QStringLiteral("org.bluez.Device1");
inline const QString kServiceInterface = QStringLiteral("org.bluez.GattService1");
inline const QString kCharacteristicInterface = QStringLiteral("org.bluez.GattCharacteristic1");
// bluetoothd's battery plugin claims a device's GATT Battery service and reports its level here,
// on the device's object.
inline const QString kBatteryInterface = QStringLiteral("org.bluez.Battery1");
inline const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
inline const QString kObjectManagerInterface = QStringLiteral("org.freedesktop.DBus.ObjectManager");

// Upper bound of a blocking call to bluetoothd, so that a stuck service cannot hang a thread.
constexpr int kCallTimeoutMs = 5000;

// Interfaces of one object with their properties.
using InterfaceMap = QMap<QString, QVariantMap>;
// Every object of the tree by path (sorted by path, which orders devices by address).
using ObjectMap = QMap<QString, InterfaceMap>;

// The bus the kit talks to: the system bus (DBUS_SYSTEM_BUS_ADDRESS points it elsewhere).
QDBusConnection bus();

// ObjectManager.GetManagedObjects of the whole tree. False with error set when the call fails.
bool fetchManagedObjects(ObjectMap& objects, QString* error = nullptr);

// The object path and the interfaces, with their properties, of an ObjectManager.InterfacesAdded
// signal; false when the message does not have that shape.
bool readInterfacesAdded(const QDBusMessage& message, QString& path, InterfaceMap& interfaces);

// All properties of one interface of an object; false when the object or interface is unknown.
bool fetchProperties(const QString& path, const QString& interface, QVariantMap& properties,
                     QString* error = nullptr);

// "AA:BB:CC:DD:EE:FF" <-> the 48-bit address in the low bits of a 64-bit number.
QString addressText(uint64_t address);
bool parseAddress(const QString& text, uint64_t& address);

// The object path BlueZ gives a device of an adapter: <adapter>/dev_AA_BB_CC_DD_EE_FF.
QString devicePath(const QString& adapterPath, uint64_t address);

// Attribute handle of a GATT object: its "Handle" property when BlueZ exports one, otherwise the
// hexadecimal number that ends its object path (".../service0010/char0011").
uint16_t attributeHandle(const QString& path, const QVariantMap& properties);

}  // namespace wcl::bluez

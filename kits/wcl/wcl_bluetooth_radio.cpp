/*
 * Answers questions about one adapter's devices by asking bluetoothd on each call; the adapter
 * path is the only state and no result is cached. Enumeration filters the whole object tree by
 * that path, while the status and name queries build a device path from the address and read that
 * object's Device1 properties. Outputs are reset first, so a failed call leaves an empty list, an
 * empty name or false.
 */
#include "kits/wcl/wcl_bluetooth_radio.h"

#include "kits/wcl/bluez_objects.h"
#include "kits/wcl/wcl_result.h"

#include <QDBusObjectPath>

CwclBluetoothRadio::CwclBluetoothRadio(const QString& adapterPath) : path_(adapterPath) {}

QString CwclBluetoothRadio::devicePath(uint64_t address) const {
    return wcl::bluez::devicePath(path_, address);
}

int CwclBluetoothRadio::EnumPairedDevices(QList<uint64_t>& devices) const {
    devices.clear();
    wcl::bluez::ObjectMap objects;
    QString error;
    // No log here: the caller polls, and reports a failure once.
    if (!wcl::bluez::fetchManagedObjects(objects, &error)) {
        return wcl::kErrCallFailed;
    }
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const auto device = it.value().constFind(wcl::bluez::kDeviceInterface);
        if (device == it.value().cend()) {
            continue;
        }
        const QVariantMap& properties = device.value();
        // The tree also holds devices of other adapters: for the radio of /org/bluez/hci0, a
        // paired device whose Adapter is /org/bluez/hci1 is skipped. A missing Paired property
        // reads as false.
        if (properties.value(QStringLiteral("Adapter")).value<QDBusObjectPath>().path() != path_ ||
            !properties.value(QStringLiteral("Paired")).toBool()) {
            continue;
        }
        uint64_t address = 0;
        // An address that does not parse is left out, and the call still succeeds.
        if (wcl::bluez::parseAddress(properties.value(QStringLiteral("Address")).toString(),
                                     address)) {
            devices.append(address);
        }
    }
    return wcl::kSuccess;
}

int CwclBluetoothRadio::GetRemoteConnectionStatus(uint64_t address, bool& connected) const {
    connected = false;
    QVariantMap properties;
    if (!wcl::bluez::fetchProperties(devicePath(address), wcl::bluez::kDeviceInterface,
                                     properties)) {
        return wcl::kErrDeviceNotFound;
    }
    connected = properties.value(QStringLiteral("Connected")).toBool();
    return wcl::kSuccess;
}

int CwclBluetoothRadio::GetRemoteName(uint64_t address, QString& name) const {
    name.clear();
    QVariantMap properties;
    if (!wcl::bluez::fetchProperties(devicePath(address), wcl::bluez::kDeviceInterface,
                                     properties)) {
        return wcl::kErrDeviceNotFound;
    }
    name = properties.value(QStringLiteral("Name")).toString();
    if (name.isEmpty()) {
        name = properties.value(QStringLiteral("Alias")).toString();
    }
    return wcl::kSuccess;
}

#pragma once

#include <QList>
#include <QString>

#include <cstdint>

// One Bluetooth adapter of this computer (a BlueZ Adapter1 object). Radios are made and owned by
// CwclBluetoothManager. Every call is a blocking query of bluetoothd and may come from any thread.
class CwclBluetoothRadio {
  public:
    explicit CwclBluetoothRadio(const QString& adapterPath);

    CwclBluetoothRadio(const CwclBluetoothRadio&) = delete;
    CwclBluetoothRadio& operator=(const CwclBluetoothRadio&) = delete;

    // The adapter's D-Bus object path ("/org/bluez/hci0").
    QString path() const { return path_; }

    // Addresses of the devices paired with this adapter, ordered by address. BlueZ does not tell
    // an LE-only device from a dual-mode one; both are listed, and both speak GATT.
    int EnumPairedDevices(QList<uint64_t>& devices) const;
    // Whether the device currently has a link to this computer.
    int GetRemoteConnectionStatus(uint64_t address, bool& connected) const;
    // The device's own name, or the alias BlueZ keeps when the device never told its name.
    int GetRemoteName(uint64_t address, QString& name) const;

    // The object path of one of this adapter's devices.
    QString devicePath(uint64_t address) const;

  private:
    QString path_;
};

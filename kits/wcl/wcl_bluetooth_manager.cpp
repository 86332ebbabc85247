/*
 * Keeps an open flag and a map of radios keyed by adapter path. GetLeRadio reads BlueZ's object
 * tree afresh, takes the first adapter whose Powered property is true and returns the radio stored
 * for that path, made on first use. One mutex guards the flag and the map, but it is not held
 * while bluetoothd is queried. Close empties the map, which deletes the radios, so pointers from
 * GetLeRadio end there.
 */
#include "kits/wcl/wcl_bluetooth_manager.h"

#include "kits/wcl/bluez_objects.h"
#include "kits/wcl/wcl_result.h"

#include <QDBusError>
#include <QDebug>

CwclBluetoothManager::~CwclBluetoothManager() {
    Close();
}

int CwclBluetoothManager::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (opened_) {
        return wcl::kSuccess;
    }
    if (!wcl::bluez::bus().isConnected()) {
        qWarning().noquote() << "wcl: system bus not reachable:"
                             << wcl::bluez::bus().lastError().message();
        return wcl::kErrNotOpened;
    }
    opened_ = true;
    return wcl::kSuccess;
}

int CwclBluetoothManager::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    opened_ = false;
    radios_.clear();
    return wcl::kSuccess;
}

int CwclBluetoothManager::GetLeRadio(CwclBluetoothRadio*& radio) {
    radio = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!opened_) {
            return wcl::kErrNotOpened;
        }
    }
    wcl::bluez::ObjectMap objects;
    QString error;
    if (!wcl::bluez::fetchManagedObjects(objects, &error)) {
        return wcl::kErrRadioNotFound;
    }
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const auto adapter = it.value().constFind(wcl::bluez::kAdapterInterface);
        if (adapter == it.value().cend() ||
            !adapter.value().value(QStringLiteral("Powered")).toBool()) {
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // The lock was free during the query, so Close may have run meanwhile; without this second
        // check a radio would be added to a closed manager.
        if (!opened_) {
            return wcl::kErrNotOpened;
        }
        std::unique_ptr<CwclBluetoothRadio>& slot = radios_[it.key()];
        if (!slot) {
            slot = std::make_unique<CwclBluetoothRadio>(it.key());
        }
        radio = slot.get();
        return wcl::kSuccess;
    }
    return wcl::kErrRadioNotFound;
}

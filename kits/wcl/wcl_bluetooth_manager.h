#pragma once

#include "kits/wcl/wcl_bluetooth_radio.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>

// Entry point of the Bluetooth kit: opened once, it hands out the adapters of this computer as
// radios. The radios stay valid until Close().
class CwclBluetoothManager {
  public:
    CwclBluetoothManager() = default;
    ~CwclBluetoothManager();

    CwclBluetoothManager(const CwclBluetoothManager&) = delete;
    CwclBluetoothManager& operator=(const CwclBluetoothManager&) = delete;

    // Connects to the system bus. Fails with kErrNotOpened when the bus cannot be reached.
    int Open();
    // Drops every radio. Call before deletion (the destructor does it as well).
    int Close();

    // The first powered adapter (by object path), as the radio that carries LE links. The radio
    // belongs to the manager; radio is null on failure.
    int GetLeRadio(CwclBluetoothRadio*& radio);

  private:
    std::mutex mutex_;
    bool opened_ = false;
    // One radio per adapter path, kept for the manager's life so that handed-out pointers stay
    // valid while adapters come and go.
    std::map<QString, std::unique_ptr<CwclBluetoothRadio>> radios_;
};

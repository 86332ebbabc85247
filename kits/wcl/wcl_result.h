#pragma once

// Result codes of the Bluetooth kit. Every kit operation returns one of them; 0 is success.
namespace wcl {

constexpr int kSuccess = 0;
// A null pointer, an empty buffer or a record that does not belong to the client.
constexpr int kErrInvalidArgument = 0x00050001;
// The manager was not opened, or the system bus cannot be reached.
constexpr int kErrNotOpened = 0x00050002;
// No powered Bluetooth adapter is present.
constexpr int kErrRadioNotFound = 0x00050003;
// The address is not a device known to the adapter.
constexpr int kErrDeviceNotFound = 0x00050004;
// The call does not fit the client's state (for example a connect while connected).
constexpr int kErrInvalidState = 0x00050005;
// The device has no link to this computer and the client may not make one.
constexpr int kErrNotConnected = 0x00050006;
constexpr int kErrServiceNotFound = 0x00050007;
constexpr int kErrCharacteristicNotFound = 0x00050008;
// The characteristic lacks the property the operation needs.
constexpr int kErrNotSupported = 0x00050009;
// No value of the characteristic is known yet; a read has been started.
constexpr int kErrNoValue = 0x0005000A;
// The Bluetooth service refused the call or did not answer.
constexpr int kErrCallFailed = 0x0005000B;

// Reasons carried by the disconnect event.
// The operating system's link to the device went down.
constexpr int kReasonLinkLost = 0x00051001;
// The device's services were invalidated (service change or removal of the device).
constexpr int kReasonServicesChanged = 0x00051002;
// The Bluetooth service left the bus.
constexpr int kReasonStackGone = 0x00051003;

// States of the GATT client.
constexpr int kStateDisconnected = 0;
constexpr int kStateConnecting = 1;
constexpr int kStateConnected = 3;

}  // namespace wcl

#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QList>
#include <QString>

#include "tests/fakes/system_bus/private_system_bus.h"

#include <cstdint>
#include <memory>

class QProcess;

// The mouse as a Bluetooth LE peripheral behind a simulated bluetoothd, for tests.
//
// start() runs a private system bus (dbus-daemon in a temporary folder) and python3-dbusmock
// with mouse_bluez_template.py on it, and points this process's DBUS_SYSTEM_BUS_ADDRESS at it:
// call it before anything in the process touches the system bus. Then add an adapter and one or
// more mice; every mouse is paired, linked and resolved unless its options say otherwise.
//
// Both child processes end with this object, and with the test process if it dies.
class SimulatedMouse {
  public:
    struct Options {
        bool connected = true;
        bool paired = true;
        // bluetoothd has resolved the device's services.
        bool resolved = true;
        bool commandService = true;
        bool audioService = true;
        // The mouse has the standard Battery service.
        bool batteryService = true;
        // bluetoothd's battery plugin claims that service and reports the level as Battery1 on
        // the device, as Debian's bluetoothd does; off, the service is exported over GATT.
        bool batteryPlugin = true;
        // With the plugin: Battery1 appears only with the first setBatteryLevel().
        bool batteryReportedLate = false;
        int batteryLevel = 80;
    };

    // Attribute handles of the mouse's characteristics.
    static constexpr uint16_t kNotifyHandle = 0x0011;  // status, key and battery packets
    static constexpr uint16_t kWriteHandle = 0x0014;   // command frames
    static constexpr uint16_t kAudioHandle = 0x0017;   // SBC audio payloads
    static constexpr uint16_t kMicHandle = 0x0021;
    static constexpr uint16_t kSpeakerHandle = 0x0024;
    static constexpr uint16_t kBatteryHandle = 0x0031;  // Battery Level (without the plugin)

    // Key codes of key packets.
    static constexpr uint8_t kVoiceKeyPressed = 0x21;
    static constexpr uint8_t kVoiceKeyReleased = 0x22;
    // A press starts a recording, the next one ends it.
    static constexpr uint8_t kRecordKey = 0x42;

    SimulatedMouse();
    ~SimulatedMouse();
    SimulatedMouse(const SimulatedMouse&) = delete;
    SimulatedMouse& operator=(const SimulatedMouse&) = delete;

    bool start(QString* error = nullptr);
    void stop();
    QString busAddress() const { return bus_address_; }

    // Returns the adapter's object path ("/org/bluez/hci0"), empty on failure.
    QString addAdapter(const QString& name = QStringLiteral("hci0"));
    // address as "AA:BB:CC:DD:EE:FF". Returns the device's object path, empty on failure.
    QString addMouse(const QString& address, const QString& name, const Options& options);
    QString addMouse(const QString& address, const QString& name) {
        return addMouse(address, name, Options());
    }

    QString devicePath(const QString& address) const;
    QString characteristicPath(const QString& address, uint16_t handle) const;

    // Link changes as bluetoothd reports them.
    bool connectLink(const QString& address);
    bool disconnectLink(const QString& address);
    bool setServicesResolved(const QString& address, bool resolved);
    bool removeDevice(const QString& address);
    // The next call of method ("StartNotify", "WriteValue", "ReadValue") on the characteristic
    // fails with the D-Bus error errorName.
    bool failNextCall(const QString& address, uint16_t handle, const QString& method,
                      const QString& errorName = QStringLiteral("org.bluez.Error.Failed"));

    // Every later call of method on the characteristic fails.
    bool failEveryCall(const QString& address, uint16_t handle, const QString& method,
                       const QString& errorName = QStringLiteral("org.bluez.Error.Failed"));
    // The device's name changes without a signal (what a missed signal looks like).
    bool setNameQuietly(const QString& address, const QString& name);

    // The next StartNotify on the characteristic sends value as a notification before it answers.
    bool notifyOnStart(const QString& address, uint16_t handle, const QByteArray& value);
    // The mouse's battery changes; false when no change reached the bus (no battery, or the GATT
    // Battery Level without a client that started its notifications).
    bool setBatteryLevel(const QString& address, uint8_t level);
    // A notification from a characteristic; false when nobody has started its notifications.
    bool notify(const QString& address, uint16_t handle, const QByteArray& value);
    bool isNotifying(const QString& address, uint16_t handle);

    // Calls the client made on an object (method names as on the bus), and their reset.
    int callCount(const QString& objectPath, const QString& method);
    void clearCalls(const QString& objectPath);
    // Values written to a characteristic, oldest first, and the "type" option of each write.
    QList<QByteArray> writtenValues(const QString& address, uint16_t handle);
    QStringList writeTypes(const QString& address, uint16_t handle);

    // Packets of the mouse's protocol.
    static QByteArray keyPacket(uint8_t keyCode);
    static QByteArray statusReport(uint8_t deviceType, uint8_t battery);

    // The voice road as the mouse plays it: key pressed, audio, key released.
    bool pressVoiceKey(const QString& address);
    bool releaseVoiceKey(const QString& address);
    // The record key's packet.
    bool pressRecordKey(const QString& address);
    // 20-byte audio notifications; intervalMs paces them (0: as fast as the bus takes them).
    // Returns how many were sent.
    int playAudio(const QString& address, const QList<QByteArray>& payloads, int intervalMs = 0);
    // The SBC payloads of a 16 kHz 16-bit mono PCM file, as the mouse would send them.
    static QList<QByteArray> audioPayloadsFromPcm(const QString& pcmPath);
    // Key press, the file's audio, key release. False when a step could not be sent.
    bool playVoiceInput(const QString& address, const QString& pcmPath, int intervalMs = 0);

  private:
    bool callMock(const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments, QVariantList* results = nullptr);
    bool waitForBluez(int timeoutMs);

    PrivateSystemBus bus_;
    QString bus_address_;
    QString adapter_name_ = QStringLiteral("hci0");
    QString connection_name_;
    std::unique_ptr<QProcess> bluez_;
};

#pragma once

#include "device/device_connect_check_thread.h"
#include "kits/wcl/wcl_gatt_client.h"
#include "kits/wcl/wcl_gatt_types.h"

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

class CwclBluetoothManager;
class CwclBluetoothRadio;
class CwclDeviceMonitor;

// The mouse's Bluetooth LE transport.
//
// Each link attempt (driven by the base's read loop on this thread) looks for a paired,
// connected device whose name holds the product word, attaches a GATT session to it on the GUI
// thread, subscribes to the mouse's notifying characteristics and then hands every notification
// to the read loop through a queue. The attempt ends when the link drops, a set-up step fails,
// the watchdog fires before the subscriptions are complete, or wakeReader() is called; the read
// loop then closes and tries again.
//
// Closing the attempt releases only our GATT session: the operating system's link to the mouse,
// and with it the pointer input, stays up.
//
// The search asks bluetoothd, a system daemon, so it does not poll: without a mouse it waits
// until bluetoothd reports a change of its devices (with a slow safety re-scan), and after a
// failed attempt it pauses, longer after each further failure, unless the failed device's link
// comes up anew.
class BluetoothCheckThread : public DeviceConnectCheckThread {
    Q_OBJECT

  public:
    // Longest command frame the mouse takes over Bluetooth LE.
    static constexpr int kMaxWriteLength = 13;
    // How long the reader waits for a notification before it checks the subscriptions.
    static constexpr int kWatchdogMs = 15000;
    // After a failed link attempt the next one waits this long, twice as long after each further
    // failure, up to the longest pause; a new link of the failed device ends the pause.
    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kLongestRetryMs = 30000;
    // Without a mouse the search waits for bluetoothd to report a change, and searches again
    // after this long in case a change was missed.
    static constexpr int kRescanMs = 30000;
    // A burst of changes (a device appearing, pairing and linking) becomes one search.
    static constexpr int kSettleMs = 100;

    explicit BluetoothCheckThread(QObject* parent = nullptr);
    ~BluetoothCheckThread() override;

    bool writeData2Device(const uchar* data, int len) override;
    bool isWritable() override;
    bool openDevice() override;
    void closeDevice() override;
    int readData(uchar* buf, int size, QString& error) override;
    bool isConnected() override;
    int transportType() override;
    bool isEnabled() override;
    void wakeReader() override;
    // The battery level: the Battery Level characteristic's latest value when bluetoothd exports
    // the Battery service (0 while no value is known yet), else the level bluetoothd reports for
    // the device; -1 when there is neither.
    int getDeviceBattery() override;

    // Candidate search (transport thread).
    bool devicePair();

    // Set-up steps of an attempt (GUI thread).
    bool readDeviceService();
    void setupSppservice();
    void setupAudioService();
    void setupBatteryService();

    // Handlers of the GATT client's events (GUI thread).
    void onWclGattClientConnect(void* sender, const int error);
    void onWclGattClientDisConnect(void* sender, const int reason);
    void onWclGattClientCharacteristicChanged(void* sender, quint16 handle,
                                              const unsigned char* value, uint length);
    void onWclGattClientBatteryLevelChanged(void* sender, int level);

    // Shortens the watchdog (tests).
    void setWatchdogInterval(int milliseconds) { watchdog_ms_.store(milliseconds); }
    // Shortens the pauses after failed attempts (tests).
    void setRetryDelays(int firstMs, int longestMs) {
        first_retry_ms_.store(firstMs);
        longest_retry_ms_.store(longestMs);
    }
    // Shortens the safety re-scan while resting (tests).
    void setRescanInterval(int milliseconds) { rescan_ms_.store(milliseconds); }

  signals:
    void connected();

  protected:
    void onLinkAllowanceChanged() override;

  public slots:
    void onConnected();

  private:
    // The records an attempt found, zero until found.
    struct GattRecords {
        QList<CwclGattService> services;
        QList<CwclGattCharacteristic> characteristics;
        CwclGattService spp_service_;
        CwclGattService audio_service_;
        CwclGattService battery_service_;
        CwclGattCharacteristic notify_characteristic_;
        CwclGattCharacteristic write_characteristic_;
        CwclGattCharacteristic audio_characteristic_;
        CwclGattCharacteristic audio_mic_characteristic_;
        CwclGattCharacteristic audio_speaker_characteristic_;
        CwclGattCharacteristic battery_characteristic_;
    };

    // How the last search or link attempt ended (read loop's thread only).
    enum class Outcome { None, NoCandidate, Attempting, Failed, Linked };

    // Waits before a search as the last outcome asks; false when interruption was requested.
    bool waitForSearch();
    // Takes a level that bluetoothd reports for the device (GUI thread).
    void takeReportedBattery(int level);
    // A change that bluetoothd reported (GUI thread).
    void onDevicesChanged(quint64 address, bool linkUp);
    // A set-up step failed or the attempt cannot go on: end it now rather than at the watchdog.
    void endAttempt();
    bool attemptStopped();
    // The search runs every few milliseconds while no mouse is there: a failure is logged when
    // it first occurs, not at every repetition.
    void reportSearchFailure(const QString& line);
    void registerHandlers();
    void unregisterHandlers();
    bool readCharacteristics(const CwclGattService& service,
                             QList<CwclGattCharacteristic>& characteristics);

    std::unique_ptr<CwclBluetoothManager> bluetooth_manager_;
    // Lives on the GUI thread, which receives bluetoothd's signals.
    std::unique_ptr<CwclDeviceMonitor> device_monitor_;
    // The failure the search logged last (read loop's thread only).
    QString last_search_failure_;
    // The radio of the latest search; it belongs to the manager.
    std::atomic<CwclBluetoothRadio*> radio_{nullptr};
    CwclGattClient gatt_client_;
    // Handler connections, made and dropped by the read loop's thread.
    QList<QMetaObject::Connection> handler_connections_;

    std::mutex records_mutex_;
    GattRecords records_;

    // Guarded by queue_mutex_: the queue, the stop flag and the candidates.
    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<QByteArray> queue_;
    bool stop_ = true;
    QStringList candidates_;
    int candidate_index_ = -1;
    // bluetoothd reported a change since the last search started.
    bool devices_changed_ = false;
    // The device of the last failed attempt, and whether its link came up since.
    uint64_t failed_address_ = 0;
    bool failed_link_up_ = false;
    // The attempt reached the linked state.
    bool attempt_linked_ = false;

    // Read loop's thread only.
    Outcome outcome_ = Outcome::None;
    int retry_delay_ms_ = 0;
    uint64_t attempt_address_ = 0;

    // The level bluetoothd reports for the device, -1 while none.
    std::atomic<int> reported_battery_{-1};

    // Taken after queue_mutex_ when both are needed.
    QReadWriteLock subscribed_lock_;
    bool subscribed_ = false;

    std::atomic<int> watchdog_ms_{kWatchdogMs};
    std::atomic<int> first_retry_ms_{kFirstRetryMs};
    std::atomic<int> longest_retry_ms_{kLongestRetryMs};
    std::atomic<int> rescan_ms_{kRescanMs};
};

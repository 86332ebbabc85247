#pragma once

#include "device/device_status.h"

#include <QByteArray>
#include <QObject>
#include <QReadWriteLock>
#include <QString>

#include <atomic>
#include <functional>

// The mouse's protocol engine. Lives on a thread of its own: every packet a transport reads
// arrives through onBusiness() and becomes status, battery, key and audio signals. The getters
// are called from the GUI thread and read the state under its locks.
class DeviceBusinessProcessor : public QObject {
    Q_OBJECT

  public:
    enum TransportType { kTransportNone = 0, kTransportUsb24g = 1, kTransportBle = 2 };
    enum EventCode {
        kEventNone = 0,
        kEventVoiceData = 4,
        kEventVoiceEnd = 8,
        kEventRecordData = 176,
        kEventRecordEnd = 177,
    };
    enum KeyCode {
        kKeyVoicePressed = 0x21,
        kKeyVoiceReleased = 0x22,
        kKeyVoiceSingle = 0x41,
        kKeyRecord = 0x42,
        kKeyLaserDoubleClick = 0x51,
    };
    static constexpr uint8_t kStatusReportId = 0x0A;
    static constexpr int kStatusLength = 16;
    static constexpr int kAudioLength = 20;
    // Audio that arrives outside a running session waits in the buffer for the next session
    // change; beyond this much the oldest payloads are dropped.
    static constexpr int kMaxPendingAudioBytes = kAudioLength * 16384;
    static constexpr const char* kUnknownIdentity = "123456";

    using IdentitySource = std::function<QString()>;

    explicit DeviceBusinessProcessor(QObject* parent = nullptr);

    // Where initCpuId() takes this computer's identity from (the hardware identity by default).
    // Set before the processor's thread starts.
    void setIdentitySource(IdentitySource source);

    // While input is not accepted (the session is not at the screen), key and audio packets
    // are dropped as they come, so that the sessions here do not follow another user's presses;
    // status and battery reports are still taken. Any thread.
    void setInputAccepted(bool accepted) { input_accepted_.store(accepted); }

    int getBattery() const;
    int getAudioType() const;
    QString getSn() const;
    int getDeviceType() const;
    QString getStatusJson() const;
    DeviceStatus status() const;

    // The DPI value whose code lies nearest to code (the earlier row on a tie).
    static int dpiFromCode(int code);
    static QString statusJson(const DeviceStatus& status);

  public slots:
    void onBusiness(QByteArray buffer, int transport);
    void resetSession();
    void initCpuId();

  signals:
    void batteryUpdated(int battery);
    void snChangedSignal(QString sn);
    void deviceStatusChanged(QString json);
    void startRecognize(int eventCode);
    void sendAudioData(int eventCode, QByteArray data);
    void signalSingleVoice();
    void signaleLaserDbclick();

  private:
    void handleBatteryEvent(int level);
    void handleKeyEvent(const QByteArray& packet);
    bool parsePacket(const QByteArray& packet);
    void handleStatusEvent();
    void handleAudio(const QByteArray& packet);
    void endVoiceSession();
    void startSession(int eventCode);

    IdentitySource identity_source_;
    QString identity_;
    std::atomic<bool> input_accepted_{true};

    mutable QReadWriteLock battery_lock_;
    int battery_ = 0;

    mutable QReadWriteLock status_lock_;
    DeviceStatus record_;
    QString last_sn_;

    mutable QReadWriteLock audio_lock_;
    int audio_type_ = 0;

    // Processor thread only.
    int session_event_ = kEventNone;
    QByteArray audio_buffer_;
    bool recording_ = false;
};

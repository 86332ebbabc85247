#include "device/device_business_processor.h"

#include "core/hardware_info.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <utility>

namespace {

struct DpiRow {
    int dpi;
    int code;
};
constexpr DpiRow kDpiTable[] = {{800, 27}, {1200, 40}, {1600, 53}, {2000, 67}, {2400, 80}};

// The cast keeps bytes from 0x80 up positive where char is signed; the caller must have checked
// that index lies inside the packet.
uint8_t byteAt(const QByteArray& packet, int index) {
    return static_cast<uint8_t>(packet.at(index));
}

}  // namespace

DeviceBusinessProcessor::DeviceBusinessProcessor(QObject* parent)
    : QObject(parent), identity_source_([] { return HardwareInfo::instance().cpuId(); }) {}

void DeviceBusinessProcessor::setIdentitySource(IdentitySource source) {
    identity_source_ = std::move(source);
}

int DeviceBusinessProcessor::getBattery() const {
    QReadLocker locker(&battery_lock_);
    return battery_;
}

int DeviceBusinessProcessor::getAudioType() const {
    QReadLocker locker(&audio_lock_);
    return audio_type_;
}

QString DeviceBusinessProcessor::getSn() const {
    QReadLocker locker(&status_lock_);
    return last_sn_;
}

int DeviceBusinessProcessor::getDeviceType() const {
    QReadLocker locker(&status_lock_);
    return record_.deviceType;
}

QString DeviceBusinessProcessor::getStatusJson() const {
    return statusJson(status());
}

DeviceStatus DeviceBusinessProcessor::status() const {
    QReadLocker locker(&status_lock_);
    return record_;
}

// Starts from the first row and moves only to a strictly closer one: code 60 is 7 away from both
// 53 and 67, so 1600 stays and 2000 is not taken.
int DeviceBusinessProcessor::dpiFromCode(int code) {
    const DpiRow* best = &kDpiTable[0];
    for (const DpiRow& row : kDpiTable) {
        if (std::abs(row.code - code) < std::abs(best->code - code)) {
            best = &row;
        }
    }
    return best->dpi;
}

QString DeviceBusinessProcessor::statusJson(const DeviceStatus& status) {
    QJsonObject json;
    json.insert("mode", status.mode);
    json.insert("btChannel", status.btChannel);
    json.insert("zoom_enabled", status.zoom_enabled);
    json.insert("edge_touch", status.edge_touch);
    json.insert("authCode", status.authCode);
    json.insert("battery", status.battery);
    json.insert("dpi", status.dpi);
    json.insert("keyValue", status.keyValue);
    json.insert("regionCode", status.regionCode);
    json.insert("deviceType", status.deviceType);
    json.insert("firmwareVersion", status.firmwareVersion);
    json.insert("modelId", status.modelId);
    json.insert("mac", status.mac);
    json.insert("cpuid", status.cpuid);
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

// An empty source or an empty answer gives kUnknownIdentity, so once this has run a status report
// leaves last_sn_ non-empty, and an empty last_sn_ can mean that nothing has been announced.
void DeviceBusinessProcessor::initCpuId() {
    identity_ = identity_source_ ? identity_source_() : QString();
    if (identity_.isEmpty()) {
        identity_ = QString::fromLatin1(kUnknownIdentity);
    }
}

void DeviceBusinessProcessor::onBusiness(QByteArray buffer, int transport) {
    const int length = buffer.size();
    if (length == 1) {
        handleBatteryEvent(byteAt(buffer, 0));
        return;
    }
    if (length == kStatusLength) {
        if (byteAt(buffer, 5) != 0) {
            if (!input_accepted_.load()) {
                return;
            }
            handleKeyEvent(buffer);
        } else if (parsePacket(buffer)) {
            handleStatusEvent();
        }
        qInfo().noquote() << QStringLiteral("onBusiness command： Raw hex:%1;buffer.size:%2")
                                 .arg(QString::fromLatin1(buffer.toHex(' ')))
                                 .arg(length);
        return;
    }
    if (length == kAudioLength && transport == kTransportBle && input_accepted_.load()) {
        handleAudio(buffer);
    }
    // Anything else (also 20 bytes from the USB receiver) is not a packet of this protocol.
}

void DeviceBusinessProcessor::handleBatteryEvent(int level) {
    bool changed = false;
    {
        QReadLocker locker(&battery_lock_);
        // A stored 0 counts as no level yet, so a report of 0 is emitted again even when it
        // repeats.
        changed = battery_ == 0 || battery_ != level;
    }
    if (changed) {
        emit batteryUpdated(level);
        QWriteLocker locker(&battery_lock_);
        battery_ = level;
    }
    qInfo().noquote() << QStringLiteral("handleBatteryEvent：") << level;
}

bool DeviceBusinessProcessor::parsePacket(const QByteArray& packet) {
    if (packet.size() < kStatusLength) {
        qWarning().noquote() << "parsePacket error,len:" << packet.size();
        return false;
    }
    if (byteAt(packet, 0) != kStatusReportId) {
        qWarning().noquote()
            << QStringLiteral("Unknown report ID: 0x%1").arg(byteAt(packet, 0), 2, 16, QChar('0'));
        return false;
    }
    // Filled locally and stored in one assignment under the write lock, so a getter cannot see a
    // mix of an old and a new report.
    DeviceStatus status;
    const uint8_t flags = byteAt(packet, 1);
    status.mode = flags & 0x01;
    status.btChannel = (flags >> 1) & 0x01;
    status.zoom_enabled = (flags >> 2) & 0x01;
    status.edge_touch = (flags >> 3) & 0x01;
    status.authCode = byteAt(packet, 2);
    status.battery = byteAt(packet, 3);
    status.dpi = static_cast<uint16_t>(dpiFromCode(byteAt(packet, 4)));
    status.keyValue = byteAt(packet, 5);
    status.regionCode = byteAt(packet, 6) & 0x0F;
    status.deviceType = byteAt(packet, 7);
    status.firmwareVersion = byteAt(packet, 8);
    // Byte 6 is shared: its low half is regionCode and its high half supplies the bits of modelId
    // above byte 9. With byte 6 at 0x2A and byte 9 at 0x15, regionCode is 10 and modelId is 0x215,
    // or 533.
    status.modelId = static_cast<uint16_t>(((byteAt(packet, 6) >> 4) << 8) | byteAt(packet, 9));
    status.mac = QString::fromLatin1(packet.mid(10, 6).toHex());
    status.cpuid = identity_;
    QWriteLocker locker(&status_lock_);
    record_ = status;
    return true;
}

// The identity is announced on the first report after start or resetSession() and when it changes,
// while the status JSON goes out for each report.
void DeviceBusinessProcessor::handleStatusEvent() {
    QString cpuid;
    bool announce = false;
    {
        QWriteLocker locker(&status_lock_);
        cpuid = record_.cpuid;
        if (last_sn_.isEmpty() || last_sn_ != cpuid) {
            last_sn_ = cpuid;
            announce = true;
        }
    }
    if (announce) {
        // Emitted after the lock is released, so that a directly connected slot may call getSn()
        // or status().
        emit snChangedSignal(cpuid);
    }
    const QString json = getStatusJson();
    qInfo().noquote() << "statue json:" << json;
    emit deviceStatusChanged(json);
}

void DeviceBusinessProcessor::handleKeyEvent(const QByteArray& packet) {
    const int key = byteAt(packet, 5);
    qInfo() << "-----handleKeyEvent-----" << key;
    const bool voiceCapable = getDeviceType() >= 5;
    switch (key) {
        case kKeyVoicePressed:
            // A running recording is closed first, so listeners get kEventRecordEnd before a new
            // voice session starts; below device type 5 nothing more happens.
            if (recording_) {
                recording_ = false;
                endVoiceSession();
            }
            if (voiceCapable) {
                startSession(kEventVoiceData);
            }
            break;
        case kKeyVoiceReleased:
            if (!voiceCapable) {
                break;
            }
            if (recording_) {
                // A recording started while the key was held owns the stream: the voice input
                // ends without taking the recording's audio, and the recording goes on.
                emit sendAudioData(kEventVoiceEnd, QByteArray());
                break;
            }
            // During a voice session handleAudio() empties the buffer after each packet, so this
            // event then carries no audio and only marks the end.
            emit sendAudioData(kEventVoiceEnd, audio_buffer_);
            session_event_ = kEventVoiceEnd;
            break;
        case kKeyVoiceSingle:
            if (recording_) {
                recording_ = false;
                endVoiceSession();
            } else if (voiceCapable) {
                emit signalSingleVoice();
            }
            break;
        case kKeyRecord:
            if (recording_) {
                recording_ = false;
                endVoiceSession();
            } else {
                recording_ = true;
                startSession(kEventRecordData);
            }
            break;
        case kKeyLaserDoubleClick:
            if (status().mode == 1) {
                emit signaleLaserDbclick();
            }
            break;
        default:
            qInfo() << "unhandled key code" << key;
            break;
    }
}

// Audio held back since the last session is discarded, so the new one begins with the first packet
// after the key.
void DeviceBusinessProcessor::startSession(int eventCode) {
    session_event_ = eventCode;
    audio_buffer_.clear();
    emit startRecognize(eventCode);
}

// Closes a recording: leftover audio goes out first, then an empty payload with the same event
// code marks the end.
void DeviceBusinessProcessor::endVoiceSession() {
    if (!audio_buffer_.isEmpty()) {
        emit sendAudioData(kEventRecordEnd, audio_buffer_);
        audio_buffer_.clear();
    }
    emit sendAudioData(kEventRecordEnd, QByteArray());
    session_event_ = kEventRecordEnd;
}

void DeviceBusinessProcessor::handleAudio(const QByteArray& packet) {
    {
        QWriteLocker locker(&audio_lock_);
        audio_type_ = 1;
    }
    audio_buffer_.append(packet);
    if (session_event_ == kEventVoiceData || session_event_ == kEventRecordData) {
        emit sendAudioData(session_event_, audio_buffer_);
        audio_buffer_.clear();
        return;
    }
    if (audio_buffer_.size() > kMaxPendingAudioBytes) {
        const int excess = audio_buffer_.size() - kMaxPendingAudioBytes;
        // Rounds the excess up to whole packets so the buffer still begins at a packet boundary.
        // One packet over the limit gives an excess of 20, and (20 + 19) / 20 * 20 drops exactly
        // 20 bytes.
        const int drop = (excess + kAudioLength - 1) / kAudioLength * kAudioLength;
        audio_buffer_.remove(0, drop);
    }
}

// Emits nothing, even when a recording was running. Clearing last_sn_ makes the next status report
// announce the identity again; the stored record and battery level stay.
void DeviceBusinessProcessor::resetSession() {
    recording_ = false;
    {
        QWriteLocker locker(&status_lock_);
        last_sn_.clear();
    }
    session_event_ = kEventNone;
    audio_buffer_.clear();
}

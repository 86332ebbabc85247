// Link changes, the serial-number query, the device status for the pages, the no-device handling.
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include "core/app_settings.h"
#include "device/device_manager.h"
#include "shell/mainwindow.h"
#include "shell/subtitle_bar.h"
#include "speech/realtime_asr_i.h"
#include "speech/voice_record_manager.h"
#include "web/aimain.h"

namespace {

constexpr int kUsb = 1;
constexpr int kBlePushDelayMs = 2200;
constexpr int kRecordStopMs = 3000;
// Limits in weight units, not events. Each keep-disconnect event adds 3 and the sum must exceed
// the limit, so USB needs 51 events (153) and Bluetooth LE 67 (201).
constexpr int kUsbDisconnectWeightLimit = 150;
constexpr int kBleDisconnectWeightLimit = 200;

// Asks the mouse for its status report, which carries its identity.
constexpr uchar kStatusQuery[5] = {0x0A, 0x04, 0xA0, 0x00, 0x00};

}  // namespace

// Every type other than kUsb is counted as the Bluetooth LE link.
MainWindow::LinkRecord& MainWindow::linkRecord(int type) {
    return type == kUsb ? usb_link_ : ble_link_;
}

void MainWindow::writeStatusQuery() {
    if (device_manager_ != nullptr) {
        device_manager_->writeData2Device(kStatusQuery, sizeof(kStatusQuery));
    }
}

void MainWindow::requestDeviceSn() {
    if (serial_number_.isEmpty()) {
        writeStatusQuery();
        if (serial_number_.isEmpty() && !sn_timer_->isActive()) {
            sn_timer_->start();
        }
    }
    if (tray_icon_ != nullptr) {
        tray_icon_->setIcon(normal_icon_);
    }
}

// The setting is stored on every report, but snChanged is emitted only for a different number. A
// disconnect clears serial_number_, so the same mouse coming back counts as a change and the cloud
// configuration is requested again.
void MainWindow::onDeviceSnChanged(const QString& sn) {
    AppSettings& s = AppSettings::instance();
    s.setString(s.device_serial_num, sn);
    if (sn != serial_number_) {
        serial_number_ = sn;
        emit snChanged();
    }
}

void MainWindow::onTransportConnected(int type) {
    LinkRecord& link = linkRecord(type);
    link.lostCount = 0;
    link.disconnectWeight = 0;
    // Starting at -2 makes the first keep-connected event land on 1 (-2 + 3), which
    // onTransportKeepConnected treats as a reason to push at once.
    link.pushWeight = -2;
    qInfo() << "onTransportConnected";
    requestDeviceSn();
    if (type == kUsb) {
        pushDeviceStatus(true, QString());
    } else {
        later(kBlePushDelayMs, [this] { pushDeviceStatus(true, QString()); });
    }
}

void MainWindow::onTransportDisconnected(int type) {
    // Forgotten even if the other link is still up; the next connection then queries it afresh.
    serial_number_.clear();
    sn_timer_->stop();
    if (type != kUsb) {
        // The audio comes over Bluetooth LE: a voice session cannot go on without it.
        endVoiceSessionOnLinkLoss();
    }
    LinkRecord& link = linkRecord(type);
    const bool otherLinked =
        type == kUsb ? device_manager_->isBleConnected() : device_manager_->isUsbConnected();
    // The mouse is still reachable over the other link, so this is not a loss: no no-device
    // handling and no disconnected status.
    if (otherLinked) {
        link.disconnectWeight = 0;
        link.pushWeight = 0;
        return;
    }
    link.lostCount += 1;
    handleNoDevice();
    link.disconnectWeight = 0;
    link.pushWeight = 0;
    if (type == kUsb) {
        pushDeviceStatus(false, QString());
    }
}

void MainWindow::onTransportKeepConnected(int type) {
    LinkRecord& link = linkRecord(type);
    link.pushWeight += 3;
    // USB pushes on each event. Bluetooth LE is thinned out: from 0 the weight goes 3, 6, 9, so
    // every third event pushes and resets it.
    if (type == kUsb || link.pushWeight > 8 || link.pushWeight == 1) {
        pushDeviceStatus(true, QString());
        link.pushWeight = 0;
    }
}

void MainWindow::onTransportKeepDisconnect(int type) {
    LinkRecord& link = linkRecord(type);
    link.disconnectWeight += 3;
    const int limit = type == kUsb ? kUsbDisconnectWeightLimit : kBleDisconnectWeightLimit;
    // lostCount returns to 0 only on a new connection. A real disconnect already makes it 1, which
    // leaves one more run from here; a link that never connected gets two.
    if (link.lostCount < kMaxLostPerLink && link.disconnectWeight > limit) {
        handleNoDevice();
        link.lostCount += 1;
        link.disconnectWeight = 0;
    }
    if (type == kUsb) {
        pushDeviceStatus(false, QString());
    }
}

void MainWindow::handleNoDevice() {
    // Makes the next status report count as a type change, so the tabs are set again when a mouse
    // returns.
    last_device_type_ = -1;
    web_->resetTabItem(false, 0);
    subtitle_bar_->hide();
    hideBadge();
    switchOverlaysOff();
    if (recording_active_) {
        recording_active_ = false;
        recording_asr_->onMeetingOperate(2);
        voice_record_manager_->stopRecord();
        // The number is captured so that the delayed stop applies to this recording only; if
        // recording_session_ has moved on by then, the recogniser is left running.
        const quint64 session = recording_session_;
        later(kRecordStopMs, [this, session] {
            if (session == recording_session_) {
                recording_asr_->stop();
            }
        });
    }
}

void MainWindow::onDeviceStatusChanged(QString json) {
    const int type = device_manager_->getDeviceType();
    if (type != last_device_type_) {
        last_device_type_ = type;
        web_->resetTabItem(device_manager_->isConnected(), type);
        if (type == 5) {
            catchUpAfterRelink();
        }
    }
    const QJsonObject status = QJsonDocument::fromJson(json.toUtf8()).object();
    const int mode = status.value(QStringLiteral("mode")).toInt(-1);
    if (mode == 0) {
        if (last_device_mode_ == 1 && overlay_mode_ != 0) {
            switchOverlaysOff();
        }
        last_device_mode_ = 0;
    } else if (mode > 0) {
        last_device_mode_ = mode;
    }
    pushDeviceStatus(true, json);
}

// A page that connects late has missed the earlier pushes, so the current state is sent again.
void MainWindow::afterConnected() {
    if (!device_manager_->isConnected()) {
        return;
    }
    writeStatusQuery();
    if (sn_known_to_cloud_) {
        web_->pushSnUpdated(device_manager_->getSn());
    }
    pushDeviceStatus(true, device_manager_->getStatusJson());
    web_->resetTabItem(true, device_manager_->getDeviceType());
    qInfo() << "resetTabItem afterConnected";
}

void MainWindow::onSessionActiveChanged(bool active) {
    if (!active) {
        // The voice input is dropped (its text would land where nobody looks); the recording is
        // ended as the mouse's own end would, and so saved with what was said until now.
        cancelVoiceInput();
        if (recording_active_) {
            onRecordSessionEnd();
        }
        hideBadge();
        return;
    }
    // Back at the screen: the other session's program may have changed the mouse (its mode, its
    // settings). It is asked for its status again and the pages get what is known, as after a
    // new link.
    if (device_manager_->isConnected()) {
        writeStatusQuery();
        pushDeviceStatus(true, device_manager_->getStatusJson());
    }
}

// The status goes in as a string, so device JSON arrives as text inside JSON and needs a second
// parse. Without one, a lost link gives {"chip_type":"x86","connected":false,"status":""}.
void MainWindow::pushDeviceStatus(bool connected, const QString& status) {
    QJsonObject info;
    info.insert(QStringLiteral("chip_type"), QStringLiteral("x86"));
    info.insert(QStringLiteral("connected"), connected);
    info.insert(QStringLiteral("status"), status);
    emit SendUpdateInfoSignal(
        QString::fromUtf8(QJsonDocument(info).toJson(QJsonDocument::Compact)));
}

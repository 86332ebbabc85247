// The tray menu, the laser key's overlay cycle with the Esc hotkey, and the web window's device
// settings turned into command frames for the mouse or into overlay and recording settings.
#include <QAction>
#include <QDebug>
#include <QMenu>

#include "core/app_settings.h"
#include "core/update_constants.h"
#include "device/device_manager.h"
#include "kits/qhotkey/qhotkey.h"
#include "shell/digital_overlay_manager.h"
#include "shell/mainwindow.h"
#include "shell/spotlight_overlay_manager.h"
#include "shell/subtitle_bar.h"
#include "shell/track_cursor_widget.h"
#include "speech/voice_record_manager.h"
#include "web/aimain.h"

namespace {

constexpr uchar kDpiCommand = 0x22;
constexpr uchar kLeftSwipeCommand = 0xC0;
constexpr uchar kRightSwipeCommand = 0xC1;
constexpr uchar kZoomCommand = 0xC2;
constexpr uchar kInertiaScrollCommand = 0xC3;
constexpr uchar kEdgeTouchCommand = 0xC4;

constexpr char kTrayMenuStyle[] =
    "QMenu { background-color: #FFFFFF; border: 1px solid #E0E0E0; border-radius: 6px;"
    " padding: 4px 0px; }"
    "QMenu::item { background-color: transparent; color: #333333;"
    " font-family: \"Microsoft YaHei\"; font-size: 12px; padding: 5px 28px; margin: 0px; }"
    "QMenu::item:selected { background-color: #F2F3F5; color: #1A1A1A; }"
    "QMenu::separator { height: 1px; background: #ECECEC; margin: 4px 12px; }";

}  // namespace

// Builds the menu and icon without texts and lets retranslateTray fill them in, so that start-up
// and a language switch share one place for the wording. It must run before setUpLanguage, whose
// switch already touches these actions and the icon.
void MainWindow::setUpTray() {
    tray_menu_ = new QMenu(this);
    tray_menu_->setStyleSheet(QLatin1String(kTrayMenuStyle));
    show_action_ = new QAction(tray_menu_);
    update_action_ = new QAction(tray_menu_);
    restart_action_ = new QAction(tray_menu_);
    exit_action_ = new QAction(tray_menu_);
    tray_menu_->addAction(show_action_);
    tray_menu_->addAction(update_action_);
    tray_menu_->addSeparator();
    tray_menu_->addAction(restart_action_);
    tray_menu_->addAction(exit_action_);
    connect(show_action_, &QAction::triggered, this, &MainWindow::OpenAIMainActionTriggeredEvent);
    connect(update_action_, &QAction::triggered, this,
            &MainWindow::CheckUpdateActionTriggeredEvent);
    connect(restart_action_, &QAction::triggered, this, [this] { restartApp(); });
    connect(exit_action_, SIGNAL(triggered()), this, SLOT(ExitApp()));

    tray_icon_ = new QSystemTrayIcon(normal_icon_, this);
    tray_icon_->setContextMenu(tray_menu_);
    connect(tray_icon_, &QSystemTrayIcon::activated, this, &MainWindow::IconActivated);
    retranslateTray();
    // Without a tray on the desktop the program is left through the web window or SIGTERM.
    tray_icon_->setVisible(true);
}

void MainWindow::retranslateTray() {
    show_action_->setText(tr("显示"));
    update_action_->setText(tr("检查更新"));
    restart_action_->setText(tr("重启"));
    exit_action_->setText(tr("退出"));
    tray_icon_->setToolTip(QLatin1String(constants::kAppBaseName));
}

// Acts only on a hidden or minimised window. One that is merely covered by others is not raised
// here, while a click on the icon always activates it.
void MainWindow::OpenAIMainActionTriggeredEvent(bool) {
    if (web_->isHidden() || web_->isMinimized()) {
        web_->restoreAndActivate();
    }
}

// Trigger is a plain click. Other reasons, such as the right click that opens the menu, are
// ignored.
void MainWindow::IconActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) {
        web_->restoreAndActivate();
    }
}

// Moves to the next overlay: 0 is off, 1 the spotlight, 2 the digital overlay. With both enabled
// the order is 0, 1, 2, 0. With only the spotlight it is 0, 1, 0, with only the digital one 0, 2,
// 0, and with neither it stays at 0.
void MainWindow::onLaserDbClick() {
    qInfo() << "is_have_spot:" << spotlight_enabled_ << ";is_have_digital " << digit_enabled_;
    int mode = overlay_mode_ + 1;
    // The checks run one after another on purpose. With the spotlight disabled, 1 becomes 2 and
    // still has to pass the next check, which turns it into 0 if the digital overlay is disabled
    // as well.
    if (mode == 1) {
        mode = spotlight_enabled_ ? 1 : 2;
    }
    if (mode == 2) {
        mode = digit_enabled_ ? 2 : 0;
    }
    if (mode > 2) {
        mode = 0;
    }
    overlay_mode_ = mode;
    if (spotlight_ != nullptr) {
        spotlight_->setRadius(spotlight_radius_);
    }
    if (digit_ != nullptr) {
        digit_->setRadius(digit_size_);
        digit_->setColor(digit_color_);
    }
    // The one going off first, so two overlays never show together.
    if (mode == 1) {
        if (digit_ != nullptr) {
            digit_->setActive(false);
        }
        if (spotlight_ != nullptr) {
            spotlight_->setActive(true);
        }
    } else {
        // This branch serves modes 0 and 2. The spotlight goes off in both, and the digital
        // overlay is switched on only for 2.
        if (spotlight_ != nullptr) {
            spotlight_->setActive(false);
        }
        if (digit_ != nullptr) {
            digit_->setActive(mode == 2);
        }
    }
    // A global hotkey takes the key away from other programs, so Esc is held only while an overlay
    // mode is on.
    ensureEscHotkey(mode != 0);
}

// Brings the hotkey into the wanted state and does nothing if it is there already. The object is
// made on first use and kept afterwards, so its signal is connected once and a press runs
// turnOffOverlays once.
void MainWindow::ensureEscHotkey(bool on) {
    const bool registered = esc_hotkey_ != nullptr && esc_hotkey_->isRegistered();
    if (on && !registered) {
        if (esc_hotkey_ != nullptr) {
            esc_hotkey_->setRegistered(true);
        } else {
            esc_hotkey_ = new QHotkey(Qt::Key_Escape, Qt::NoModifier, true, this);
            connect(esc_hotkey_, &QHotkey::activated, this, &MainWindow::turnOffOverlays);
        }
        // Registration fails if another program holds the key. The overlays then stay usable and
        // are switched off by cycling with the laser key.
        if (!esc_hotkey_->isRegistered()) {
            qWarning() << "Esc global hotkey register failed.";
        }
    } else if (!on && registered) {
        esc_hotkey_->setRegistered(false);
    }
}

// Resets the mode as well as hiding both overlays, so the next double click starts the cycle from
// the beginning. It also gives Esc back to other programs.
void MainWindow::turnOffOverlays() {
    overlay_mode_ = 0;
    if (spotlight_ != nullptr) {
        spotlight_->setRadius(spotlight_radius_);
        spotlight_->setActive(false);
    }
    if (digit_ != nullptr) {
        digit_->setRadius(digit_size_);
        digit_->setColor(digit_color_);
        digit_->setActive(false);
    }
    if (esc_hotkey_ != nullptr && esc_hotkey_->isRegistered()) {
        esc_hotkey_->setRegistered(false);
    }
}

// Every single-value setting travels in the same five bytes, of which only the third and fourth
// vary. Switching zoom on sends 0A 03 C2 01 00. Without a device manager the setting is dropped
// silently.
void MainWindow::writeCommandFrame(uchar command, uchar value) {
    if (device_manager_ == nullptr) {
        return;
    }
    const uchar frame[5] = {0x0A, 0x03, command, value, 0x00};
    device_manager_->writeData2Device(frame, sizeof(frame));
}

void MainWindow::onSendWriteDpiRequest(int dpi) {
    qInfo() << "MainMenuWidget::OnReceiveWriteDPIFromAIMain dpi = " << dpi;
    writeCommandFrame(kDpiCommand, static_cast<uchar>(dpi & 0xff));
}

// Hands the page's three values to the device manager as bytes, without building a command frame.
void MainWindow::onSendWriteData2Mouse(int data1, int data2, int data3) {
    if (device_manager_ != nullptr) {
        device_manager_->onRequestResponseMessage(
            static_cast<uchar>(data1), static_cast<uchar>(data2), static_cast<uchar>(data3));
    }
}

// Routes each page setting to its target: a command frame for the mouse, a stored overlay value,
// or the recorder and its tip. web_ must exist, while the other targets are looked up when a
// signal arrives.
void MainWindow::setUpDeviceWrites() {
    // Only the low eight bits fit into the frame, so values must lie between 0 and 255; 256 would
    // arrive as 0.
    const auto lowByte = [](int v) { return static_cast<uchar>(v & 0xff); };
    connect(web_, &AIMain::SendWriteLeftSwipe, this,
            [this, lowByte](int v) { writeCommandFrame(kLeftSwipeCommand, lowByte(v)); });
    connect(web_, &AIMain::SendWriteRightSwipe, this,
            [this, lowByte](int v) { writeCommandFrame(kRightSwipeCommand, lowByte(v)); });
    connect(web_, &AIMain::SendWriteZoomEnable, this,
            [this](bool b) { writeCommandFrame(kZoomCommand, b ? 1 : 0); });
    connect(web_, &AIMain::SendWriteInertiaScroll, this,
            [this](bool b) { writeCommandFrame(kInertiaScrollCommand, b ? 1 : 0); });
    // Only the flags change here. An overlay that is showing stays on, and the new choice counts
    // from the next double click.
    connect(web_, &AIMain::SendWriteSkyChecked, this, [this](bool digit, bool spot) {
        digit_enabled_ = digit;
        spotlight_enabled_ = spot;
    });
    connect(web_, &AIMain::SendWriteSkySpotlight, this, [this](int v) {
        // The value is remembered and applied together, and only when the overlay exists. The
        // stored copy is what onLaserDbClick and turnOffOverlays set again later.
        if (spotlight_ != nullptr) {
            spotlight_radius_ = v;
            spotlight_->setRadius(v);
        }
    });
    connect(web_, &AIMain::SendWriteSkyDigitSize, this, [this](int v) {
        if (digit_ != nullptr) {
            digit_size_ = v;
            digit_->setRadius(v);
        }
    });
    connect(web_, &AIMain::SendWriteSkyDigitColor, this, [this](const QColor& c) {
        if (digit_ != nullptr) {
            digit_color_ = c;
            digit_->setColor(c);
        }
    });
    connect(web_, &AIMain::SendWriteEdgeTouch, this,
            [this](bool b) { writeCommandFrame(kEdgeTouchCommand, b ? 1 : 0); });
    // The manager is made later in the construction; the lambda finds it when a page writes.
    connect(web_, &AIMain::SendWriteRecordSavePath, this, [this](const QString& path) {
        if (voice_record_manager_ != nullptr) {
            voice_record_manager_->setRecordDir(path);
        }
    });
    connect(web_, &AIMain::signalRecordTip, this, [this](bool b) {
        // Outside a session there is nothing to show or hide, and onRecordSessionStart asks the
        // page for the setting itself.
        if (!recording_active_) {
            return;
        }
        // Type 5 shows its tip in the subtitle bar and type 2 at the cursor. Other types have no
        // tip to change.
        const int type = device_manager_->getDeviceType();
        if (type == 5) {
            if (b) {
                subtitle_bar_->showBar(true);
            } else {
                subtitle_bar_->hide();
            }
        } else if (type == 2) {
            if (b) {
                TrackCursorWidget::instance()->showTip(AppSettings::instance().input.value);
            } else {
                hideBadge();
            }
        }
    });
    connect(web_, &AIMain::SendWriteDPIRequest, this, &MainWindow::onSendWriteDpiRequest);
    connect(web_, &AIMain::SendWriteData2MouseSignal, this, &MainWindow::onSendWriteData2Mouse);
}

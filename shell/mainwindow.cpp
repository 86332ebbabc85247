#include "shell/mainwindow.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QTimer>

#include "cloud/network_request.h"
#include "cloud/update_check_thread.h"
#include "core/app_settings.h"
#include "core/connect_thread.h"
#include "device/device_manager.h"
#include "device/sbc_decoder.h"
#include "kits/platform/session_activity.h"
#include "shell/digital_overlay_manager.h"
#include "shell/real_hub_factory.h"
#include "shell/show_rec_result_widget.h"
#include "shell/spotlight_overlay_manager.h"
#include "shell/subtitle_bar.h"
#include "shell/track_cursor_widget.h"
#include "speech/korvana_asr_manager.h"
#include "speech/realtime_asr_i.h"
#include "speech/voice_record_manager.h"
#include "web/aimain.h"

namespace {

// Published for the static queries of the web window and the status helpers.
DeviceManager* g_device_manager = nullptr;
ConnectThread* g_connect_thread = nullptr;

constexpr int kReachabilityPollMs = 1000;
constexpr int kSerialQueryMs = 1000;
constexpr int kRaiseWebWindowMs = 3137;
constexpr int kRecordWaitMs = 5000;
constexpr int kConnectThreadWaitMs = 2000;

}  // namespace

MainWindow::MainWindow(QWidget* parent) : MainWindow(std::make_unique<RealHubFactory>(), parent) {}

MainWindow::MainWindow(std::unique_ptr<HubFactory> factory, QWidget* parent)
    : QMainWindow(parent),
      factory_(std::move(factory)),
      normal_icon_(QStringLiteral(":/res/logo/%1/ulogo.ico").arg("general")),
      dark_icon_(QStringLiteral(":/res/logo/%1/ulogo_dark.ico").arg("general")),
      asr_manager_(std::make_unique<KorvanaAsrManager>()) {
    SbcDecoder::instance().init();
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<std::string>("std::string&");

    // The token cache and the updater's start rely on the program folder being current.
    QDir::setCurrent(QApplication::applicationDirPath());

    ShowRecResultWidget::instance();

    // A first start writes the defaults before anything reads them.
    AppSettings::instance().loadOrWriteDefaults();

    setUpDeviceStack();
    setUpReachability();
    setUpWebWindow();
    setUpTray();
    setUpCloud();
    setUpUpdates();
    CreateRealtimeASR();
    setUpRecordingRoad();
    setUpDeviceWrites();
    setUpWebSettings();
    readOverlaySettings();

    later(kRaiseWebWindowMs, [this] { emit OpenAIMainActionSignal(); });

    setUpVoiceRecordManager();

    if (spotlight_ == nullptr) {
        spotlight_ = new SpotlightOverlayManager(this);
    }
    if (digit_ == nullptr) {
        digit_ = new DigitalOverlayManager(this);
    }
    spotlight_->setRadius(spotlight_radius_);
    digit_->setRadius(digit_size_);
    digit_->setColor(digit_color_);

    subtitle_bar_ = std::make_unique<SubtitleBar>(
        QCoreApplication::translate("SubtitleBar", "等待字幕内容..."));
    subtitle_bar_->hide();
    connect(subtitle_bar_.get(), &SubtitleBar::closed, this, [this] {
        subtitle_bar_->hide();
        AppSettings& s = AppSettings::instance();
        s.setInt(s.record_tip, 0);
        web_->getSettingToUI();
        web_->setRecordTip(false);
    });

    setUpLanguage();

    connect(web_, &AIMain::webConnected, this, &MainWindow::afterConnected);
    web_->show();

    // Until logind has answered, the device stack attaches to nothing.
    session_activity_->start();
}

void MainWindow::setUpDeviceStack() {
    session_activity_ = factory_->createSessionActivity(this);
    device_manager_ = factory_->createDeviceManager(this);
    DeviceManager* dm = device_manager_;
    dm->setSessionActivity(session_activity_);
    connect(dm, &DeviceManager::sessionActiveChanged, this, &MainWindow::onSessionActiveChanged);
    connect(dm, &DeviceManager::startRecognize, this, &MainWindow::OnStartRecognizeFromSlot);
    // The audio comes from the processor thread; it is queued so that ExitApp can drop it.
    connect(dm, &DeviceManager::sendAudioData, this, &MainWindow::OnSendSbcFromSlot,
            Qt::QueuedConnection);
    connect(dm, &DeviceManager::snChanged, this, &MainWindow::onDeviceSnChanged);
    connect(dm, &DeviceManager::transportConnected, this, &MainWindow::onTransportConnected);
    connect(dm, &DeviceManager::transportDisconnected, this, &MainWindow::onTransportDisconnected);
    connect(dm, &DeviceManager::transportKeepConnected, this,
            &MainWindow::onTransportKeepConnected);
    connect(dm, &DeviceManager::transportKeepDisconnect, this,
            &MainWindow::onTransportKeepDisconnect);
    connect(dm, &DeviceManager::signalLaserDbclick, this, &MainWindow::onLaserDbClick);
    connect(dm, &DeviceManager::signalSingleVoice, this, &MainWindow::onSingleVoice);
    connect(dm, &DeviceManager::deviceStatusChanged, this, &MainWindow::onDeviceStatusChanged);

    sn_timer_ = new QTimer(this);
    sn_timer_->setInterval(kSerialQueryMs);
    connect(sn_timer_, &QTimer::timeout, this, [this] {
        if (!serial_number_.isEmpty()) {
            sn_timer_->stop();
            return;
        }
        writeStatusQuery();
    });

    dm->start();
    g_device_manager = dm;
}

void MainWindow::setUpReachability() {
    connect_thread_ = factory_->createConnectThread();
    connect_thread_->start(QThread::InheritPriority);
    g_connect_thread = connect_thread_;
    auto* poll = new QTimer(this);
    connect(poll, SIGNAL(timeout()), this, SLOT(ConnectOnTime()));
    // On whole seconds: the poll's phase does not matter, and the GUI thread's other slow timers
    // come due on whole seconds too (the receiver's keep-alive is set so, and Qt's coarse
    // rounding moves the device supervisor's check there within about a minute and keeps it
    // there), so one wake-up serves them all. A default coarse timer would settle on a whole or
    // a half second, whichever lay nearer where it started.
    poll->setTimerType(Qt::VeryCoarseTimer);
    poll->start(kReachabilityPollMs);
}

void MainWindow::setUpWebWindow() {
    web_ = factory_->webWindow();
    mode_window_ = factory_->modeWindow();
    connect(this, SIGNAL(OpenAIMainActionSignal()), this, SLOT(ClickHomeButtonEvent()));
    connect(this, &MainWindow::SendAIResSignal, this, &MainWindow::sendAiResult);
    // Device status takes this route too: pushDeviceStatus emits SendUpdateInfoSignal with its
    // JSON.
    connect(this, &MainWindow::SendUpdateInfoSignal, web_, &AIMain::OnReceiveUpdateInfoSlot);
    connect(this, &MainWindow::signal_networkstate, web_, &AIMain::slot_networkstate);
    connect(web_, &AIMain::mouseVoiceModeChanged, this, &MainWindow::onMouseVoiceModeChanged);
}

void MainWindow::setUpCloud() {
    cloud_ = factory_->createCloudClient(this);
    update_checker_ = new UpdateCheckThread(this);
    connect(cloud_, &MouseNetworkRequest::mouseConfigResponsed, this,
            &MainWindow::onMouseConfigResponsed);
    // A login asks for the configuration, and the flag lets afterConnected pass the serial number
    // to pages that connect later.
    connect(cloud_, &MouseNetworkRequest::signalSnLogin, this, [this](const QString&) {
        cloud_->requestMouseConfig(QString());
        sn_known_to_cloud_ = true;
    });
    connect(cloud_, &MouseNetworkRequest::upgradeConfigResponsed, update_checker_,
            &UpdateCheckThread::parseUpgradeConfig);
    connect(this, &MainWindow::snChanged, this, [this] { cloud_->requestMouseConfig(QString()); });
}

// Typing and recording each get their own recogniser, so stopping one leaves the other alone. Only
// the typing one is connected here to the slot for typed text.
void MainWindow::CreateRealtimeASR() {
    typing_asr_ = asr_manager_->createStreamAsr(this);
    recording_asr_ = asr_manager_->createStreamAsr(this);
    connect(typing_asr_, &RealtimeAsrI::resultSended, this, &MainWindow::onInputTypingResult);
}

void MainWindow::setUpWebSettings() {
    // With no mouse connected the request gets no answer from here.
    connect(web_, &AIMain::reputDeviceStatus, this, [this] {
        if (device_manager_->isConnected()) {
            pushDeviceStatus(true, device_manager_->getStatusJson());
        }
    });
}

// The overlays do not exist yet at this point, so the values wait in fields until the constructor
// applies them.
void MainWindow::readOverlaySettings() {
    AppSettings& s = AppSettings::instance();
    spotlight_enabled_ = s.checked_spot.value;
    digit_enabled_ = s.checked_digit.value;
    digit_color_ = QColor(s.sky_digit_color.value);
    digit_size_ = s.sky_digit_size.value;
    spotlight_radius_ = s.sky_spotlight.value;
    // Any stored value other than "2", including an empty one, means mode 1.
    work_mode_ = s.mouse_work_mode_tag.value == QLatin1String("2") ? 2 : 1;
}

void MainWindow::setUpVoiceRecordManager() {
    voice_record_manager_ = new VoiceRecordManager(this);
    setUpRecords();
}

MainWindow::~MainWindow() {
    // The web window may outlive the hub (main deletes it first, a test may not): nothing of it
    // reaches a hub that is going away.
    if (web_) {
        disconnect(web_.data(), nullptr, this, nullptr);
    }
    if (voice_record_manager_ != nullptr) {
        voice_record_manager_->waitForDone(kRecordWaitMs);
    }

    // ExitApp may have asked already; asking again does no harm and covers a hub destroyed without
    // it.
    if (connect_thread_ != nullptr) {
        connect_thread_->requestInterruption();
        // Deleting a QThread that still runs ends the process with a fatal error, so the object is
        // deleted only once the wait has succeeded.
        if (connect_thread_->wait(kConnectThreadWaitMs)) {
            g_connect_thread = nullptr;
            delete connect_thread_;
        } else {
            // Left behind: the published pointer stays valid for the rest of the process.
            qWarning() << "reachability thread did not end within" << kConnectThreadWaitMs << "ms";
        }
        connect_thread_ = nullptr;
    }

    if (device_manager_ != nullptr) {
        device_manager_->stop();
        // Cleared before the delete, so deviceManager() cannot hand out a facade that is being
        // destroyed.
        g_device_manager = nullptr;
        delete device_manager_;
        device_manager_ = nullptr;
    }
    SbcDecoder::instance().reset();

    // The recognisers use the recognition manager's token provider: they go first, then the
    // manager, whose destructor cancels and awaits the running file transcriptions and ends the
    // token thread. Left to the members' order, the manager would go before its recognisers,
    // which are children of the hub.
    delete typing_asr_;
    typing_asr_ = nullptr;
    delete recording_asr_;
    recording_asr_ = nullptr;
    asr_manager_.reset();

    subtitle_bar_.reset();
}

bool MainWindow::isInternetConnected() {
    return g_connect_thread != nullptr && g_connect_thread->isConnected();
}

DeviceManager* MainWindow::deviceManager() {
    return g_device_manager;
}

void MainWindow::deleteProcessWideWindows() {
    AIMain::destroyInstance();
}

// State 1 is online and 2 is offline, while last_network_state_ starts at 0, so the first poll
// always reports. After that only changes do: polls reading 2, 2, 1, 1 emit false once and true
// once. Coming back online with a mouse connected also asks for its serial number if that is still
// unknown.
void MainWindow::ConnectOnTime() {
    if (connect_thread_ == nullptr) {
        return;
    }
    const int state = connect_thread_->isConnected() ? 1 : 2;
    if (state == last_network_state_) {
        return;
    }
    if (state == 1) {
        if (device_manager_->isConnected()) {
            requestDeviceSn();
        }
        emit signal_networkstate(true);
    } else {
        emit signal_networkstate(false);
    }
    last_network_state_ = state;
}

void MainWindow::ClickHomeButtonEvent() {
    web_->restoreAndActivate();
}

// Runs once; a repeated call returns at the flag. Sources of work are stopped before the things
// they feed: first the audio, then the recognisers, then the pending records.
void MainWindow::ExitApp() {
    if (exiting_) {
        return;
    }
    exiting_ = true;

    hideBadge();
    subtitle_bar_->hide();
    switchOverlaysOff();
    // While the browser profile still exists: a download left running would write into it as
    // it goes.
    if (web_ != nullptr) {
        web_->cancelDownloads();
    }

    if (device_manager_ != nullptr) {
        // Disconnecting prevents new calls only. Those already posted stay in the queue until
        // removePostedEvents below, which drops every queued slot call to the hub, not just the
        // audio.
        disconnect(device_manager_, &DeviceManager::sendAudioData, this,
                   &MainWindow::OnSendSbcFromSlot);
        device_manager_->stop();
    }
    // No audio still queued for the hub runs after this point.
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);

    for (RealtimeAsrI* asr : {typing_asr_, recording_asr_}) {
        if (asr != nullptr) {
            asr->onMeetingOperate(2);
            asr->stop();
        }
    }

    // Blocks the GUI thread while records finish, with kRecordWaitMs as the limit.
    voice_record_manager_->waitForDone(kRecordWaitMs);

    qDebug() << "<<<<< MainWindow::quit()";
    // Only a request: the wait for the thread is in the destructor, so it can wind down while the
    // event loop ends.
    connect_thread_->requestInterruption();
    qDebug() << "<<<2 MainWindow::quit()";
    QApplication::quit();
}

void MainWindow::switchOverlaysOff() {
    // Also frees the Esc key for other programs.
    turnOffOverlays();
}

void MainWindow::hideBadge() {
    TrackCursorWidget::instance()->hide();
}

// Passing the hub as context is what makes it acceptable for steps to capture this: a step due
// after the hub is gone does not run.
void MainWindow::later(int ms, std::function<void()> step) {
    factory_->singleShot(ms, this, std::move(step));
}

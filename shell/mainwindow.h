#pragma once

#include <QByteArray>
#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QIcon>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QSystemTrayIcon>
#include <memory>
#include <string>

#include "shell/hub_factory.h"

class AIMain;
class ConnectThread;
class DeviceManager;
class DigitalOverlayManager;
class KorvanaAsrManager;
class MainMenuWidget;
class MouseNetworkRequest;
class QAction;
class QHotkey;
class QMenu;
class QTimer;
class QTranslator;
class RecordReply;
class RealtimeAsrI;
struct KorvanaTransResult;
class SessionActivity;
class SpotlightOverlayManager;
class SubtitleBar;
class UpdateCheckThread;
class VoiceRecordManager;

// The hidden hub of the program: it builds and owns the managers of the other subsystems (device
// stack, recognition manager and the two streaming recognisers, cloud client and update checker,
// voice-record manager, overlays, subtitle bar), routes the device events and the voice audio,
// turns recognition results into typed text or into text for the AI page, follows the link to
// the mouse, and leaves the program in order. Everything runs on the GUI thread; the window
// itself never shows.
//
// The definition is split by concern: mainwindow.cpp construction, wiring and exit;
// mainwindow_voice.cpp the voice input road; mainwindow_device.cpp link events and status;
// mainwindow_cloud.cpp the cloud configuration; mainwindow_records.cpp recording sessions and the
// catch-up of missed transcripts and summaries; mainwindow_update.cpp the update hand-over,
// restart and interface language; mainwindow_tray.cpp tray, overlays and device setting writes.
class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // How many times the no-device handling may run for one link from keep-disconnect events.
    static constexpr int kMaxLostPerLink = 2;

    // The program's hub, built with the real objects.
    explicit MainWindow(QWidget* parent = nullptr);
    // A hub built through the given factory (tests).
    explicit MainWindow(std::unique_ptr<HubFactory> factory, QWidget* parent = nullptr);
    ~MainWindow() override;

    // True when the reachability thread exists and reports the internet reachable.
    static bool isInternetConnected();
    // The device facade of the running hub, null before it exists and after it is gone.
    static DeviceManager* deviceManager();

    // The process-wide windows that main deletes after the event loop.
    static void deleteProcessWideWindows();

    // The PCM of one SBC payload of the mouse; empty unless audioType is 1 (Bluetooth LE).
    static QByteArray decodeSbcToPcm(const QByteArray& sbc, int audioType);
    // Loudness of 16-bit little-endian PCM for the level meter, 0..1.
    static double computeAudioLevel(const QByteArray& pcm);

    // One record that missed its transcript (kind 0) or its summary (kind 1).
    struct BackfillItem {
        QString pcmPath;
        QString replyPath;
        QString id;
        int kind = 0;
    };
    static constexpr int kBackfillTranscribe = 0;
    static constexpr int kBackfillSummary = 1;

    // Whether a saved record still lacks the summary the cloud can give it.
    static bool needsSummary(const RecordReply& record);

    // The catch-up state, for tests.
    QList<BackfillItem> backfillQueue() const { return backfill_queue_; }
    BackfillItem currentBackfillItem() const { return current_backfill_; }
    bool isBackfillBusy() const { return backfill_busy_; }
    QHash<QString, QString> summaryRequests() const { return summary_requests_; }
    bool isRecording() const { return recording_active_; }
    int overlayMode() const { return overlay_mode_; }
    QHotkey* escHotkey() const { return esc_hotkey_; }
    QMenu* trayMenu() const { return tray_menu_; }
    QSystemTrayIcon* trayIcon() const { return tray_icon_; }
    QTranslator* uiTranslator() const { return ui_translator_; }

    // Applies the speech-service part of the cloud configuration.
    void setAsrRequestData(const QJsonObject& data);

    RealtimeAsrI* typingAsr() const { return typing_asr_; }
    RealtimeAsrI* recordingAsr() const { return recording_asr_; }
    KorvanaAsrManager* asrManager() const { return asr_manager_.get(); }
    int workMode() const { return work_mode_; }
    bool isExiting() const { return exiting_; }
    SessionActivity* sessionActivity() const { return session_activity_; }

  signals:
    void OpenAIMainActionSignal();
    void SendAIResSignal(std::string txt);
    void SendUpdateInfoSignal(QString info);
    void signal_networkstate(bool online);
    void snChanged();
    void sendRecordAudio(int event, QByteArray audio);

  public slots:
    void ExitApp();
    void ConnectOnTime();
    void ClickHomeButtonEvent();

    // Voice input road.
    void OnStartRecognizeFromSlot(int eventCode);
    void OnSendSbcFromSlot(int eventCode, QByteArray data);
    void onInputTypingResult(const QJsonObject& result);
    void sendAiResult(std::string txt);
    void onMouseVoiceModeChanged(int voiceMode);
    void onSingleVoice();

    // Link events and status.
    void onTransportConnected(int type);
    void onTransportDisconnected(int type);
    void onTransportKeepConnected(int type);
    void onTransportKeepDisconnect(int type);
    void onDeviceStatusChanged(QString json);
    void afterConnected();
    // The login session came to the screen or left it (after the device layer followed).
    void onSessionActiveChanged(bool active);

    // Cloud configuration.
    void onMouseConfigResponsed(QString webUrl, QJsonObject data);

    // Recording sessions and catch-up.
    void onRecordResult(const QJsonObject& obj);
    void onRecordSaved(QString pcmPath);
    void onSummaryResultResponsed(QString id, QString data);
    void scanAndProcessBackfill();
    void processNextBackfill();
    void onBackfillTimeout();
    void retranscribePcmFile(QString pcmPath);
    // A page asks for a record's transcript: it waits its turn in the catch-up queue.
    void queueRetranscription(QString pcmPath);
    // Writes the fresh record and uploads it; whether the cloud gave it its record.
    bool uploadRetranscribed(QString sessionDir, QString baseName, QString mp3Path,
                             QString replyPath, int pcmSize, QString content,
                             QJsonArray contentJson);

    // Updates, restart, interface language.
    void onUpdateInfoChecked(bool checkSuccess, bool needUpdate, bool mandatory, QString version,
                             QString changelog);
    void CheckUpdateActionTriggeredEvent(bool checked = false);
    void OnUpdateSoftwareFromMainWidget(QString);
    void launchUpdater();
    void restartApp();
    void onCacheCleared();
    void switchUiLanguage(QString lang);

    // Tray, overlays, device setting writes.
    void OpenAIMainActionTriggeredEvent(bool checked = false);
    void IconActivated(QSystemTrayIcon::ActivationReason reason);
    void onLaserDbClick();
    void ensureEscHotkey(bool on);
    void turnOffOverlays();
    void onSendWriteDpiRequest(int dpi);
    void onSendWriteData2Mouse(int data1, int data2, int data3);

  private:
    struct LinkRecord {
        int lostCount = 0;
        int disconnectWeight = 0;
        int pushWeight = 0;
    };

    void setUpDeviceStack();
    void setUpReachability();
    void setUpWebWindow();
    void setUpCloud();
    void CreateRealtimeASR();
    void setUpWebSettings();
    void setUpVoiceRecordManager();
    void readOverlaySettings();
    void setUpRecordingRoad();
    void setUpRecords();
    void setUpUpdates();
    void setUpTray();
    void setUpDeviceWrites();
    void setUpLanguage();
    void onRecordSessionStart();
    void onRecordSessionAudio(const QByteArray& data);
    void onRecordSessionEnd();
    void onTranscriptionDone(const QString& pcmPath, const KorvanaTransResult& r);
    void onTranscriptionFailed(const QString& pcmPath, int code, const QString& msg);
    // Keeps the transcript of a record the cloud holds already, without a second cloud record.
    void storeTranscript(const QString& pcmPath, const KorvanaTransResult& r);
    void releaseSummaryItem(const QString& id);
    // The speech account has come: transcriptions can run.
    bool speechAccountReady() const;
    // A recording task's upload did not give its record a cloud id.
    void onRecordUploadFailed(const QString& pcmPath);
    // Whether an upload of the record in folder is unanswered, the recording task's or the
    // catch-up's own: the record is not queued or uploaded again meanwhile.
    bool isUploadInFlight(const QString& folder) const;
    // A transcription or an upload failed in a way a later try may mend (no token, the
    // network, the cloud): the record goes first in line again and the next transcription or
    // upload waits a while.
    void retryAfterWait(const BackfillItem& item);
    void waitBeforeNextTry();
    // What a transcription or upload waited for may be there now (account, token, network,
    // mouse): go on.
    void resumeBackfill();
    // The mouse of device type 5 is (back) there.
    void catchUpAfterRelink();
    void onNetworkBack();
    void scanOnNetworkReturn();
    // The page that asked for this record's detail gets what is stored.
    void answerWaitingPage(const QString& pcmPath);
    void startBackfillWatchdog(int ms);
    void stopBackfillWatchdog();
    void writeCommandFrame(uchar command, uchar value);
    void retranslateTray();
    // Starts the program again once this process has ended; removeFirst (may be empty) is
    // deleted in between.
    void startAgainAfterExit(const QString& removeFirst);
    bool isDeviceType5();

    void routeVoiceData(int eventCode, const QByteArray& data);
    void handOverAiText(quint64 session);
    // The mouse went away in the middle of a voice session: end it as a key-up would.
    void endVoiceSessionOnLinkLoss();
    // The session left the screen: a voice input that runs, or whose result is still to come,
    // ends without typing or handing over anything.
    void cancelVoiceInput();

    void requestDeviceSn();
    void writeStatusQuery();
    void onDeviceSnChanged(const QString& sn);
    void handleNoDevice();
    void pushDeviceStatus(bool connected, const QString& status);
    LinkRecord& linkRecord(int type);

    void switchOverlaysOff();
    void hideBadge();
    void later(int ms, std::function<void()> step);

    std::unique_ptr<HubFactory> factory_;
    // Child of the hub; the device stack follows it.
    SessionActivity* session_activity_ = nullptr;
    MainMenuWidget* mode_window_ = nullptr;
    // main deletes the process-wide web window before the hub.
    QPointer<AIMain> web_;
    int last_network_state_ = 0;
    ConnectThread* connect_thread_ = nullptr;
    DeviceManager* device_manager_ = nullptr;
    QIcon normal_icon_;
    QIcon dark_icon_;
    QByteArray work_mode_audio_;
    int work_mode_ = 1;
    RealtimeAsrI* typing_asr_ = nullptr;
    RealtimeAsrI* recording_asr_ = nullptr;
    bool recording_active_ = false;
    quint64 recording_session_ = 0;
    quint64 voice_session_ = 0;
    // A typing-recogniser session runs between key-down and key-up.
    bool voice_key_held_ = false;
    QString serial_number_;
    UpdateCheckThread* update_checker_ = nullptr;
    MouseNetworkRequest* cloud_ = nullptr;
    VoiceRecordManager* voice_record_manager_ = nullptr;
    QTimer* sn_timer_ = nullptr;
    LinkRecord usb_link_;
    LinkRecord ble_link_;
    // Built first and destroyed after the recognisers it made (see the destructor).
    std::unique_ptr<KorvanaAsrManager> asr_manager_;
    int last_device_type_ = -1;
    int last_device_mode_ = -1;
    int overlay_mode_ = 0;
    bool spotlight_enabled_ = false;
    SpotlightOverlayManager* spotlight_ = nullptr;
    int spotlight_radius_ = 100;
    bool digit_enabled_ = false;
    DigitalOverlayManager* digit_ = nullptr;
    int digit_size_ = 12;
    QColor digit_color_ = Qt::red;
    bool ai_mode_ = false;
    QString ai_voice_text_;
    std::unique_ptr<SubtitleBar> subtitle_bar_;
    bool sn_known_to_cloud_ = false;
    bool exiting_ = false;

    QHash<QString, QString> summary_requests_;
    QList<BackfillItem> backfill_queue_;
    BackfillItem current_backfill_;
    bool backfill_busy_ = false;
    QDateTime last_network_scan_;
    // A network return inside the gap after the last network scan scans when the gap is over.
    bool network_scan_deferred_ = false;
    // Transcriptions and uploads in a row that failed for want of a token, the network or the
    // cloud, and the wait that follows the last of them (a step of an earlier wait does nothing).
    int retry_failures_ = 0;
    bool retry_waiting_ = false;
    quint64 retry_wait_generation_ = 0;
    // The folders of the records the catch-up is uploading now.
    QSet<QString> uploads_in_flight_;
    // Records transcribed in this run that the cloud has not taken yet: their next try uploads
    // the transcript on disk without transcribing again.
    QSet<QString> unsent_transcripts_;
    // The PCM paths of records whose detail a page asked for and has not been given yet.
    QSet<QString> detail_waiters_;
    // Records with a cloud id whose transcript came back empty in this run: not asked again.
    QSet<QString> empty_transcripts_;
    // The watchdog runs on the factory's clock; a step of an earlier arming does nothing.
    quint64 watchdog_generation_ = 0;
    bool watchdog_armed_ = false;

    QSystemTrayIcon* tray_icon_ = nullptr;
    QMenu* tray_menu_ = nullptr;
    QAction* show_action_ = nullptr;
    QAction* update_action_ = nullptr;
    QAction* restart_action_ = nullptr;
    QAction* exit_action_ = nullptr;
    QHotkey* esc_hotkey_ = nullptr;
    QTranslator* ui_translator_ = nullptr;
};

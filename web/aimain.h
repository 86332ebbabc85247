#pragma once

#include <memory>
#include <string>

#include <QColor>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include "kits/qcefview/qcefquery.h"

class AIMainFactory;
class BrowserTabBar;
class PageView;
class QCefSetting;
class QLabel;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QStackedWidget;
class RecordListManager;
struct AIMainForm;

// The program's visible main window: a frameless window with a browser-like title bar (logo,
// title tabs, settings, minimise, maximise or restore, close), the page of the selected tab, and
// thin strips along the edges to resize it. It owns the four page views (the main and the AI
// page, each online and local), the JavaScript bridge to them, the no-device page and the
// settings window. One instance for the process; closing it only hides it.
//
// The definition is split by concern: aimain.cpp the frame and the tabs, aimain_pages.cpp the
// views and the page modes, aimain_bridge.cpp the bridge dispatch and the events to the pages;
// the exchanges in aimain_device.cpp (serial number, status, AI text, translations),
// aimain_meetings.cpp (meetings, links, web searches), aimain_settings.cpp (device settings,
// record folder, language, autostart), aimain_records.cpp and aimain_downloads.cpp.
class AIMain : public QMainWindow {
    Q_OBJECT

  public:
    // The process-wide window, created with no parent on first use from the installed factory
    // (the default one when none was installed).
    static AIMain* instance();
    // The factory of the process-wide window; takes effect only before its first instance().
    static void setFactory(std::unique_ptr<AIMainFactory> factory);
    // Deletes the process-wide window (main, after the event loop); instance() makes a new one.
    static void destroyInstance();

    // A window of its own (tests); null factory: the default one.
    explicit AIMain(std::unique_ptr<AIMainFactory> factory = nullptr, QWidget* parent = nullptr);
    ~AIMain() override;

    // Brings the window back in its last maximised or normal state, activated and raised.
    void restoreAndActivate();
    // Selects the "AI Chat" tab when there is one.
    void showAiChatTab();
    // Sets the window title and the side windows' texts again.
    void retranslateUi();

    // Page modes and addresses.
    void applyPageMode();
    void clearLocalFallback();
    void setMainWebUrl(const QString& url);
    void setAiWebUrl(const QString& url);
    // The title tabs for the linked mouse: a main tab, an "AI Chat" tab for device types above
    // 4, or a single "No device" tab.
    void resetTabItem(bool connected, int deviceType);
    // Closes the tabs from index 2 on and selects tab 0.
    void removeExtraTabs();

    // Events to the pages. broadcastMainEvent sends one text to both main views; true when a
    // view accepted it.
    bool broadcastMainEvent(const QString& name, const QString& text);
    // Serialises the push message (indented) and sends it as "mousecef" to the main views.
    bool sendPushMessage(const QJsonObject& message);
    // {"type": "push", "action": action, <the action's payload member>: payload}; the member
    // is "payload", "data" or "record" by action, and none for "updateRecord".
    static QJsonObject pushMessage(const QString& action, const QJsonValue& payload = QJsonValue());
    // The only push to the two AI views.
    bool pushAiVoiceText(const QString& text);
    void pushSnUpdated(const QString& sn);

    // Runs a "mousecef" action of a page at once.
    void invokeMousecefAction(const QString& action, const QJsonObject& payload);

    // Records for the pages: one page of the list, and the notice that a record changed.
    void PostRecordList(int offset, int limit);
    void postUpdateRecord();

    // Documents and image archives the pages hand over.
    void saveReplyToFile(QNetworkReply* reply, const QString& ext, const QString& filter);
    void saveSynthesisZip(const QString& stamp);
    // The files directly in folder whose absolute path contains text (every file for none).
    static QStringList findFiles(const QString& folder, const QString& text);
    // Cancels the pages' downloads and the browser's; the hub's exit calls it while the
    // browser profile is still there.
    void cancelDownloads();

    RecordListManager* recordListManager() const { return record_list_mgr_; }
    bool recordTip() const { return record_tip_; }
    void setRecordTip(bool on) { record_tip_ = on; }

    // State the tests and the hub read.
    QString mainWebUrl() const { return main_web_url_; }
    QString aiWebUrl() const { return ai_web_url_; }
    QString localBaseUrl() const { return local_base_url_; }
    bool forceLocal() const { return force_local_; }
    bool netOnline() const { return net_online_; }
    bool deviceConnected() const { return device_connected_; }
    BrowserTabBar* tabBar() const { return tab_bar_; }
    QStackedWidget* tabPages() const { return tab_pages_; }
    QStackedWidget* mainStack() const { return main_stack_; }
    QStackedWidget* aiStack() const { return ai_stack_; }
    QWidget* noDevicePage() const { return no_device_page_; }
    QWidget* settingsDialog() const { return settings_dialog_; }
    PageView* onlineMainView() const { return online_main_view_; }
    PageView* localMainView() const { return local_main_view_; }
    PageView* onlineAiView() const { return online_ai_view_; }
    PageView* localAiView() const { return local_ai_view_; }

    // The index of the tab whose data holds page, or -1.
    static int tabIndexOfPage(const BrowserTabBar* tabBar, const QWidget* page);

  public slots:
    void MaxWindow_();
    void NormalWindow_();
    // The hub's internet state.
    void slot_networkstate(bool bConnection);

    // Page views.
    void onCefViewLoadEnd(int browserId, const QString& frameId, bool isMainFrame,
                          int httpStatusCode);
    void onCefViewLoadError(int browserId, const QString& frameId, bool isMainFrame, int errorCode,
                            const QString& errorMsg, const QString& failedUrl);
    void onCefAddressChanged(const QString& frameId, const QString& url);
    void onAICefAddressChanged(const QString& frameId, const QString& url);
    void onCefOpenUrlInBlank(const QString& url);
    void onCefLoadingStateChanged(int browserId, bool isLoading, bool canGoBack, bool canGoForward);
    void onCefInvokeMethod(int browserId, const QString& frameId, const QString& method,
                           const QVariantList& arguments);
    void onCefQueryRequest(int browserId, const QString& frameId, const QCefQuery& query);

    // Methods of the bridge's table, run queued on the GUI thread. The ones that belong to the
    // exchanges of device status, meetings, settings, records and downloads are overridable.
    void openNewWindow(const QString& json);
    virtual void OnReceiveSNRequest(int value);
    virtual void sendDownloadBase64(const QString& strName, const QString& strSuffix,
                                    const QString& strBase64);
    virtual void sendDownloadData(const QString& type, const QString& content);
    virtual void SendMeetingOperateRequest(const QJsonValue& json);
    virtual void SendNavWebUrl(int type, const QString& url);
    virtual void sendsettings(const QJsonValue& value);
    virtual void sendTranslateResult(const QString& res);

    // The "mousecef" actions' handlers.
    virtual void getSettingToUI();
    virtual void RequestChangeRecordSavePath();
    virtual void RequestRecordList(const QJsonObject& payload);
    virtual void RequestRecordDetail(const QJsonObject& payload);
    virtual void UpdateRecordDetail(const QJsonObject& payload);

    // Called by the hub and the settings window.
    virtual void OnReceiveUpdateInfoSlot(const QString& content);
    virtual void OnReceiveAIResultSlot(const std::string& text);
    virtual void onRecordSaved(const QString& pcm_file_path);
    virtual void postRecordDetail(const QString& replyPath);
    virtual void setLocalLanguage(const QString& lang);

    // Opens a link (type 1) or a web search for a text (any other type) in the default browser.
    void onCefOpenNativeWeb(int type, const QString& url);
    void onDownloadImgCopyFinished(QNetworkReply* reply);
    void onDownloadImgFinished(QNetworkReply* reply);
    void onDownloadFinished(QNetworkReply* reply);

  signals:
    void SendWriteLeftSwipe(int);
    void SendWriteRightSwipe(int);
    void SendWriteZoomEnable(bool);
    void SendWriteInertiaScroll(bool);
    void SendWriteSkyChecked(bool, bool);
    void SendWriteSkySpotlight(int);
    void SendWriteSkyDigitSize(int);
    void SendWriteSkyDigitColor(QColor);
    void SendWriteEdgeTouch(bool);
    void SendWriteDPIRequest(int);
    void SendWriteRecordSavePath(QString);
    void signalRecordTip(bool b);
    void mouseVoiceModeChanged(int);
    void signalSendAudioToText(QString);
    void UpdateSoftwareSignal(QString);
    void cacheCleared();
    void SendWriteData2MouseSignal(int, int, int);
    void uiLanguageChanged(QString loc);
    void webConnected();
    void webDisconnected();
    void requestReloadConfig();
    void reputDeviceStatus();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // Frame and tabs (aimain.cpp).
    void setupUi();
    void setupSideWindows();
    void setupTitleBar();
    void onTabTitleChanged(PageView* view, const QString& title);
    void bringUp();
    bool resizeFromEdge(QWidget* strip, const QPoint& globalPos);
    // Views and page modes (aimain_pages.cpp).
    void setupPages();
    PageView* createPageView(const QString& url, const QCefSetting* setting, QWidget* parent);
    void sendBackToPage(bool aiPage);
    // Events (aimain_bridge.cpp).
    bool broadcastToViews(PageView* first, PageView* second, const QString& name,
                          const QString& text);
    // Settings the pages write (aimain_settings.cpp).
    void setDevDpi(const QJsonObject& object);
    void setLightMode(const QJsonObject& object);
    // Downloads (aimain_downloads.cpp).
    void setupDownloads();
    void requestSynthesisPart(const QString& url, int index);

    std::unique_ptr<AIMainFactory> factory_;
    std::unique_ptr<AIMainForm> ui_;
    PageView* online_main_view_ = nullptr;
    PageView* local_main_view_ = nullptr;
    PageView* online_ai_view_ = nullptr;
    PageView* local_ai_view_ = nullptr;
    QStackedWidget* main_stack_ = nullptr;
    QStackedWidget* ai_stack_ = nullptr;
    QString main_web_url_;
    QString ai_web_url_;
    QString local_base_url_;
    bool force_local_ = false;
    QPointer<QWidget> no_device_page_;
    BrowserTabBar* tab_bar_ = nullptr;
    QStackedWidget* tab_pages_ = nullptr;
    bool device_connected_ = true;
    bool net_online_ = true;
    bool dragging_ = false;
    QPoint drag_offset_;
    QPoint resize_anchor_;
    QWidget* settings_dialog_ = nullptr;
    RecordListManager* record_list_mgr_ = nullptr;
    bool record_tip_ = false;
    bool local_base_missing_logged_ = false;
    QString last_translate_id_;  // id of the last translation typed
    QNetworkAccessManager* copy_image_manager_ = nullptr;
    QNetworkAccessManager* synthesis_manager_ = nullptr;
    QNetworkAccessManager* download_manager_ = nullptr;
    // The last "imgSynthesis" request: its time stamp, its number of parts, the images stored.
    QString synthesis_stamp_;
    int synthesis_total_ = 0;
    int synthesis_saved_ = 0;
};

// Starting the program with the user's session (the XDG autostart entry): whether the entry
// starts exactly appPath, and writing or removing it.
bool isAutoStartEnabled(const QString& appPath);
void setAutoStartEnabled(const QString& appPath, bool on);

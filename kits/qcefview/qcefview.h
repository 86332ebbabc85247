#pragma once

#include <memory>

#include <QHash>
#include <QRect>
#include <QSharedPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QWidget>

#include "kits/qcefview/qcefdownloaditem.h"
#include "kits/qcefview/qcefevent.h"
#include "kits/qcefview/qcefquery.h"
#include "kits/qcefview/qcefsetting.h"

class QCefBridge;
class QCefPage;
class QWebChannel;
class QWebEngineDownloadItem;
class QWebEngineView;

// A browser view: one page in a Chromium view, with the bridge object in its main frame.
//
// The bridge is decided per document of the main frame, when the document is made: it may use
// the bridge when the address it was made at is allowed by QCefBridgeOrigins (an allowed origin,
// under no refused prefix). What its address says later (history.pushState) changes nothing.
// A document that a script made in place of the one before (a "javascript:" address) after a
// page under a refused prefix was in the view is refused too: it is that page's work. Calls
// from refused documents are refused with one log line per document, and events are not sent
// to them. Sub-frames never get the bridge scripts.
//
// Downloads are refused, with a log line, when the document that started them may not use the
// bridge: only the program's own pages download.
class QCefView : public QWidget {
    Q_OBJECT
  public:
    // How the page wants a new browser shown.
    enum class OpenDisposition { Unknown, NewForegroundTab, NewBackgroundTab, NewPopup, NewWindow };
    Q_ENUM(OpenDisposition)

    // The frame id that signals carry: only the main frame is reported.
    static QString mainFrameId();

    QCefView(const QString& url, const QCefSetting* setting, QWidget* parent = nullptr);
    ~QCefView() override;

    int browserId() const { return browser_id_; }

    void navigateToUrl(const QString& url);
    void browserStopLoad();
    // Calls the page's listeners of the event's name with its arguments. An event sent while the
    // page's bridge is still connecting (the page is loading) waits for it and goes out then, in
    // order. False when the page may not receive events, or too many already wait.
    bool broadcastEvent(const QCefEvent& event);

    void setAllowDrag(bool allow);
    bool allowDrag() const { return allow_drag_; }

  signals:
    void invokeMethod(int browserId, const QString& frameId, const QString& method,
                      const QVariantList& arguments);
    void cefQueryRequest(int browserId, const QString& frameId, const QCefQuery& query);
    // The engine gives no HTTP status: a page that loaded reports 200.
    void loadEnd(int browserId, const QString& frameId, bool isMainFrame, int httpStatusCode);
    void loadError(int browserId, const QString& frameId, bool isMainFrame, int errorCode,
                   const QString& errorMsg, const QString& failedUrl);
    void loadingStateChanged(int browserId, bool isLoading, bool canGoBack, bool canGoForward);
    void addressChanged(const QString& frameId, const QString& url);
    void titleChanged(const QString& title);

  protected:
    // A page asked for a popup (window.open, a link with a target). Returning true means the
    // override dealt with it; by default the request goes on to onNewBrowser.
    virtual bool onNewPopup(const QString& sourceFrameId, const QString& url, const QString& name,
                            OpenDisposition disposition, QRect& rect, QCefSetting& settings,
                            bool& disableJavascriptAccess);
    // A page asked to open url in a new browser. Return a view to load it in, or none (the
    // default): no window is ever opened by the kit itself.
    virtual QCefView* onNewBrowser(const QString& sourceFrameId, const QString& url,
                                   const QString& name, OpenDisposition disposition, QRect& rect,
                                   QCefSetting& settings);
    // A new download: call item->start or item->cancel here. Not starting it drops it.
    virtual void onNewDownloadItem(const QSharedPointer<QCefDownloadItem>& item,
                                   const QString& suggestedName);
    // Progress, completion or cancellation of a started download.
    virtual void onUpdateDownloadItem(const QSharedPointer<QCefDownloadItem>& item);

  private:
    struct Document {
        QString id;
        QString origin;      // for the log
        QString refusedWhy;  // empty when the document may use the bridge
        bool refusalLogged = false;
    };

    bool documentMayUseBridge() const;
    bool openDocument(const QString& documentId, const QString& address, bool fetched);
    bool callAllowed(const QString& documentId);
    bool downloadAllowed() const;
    void handleNewWindow(const QUrl& url, int windowType);
    void handleDownload(QWebEngineDownloadItem* item);
    void handleLoadFinished(bool ok);
    void emitLoadingState(bool loading);
    void bridgeAttached();

    int browser_id_;
    bool allow_drag_ = true;
    bool stop_requested_ = false;
    bool download_started_ = false;
    QWebEngineView* view_ = nullptr;
    QCefPage* page_ = nullptr;
    QWebChannel* channel_ = nullptr;
    std::unique_ptr<QCefBridge> bridge_;
    QHash<quint32, QSharedPointer<QCefDownloadItem>> downloads_;
    QList<Document> documents_;       // the latest documents of the main frame, newest last
    bool current_refused_ = false;    // the newest document may not use the bridge
    bool refused_page_seen_ = false;  // a page under a refused prefix was or may have been shown
    QUrl navigating_to_;              // the address of the latest navigateToUrl
    bool bridge_attached_ = false;    // the current document's channel is connected
    bool opened_since_load_start_ = false;  // a document of the newest load has opened
    bool attached_before_load_ = false;
    QList<QCefEvent> pending_events_;
};

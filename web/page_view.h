#pragma once

#include <QString>
#include <QVariantList>
#include <QWidget>

#include "kits/qcefview/qcefevent.h"
#include "kits/qcefview/qcefquery.h"

// One page view as the web window drives it: what it calls on a browser view and the signals it
// listens to. The browser view (CefViewWidget) is the real one; tests put recording stand-ins in
// its place, so the window's page logic runs without a browser.
class PageView : public QWidget {
    Q_OBJECT
  public:
    explicit PageView(QWidget* parent = nullptr);
    ~PageView() override;

    virtual void navigateToUrl(const QString& url) = 0;
    virtual void browserStopLoad() = 0;
    // False when the event was not delivered and will not be.
    virtual bool broadcastEvent(const QCefEvent& event) = 0;

  signals:
    void invokeMethod(int browserId, const QString& frameId, const QString& method,
                      const QVariantList& arguments);
    void cefQueryRequest(int browserId, const QString& frameId, const QCefQuery& query);
    void loadEnd(int browserId, const QString& frameId, bool isMainFrame, int httpStatusCode);
    void loadError(int browserId, const QString& frameId, bool isMainFrame, int errorCode,
                   const QString& errorMsg, const QString& failedUrl);
    void loadingStateChanged(int browserId, bool isLoading, bool canGoBack, bool canGoForward);
    void addressChanged(const QString& frameId, const QString& url);
    void titleChanged(const QString& title);
    // The page asked to open url in a new browser.
    void openUrlInBlank(const QString& url);
};

#pragma once

#include <QUrl>
#include <QWebEnginePage>

// The page behind a QCefView: it remembers the address of the main frame's latest navigation
// (the engine reports failed loads without it) and whether any frame was ever sent under a
// refused address, and turns the page's requests for new windows into newWindowRequested with
// their address, without opening any window. Only documents that may use the bridge get a new
// window at all, and only a few may wait for their address at once: every waiting window is a
// whole page, and a page calling window.open in a loop would otherwise pile them up.
class QCefPage : public QWebEnginePage {
    Q_OBJECT
  public:
    QCefPage(QWebEngineProfile* profile, QObject* parent);

    QUrl lastNavigationUrl() const { return last_navigation_url_; }
    bool refusedNavigationSeen() const { return refused_navigation_seen_; }
    // The view's decision for the newest document of the main frame.
    void setDocumentRefused(bool refused) { document_refused_ = refused; }

  signals:
    void newWindowRequested(const QUrl& url, QWebEnginePage::WebWindowType type);

  protected:
    QWebEnginePage* createWindow(WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

  private:
    QUrl last_navigation_url_;
    bool refused_navigation_seen_ = false;
    bool document_refused_ = false;
    int pending_windows_ = 0;
};

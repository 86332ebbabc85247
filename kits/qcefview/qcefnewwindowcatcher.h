#pragma once

#include <QUrl>
#include <QWebEnginePage>

// Stands in for the window a page asks for (a link with target "_blank", window.open). The
// engine does not say which address the new window is for; it only navigates the page it gets
// back. This page takes that first navigation, reports its address, refuses it and deletes
// itself, so no window ever opens.
class QCefNewWindowCatcher : public QWebEnginePage {
    Q_OBJECT
  public:
    QCefNewWindowCatcher(QWebEngineProfile* profile, QWebEnginePage::WebWindowType type,
                         QObject* parent);

  signals:
    void urlRequested(const QUrl& url, QWebEnginePage::WebWindowType type);

  protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;

  private:
    QWebEnginePage::WebWindowType type_;
    bool caught_ = false;
};

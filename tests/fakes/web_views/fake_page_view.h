#pragma once

#include <QList>
#include <QStringList>

#include "web/page_view.h"

// A page view without a browser: it records the addresses it is sent to and the events it is
// given. Tests play the browser's side by emitting its signals.
class FakePageView : public PageView {
    Q_OBJECT
  public:
    FakePageView(const QString& url, QWidget* parent);

    void navigateToUrl(const QString& url) override;
    void browserStopLoad() override;
    bool broadcastEvent(const QCefEvent& event) override;

    QString initialUrl() const { return initial_url_; }
    // Every address given by navigateToUrl, in order (not the initial one).
    QStringList navigations() const { return navigations_; }
    QList<QCefEvent> events() const { return events_; }
    // The first argument of each event of that name, as text.
    QStringList eventTexts(const QString& name) const;
    void clearRecords();
    int stopCount() const { return stops_; }
    // What broadcastEvent answers (the page's bridge is up).
    void setAcceptsEvents(bool accepts) { accepts_events_ = accepts; }

  private:
    QString initial_url_;
    QStringList navigations_;
    QList<QCefEvent> events_;
    int stops_ = 0;
    bool accepts_events_ = true;
};

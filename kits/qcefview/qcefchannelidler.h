#pragma once

#include <QObject>
#include <QPointer>

class QWebChannel;

// Keeps a page's web channel from waking the program while it has nothing to send.
//
// QtWebChannel 5.15 sends property changes in batches: once the page's channel client reports
// itself idle, the channel's publisher starts a 50 ms timer that sends the changes gathered so
// far, and it keeps that timer running while there are none: twenty wake-ups a second for each
// page at rest. Events (signals) and answers to calls never wait for it; they go out as they
// come. At each tick this sends what is pending, as the tick would have, and stops the timer;
// the next property change starts it again by itself, so changes still go out in the same
// batches, a tick after the first of them.
class QCefChannelIdler : public QObject {
    Q_OBJECT
  public:
    // Becomes a child of the channel.
    explicit QCefChannelIdler(QWebChannel* channel);

    // Whether the channel's publisher was found: it is QtWebChannel's own, not part of its API.
    bool isWatching() const { return !publisher_.isNull(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWebChannel* channel_;
    QPointer<QObject> publisher_;
};

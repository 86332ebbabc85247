#include "kits/qcefview/qcefchannelidler.h"

#include <QDebug>
#include <QEvent>
#include <QSignalBlocker>
#include <QWebChannel>

QCefChannelIdler::QCefChannelIdler(QWebChannel* channel) : QObject(channel), channel_(channel) {
    // The publisher is the channel's child that holds the registered objects and the timer.
    for (QObject* child : channel->children()) {
        if (qstrcmp(child->metaObject()->className(), "QMetaObjectPublisher") == 0) {
            publisher_ = child;
            break;
        }
    }
    if (publisher_) {
        publisher_->installEventFilter(this);
    } else {
        qWarning() << "QCefView: the web channel's publisher was not found; an idle page's "
                      "channel keeps its property timer running";
    }
}

bool QCefChannelIdler::eventFilter(QObject* watched, QEvent* event) {
    // The publisher has no timer but the property one. Updates held back on purpose stay so.
    if (watched != publisher_ || event->type() != QEvent::Timer || channel_->blockUpdates()) {
        return QObject::eventFilter(watched, event);
    }
    // Blocking stops the timer; unblocking sends what is pending, as the tick would have, and
    // does not start it again. Listeners of the channel's blockUpdatesChanged see nothing of it.
    const QSignalBlocker quiet(channel_);
    channel_->setBlockUpdates(true);
    channel_->setBlockUpdates(false);
    return true;
}

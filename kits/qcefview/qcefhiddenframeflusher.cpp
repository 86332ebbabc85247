#include "kits/qcefview/qcefhiddenframeflusher.h"

#include <QEvent>
#include <QQuickWidget>
#include <QWebEngineView>

namespace {

// A hidden page sends only the frames it had under way when it was hidden, one or two; a widget
// that asks for more than this until it is shown again is left alone rather than rendered on
// and on.
constexpr int kMaxFlushesWhileHidden = 8;

}  // namespace

QCefHiddenFrameFlusher::QCefHiddenFrameFlusher(QWebEngineView* view) : QObject(view), view_(view) {
    view->installEventFilter(this);
    for (QObject* child : view->children()) {
        watch(child);
    }
}

void QCefHiddenFrameFlusher::watch(QObject* child) {
    // The widget is known by its type once it is polished, which comes before it is first shown.
    auto* widget = qobject_cast<QQuickWidget*>(child);
    if (!widget || states_.contains(widget)) {
        return;
    }
    states_.insert(widget, State{widget->isVisible(), false, 0});
    widget->installEventFilter(this);
    connect(widget, &QObject::destroyed, this, [this](QObject* gone) { states_.remove(gone); });
}

bool QCefHiddenFrameFlusher::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_) {
        if (event->type() == QEvent::ChildPolished) {
            watch(static_cast<QChildEvent*>(event)->child());
        }
        return QObject::eventFilter(watched, event);
    }
    const auto it = states_.find(watched);
    if (it == states_.end()) {
        return QObject::eventFilter(watched, event);
    }
    auto* widget = static_cast<QQuickWidget*>(watched);
    switch (event->type()) {
        case QEvent::Show:
            it->shown = true;
            it->flushes = 0;
            break;
        case QEvent::Timer:
            // The widget's own update timer: a frame came, and hidden, it will not render it.
            if (it->shown && !it->pending && it->flushes < kMaxFlushesWhileHidden &&
                !widget->isVisible()) {
                it->pending = true;
                QMetaObject::invokeMethod(
                    this, [this, target = QPointer<QQuickWidget>(widget)] { flush(target); },
                    Qt::QueuedConnection);
            }
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}

void QCefHiddenFrameFlusher::flush(QQuickWidget* widget) {
    if (!widget) {
        return;
    }
    const auto it = states_.find(widget);
    if (it == states_.end()) {
        return;
    }
    it->pending = false;
    if (widget->isVisible()) {
        return;  // shown again meanwhile: it renders by itself
    }
    ++it->flushes;
    widget->grabFramebuffer();
}

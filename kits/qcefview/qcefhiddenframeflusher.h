#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>

class QQuickWidget;
class QWebEngineView;

// Keeps a hidden browser view from holding the engine's compositor at 60 frames a second.
//
// QtWebEngine 5.15 hands a view's frames to a Qt Quick widget that it puts inside the view (one
// per renderer: a navigation to another site can bring a new one). That widget renders nothing
// while it is hidden. A frame that reaches it just as the view is hidden (the last frame of an
// animation, the error page that replaces a failed load) is then never rendered, the engine is
// never told that it was shown, and its compositor keeps its frame clock running, sixty wake-ups
// a second, for as long as the view stays hidden: a page in a tab in the background, or a view
// that a stack of pages switched away from, which may be all day. Each frame that arrives while
// the widget is hidden is rendered once offscreen here, which hands it back to the engine; a
// hidden page sends no more frames after the few it had under way, and the clock stops.
class QCefHiddenFrameFlusher : public QObject {
    Q_OBJECT
  public:
    // Becomes a child of the view and watches the widgets the engine puts in it.
    explicit QCefHiddenFrameFlusher(QWebEngineView* view);

    // The engine's widgets watched now: QtWebEngine's own, not part of its API.
    int watchedCount() const { return int(states_.size()); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct State {
        bool shown = false;    // has been on screen: it may have frames under way
        bool pending = false;  // a render is queued
        int flushes = 0;       // frames rendered since it was hidden
    };

    void watch(QObject* child);
    void flush(QQuickWidget* widget);

    QWebEngineView* view_;
    QHash<QObject*, State> states_;
};

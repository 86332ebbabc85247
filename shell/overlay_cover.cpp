#include "shell/overlay_cover.h"

#include <QCursor>
#include <QPainter>

OverlayCover::OverlayCover(QScreen* screen, int trackingIntervalMs, int radius)
    : QWidget(nullptr), screen_(screen), radius_(radius) {
    // A window manager that frames its windows would put its own frame, which takes clicks,
    // around the cover: the cover is left to itself, above the managed windows.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint);
    setAttribute(Qt::WA_TranslucentBackground);
    // Showing a cover must not take the focus from the window the user works in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    cursorPos_ = readCursor();
    if (screen_) {
        setGeometry(screen_->geometry());
    }
    trackingTimer_.setInterval(trackingIntervalMs);
    connect(&trackingTimer_, &QTimer::timeout, this, &OverlayCover::trackMouse);
}

OverlayCover::~OverlayCover() = default;

QPoint OverlayCover::readCursor() const {
    return screen_ ? QCursor::pos(screen_) : QCursor::pos();
}

bool OverlayCover::cursorOnScreen() const {
    return screen_ && screen_->geometry().contains(readCursor());
}

void OverlayCover::setRadius(int radius) {
    radius_ = radius;
    updateShape();
    update();
}

void OverlayCover::updateShape() {
    // Translucency needs a compositing manager; without one the cover's see-through pixels
    // would show black over the whole screen. Shaping the window to what the effect paints
    // keeps the rest of the screen visible in either case. Off the cursor's screen the shape
    // lies outside the window, which makes it wholly invisible.
    if (!isVisible()) {
        return;
    }
    if (!cursorOnScreen()) {
        setMask(QRegion(-1, -1, 1, 1));
        return;
    }
    setMask(effectShape(cursorPos_ - geometry().topLeft()));
}

void OverlayCover::trackMouse() {
    if (isVisible() && screen_ && geometry() != screen_->geometry()) {
        setGeometry(screen_->geometry());
    }
    const QPoint pos = readCursor();
    if (pos == cursorPos_) {
        return;
    }
    cursorPos_ = pos;
    ++repaintRequests_;
    updateShape();
    update();
}

void OverlayCover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    cursorPos_ = readCursor();
    updateShape();
    trackingTimer_.start();
}

void OverlayCover::hideEvent(QHideEvent* event) {
    trackingTimer_.stop();
    QWidget::hideEvent(event);
}

void OverlayCover::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    updateShape();
}

void OverlayCover::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateShape();
}

void OverlayCover::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event)
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!cursorOnScreen()) {
        // Only the screen that holds the cursor shows the effect.
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(rect(), Qt::transparent);
        return;
    }
    paintEffect(painter, QPointF(cursorPos_ - geometry().topLeft()));
}

/*
 * Draws a filled disc centred on the given point and reports the region that disc covers.
 */
#include "shell/digital_cover.h"

#include <QPainter>
#include <algorithm>

DigitalCover::DigitalCover(QScreen* screen, int radius, const QColor& color)
    : OverlayCover(screen, kTrackingIntervalMs, radius), color_(color) {}

DigitalCover::~DigitalCover() = default;

void DigitalCover::setColor(const QColor& color) {
    color_ = color;
    update();
}

void DigitalCover::paintEffect(QPainter& painter, const QPointF& centre) {
    const qreal r = radius();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(centre, r, r);
}

// The extra pixel counts the centre itself: radius 15 gives a 31x31 box reaching 15 pixels to each
// side. A negative radius is treated as 0.
QRegion DigitalCover::effectShape(const QPoint& centre) const {
    const int r = std::max(0, radius());
    return QRegion(QRect(centre - QPoint(r, r), QSize(2 * r + 1, 2 * r + 1)), QRegion::Ellipse);
}

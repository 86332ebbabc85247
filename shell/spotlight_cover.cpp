/*
 * Draws one screen's dimming with a clear circle at the cursor, and computes the matching region
 * without that circle. Both use the current radius, so paint and shape stay in step.
 */
#include "shell/spotlight_cover.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

SpotlightCover::SpotlightCover(QScreen* screen, int radius)
    : OverlayCover(screen, kTrackingIntervalMs, radius) {}

SpotlightCover::~SpotlightCover() = default;

void SpotlightCover::paintEffect(QPainter& painter, const QPointF& centre) {
    const qreal r = radius();
    QPainterPath dimmed;
    dimmed.addRect(QRectF(rect()));
    QPainterPath circle;
    circle.addEllipse(centre, r, r);
    painter.fillPath(dimmed.subtracted(circle), QColor(0, 0, 0, 200));

    QPen outline(QColor(255, 255, 255, 80));
    outline.setWidth(2);
    outline.setStyle(Qt::SolidLine);
    painter.setPen(outline);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, r, r);
}

QRegion SpotlightCover::effectShape(const QPoint& centre) const {
    // The hole stays one pixel inside the circle, so the outline is kept whole.
    const int hole = std::max(0, radius() - 1);
    // With a radius of 120 the hole is 119: a 239-pixel square centred on the cursor pixel bounds
    // the ellipse, ending where the two-pixel outline begins.
    return QRegion(rect()) -
           QRegion(QRect(centre - QPoint(hole, hole), QSize(2 * hole + 1, 2 * hole + 1)),
                   QRegion::Ellipse);
}

#include "shell/spotlight_cover.h"

#include <QPainter>
#include <QPainterPath>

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

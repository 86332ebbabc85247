#pragma once

#include "shell/overlay_cover.h"

// One screen of the spotlight: the screen dimmed except a clear, outlined circle at the cursor.
class SpotlightCover : public OverlayCover {
    Q_OBJECT

  public:
    static constexpr int kTrackingIntervalMs = 16;
    static constexpr int kDefaultRadius = 120;

    explicit SpotlightCover(QScreen* screen, int radius = kDefaultRadius);
    ~SpotlightCover() override;

  protected:
    void paintEffect(QPainter& painter, const QPointF& centre) override;
    QRegion effectShape(const QPoint& centre) const override;
};

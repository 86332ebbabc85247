#pragma once

#include <QColor>

#include "shell/overlay_cover.h"

// One screen of the dot: a coloured disc at the cursor, the rest of the screen untouched.
class DigitalCover : public OverlayCover {
    Q_OBJECT

  public:
    static constexpr int kTrackingIntervalMs = 1;
    static constexpr int kDefaultRadius = 15;

    explicit DigitalCover(QScreen* screen, int radius = kDefaultRadius,
                          const QColor& color = Qt::red);
    ~DigitalCover() override;

    QColor color() const { return color_; }
    void setColor(const QColor& color);

  protected:
    void paintEffect(QPainter& painter, const QPointF& centre) override;
    QRegion effectShape(const QPoint& centre) const override;

  private:
    QColor color_;
};

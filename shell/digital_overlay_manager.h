#pragma once

#include <QColor>

#include "shell/overlay_manager.h"

class DigitalCover;

// The dot: a coloured disc at the cursor, drawn on the screen that holds the cursor.
class DigitalOverlayManager : public OverlayManager {
    Q_OBJECT

  public:
    explicit DigitalOverlayManager(QObject* parent = nullptr);
    ~DigitalOverlayManager() override;

    // The disc's radius in pixels and its colour, for every cover and for covers of screens
    // added later.
    void setRadius(int radius);
    int radius() const { return radius_; }
    void setColor(const QColor& color);
    QColor color() const { return color_; }

    DigitalCover* cover(QScreen* screen) const;

  protected:
    std::unique_ptr<OverlayCover> createCover(QScreen* screen) override;

  private:
    int radius_;
    QColor color_;
};

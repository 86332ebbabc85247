#pragma once

#include "shell/overlay_manager.h"

class SpotlightCover;

// The spotlight: every screen dimmed except a clear circle around the cursor, drawn on the
// screen that holds the cursor.
class SpotlightOverlayManager : public OverlayManager {
    Q_OBJECT

  public:
    explicit SpotlightOverlayManager(QObject* parent = nullptr);
    ~SpotlightOverlayManager() override;

    // The clear circle's radius in pixels, for every cover and for covers of screens added later.
    void setRadius(int radius);
    int radius() const { return radius_; }

    SpotlightCover* cover(QScreen* screen) const;

  protected:
    std::unique_ptr<OverlayCover> createCover(QScreen* screen) override;

  private:
    int radius_;
};

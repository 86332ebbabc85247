/*
 * Holds the spotlight's radius, passes it to existing covers and builds later ones with it.
 */
#include "shell/spotlight_overlay_manager.h"

#include "shell/spotlight_cover.h"

SpotlightOverlayManager::SpotlightOverlayManager(QObject* parent)
    : OverlayManager(parent), radius_(SpotlightCover::kDefaultRadius) {
    // Called here because during the base constructor a virtual call would not reach this class's
    // createCover, and radius_ would be unset.
    attachScreens();
}

SpotlightOverlayManager::~SpotlightOverlayManager() = default;

std::unique_ptr<OverlayCover> SpotlightOverlayManager::createCover(QScreen* screen) {
    return std::make_unique<SpotlightCover>(screen, radius_);
}

void SpotlightOverlayManager::setRadius(int radius) {
    radius_ = radius;
    for (OverlayCover* c : covers()) {
        c->setRadius(radius);
    }
}

SpotlightCover* SpotlightOverlayManager::cover(QScreen* screen) const {
    return static_cast<SpotlightCover*>(coverFor(screen));
}

/*
 * Keeps one radius and one colour, passes changes on to the existing covers and gives both to each
 * cover it creates.
 */
#include "shell/digital_overlay_manager.h"

#include "shell/digital_cover.h"

DigitalOverlayManager::DigitalOverlayManager(QObject* parent)
    : OverlayManager(parent), radius_(DigitalCover::kDefaultRadius), color_(Qt::red) {
    // createCover reads radius_ and color_, and a virtual call from the base constructor would not
    // reach this class's version.
    attachScreens();
}

DigitalOverlayManager::~DigitalOverlayManager() = default;

std::unique_ptr<OverlayCover> DigitalOverlayManager::createCover(QScreen* screen) {
    return std::make_unique<DigitalCover>(screen, radius_, color_);
}

void DigitalOverlayManager::setRadius(int radius) {
    radius_ = radius;
    for (OverlayCover* c : covers()) {
        c->setRadius(radius);
    }
}

void DigitalOverlayManager::setColor(const QColor& color) {
    color_ = color;
    for (OverlayCover* c : covers()) {
        // The cast relies on createCover building nothing but DigitalCover objects.
        static_cast<DigitalCover*>(c)->setColor(color);
    }
}

DigitalCover* DigitalOverlayManager::cover(QScreen* screen) const {
    return static_cast<DigitalCover*>(coverFor(screen));
}

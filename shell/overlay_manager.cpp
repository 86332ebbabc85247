/*
 * Keeps one overlay cover for each attached screen in a map that owns the covers. The
 * application's screen signals add and remove entries, and geometry or primary-screen changes put
 * covers back in place. The active flag decides whether covers are shown, so a screen that arrives
 * while the effect is on gets a visible cover at once. Placement on screen goes through
 * showCoverOnScreen, which may be repeated on a cover already shown.
 */
#include "shell/overlay_manager.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include "shell/overlay_cover.h"

OverlayManager::OverlayManager(QObject* parent) : QObject(parent) {}

OverlayManager::~OverlayManager() = default;

void OverlayManager::attachScreens() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        addScreen(screen);
    }
    connect(qApp, &QGuiApplication::screenAdded, this, &OverlayManager::addScreen);
    connect(qApp, &QGuiApplication::screenRemoved, this, &OverlayManager::removeScreen);
    connect(qApp, &QGuiApplication::primaryScreenChanged, this,
            &OverlayManager::onPrimaryScreenChanged);
}

void OverlayManager::addScreen(QScreen* screen) {
    // The duplicate check also prevents a second geometry connection for the same screen.
    if (!screen || covers_.count(screen)) {
        return;
    }
    std::unique_ptr<OverlayCover> cover = createCover(screen);
    // Taken before the move; the cover stays at the same address when the map becomes its owner.
    OverlayCover* raw = cover.get();
    covers_.emplace(screen, std::move(cover));
    connect(screen, &QScreen::geometryChanged, this,
            [this, screen]() { onScreenGeometryChanged(screen); });
    if (active_) {
        showCoverOnScreen(raw, screen);
    }
}

void OverlayManager::removeScreen(QScreen* screen) {
    auto it = covers_.find(screen);
    if (it == covers_.end()) {
        return;
    }
    // Ends the connection whose lambda holds this screen pointer. Erasing the entry then destroys
    // the cover.
    disconnect(screen, &QScreen::geometryChanged, this, nullptr);
    covers_.erase(it);
}

void OverlayManager::setActive(bool active) {
    if (active == active_) {
        return;
    }
    active_ = active;
    for (auto& entry : covers_) {
        if (active_) {
            showCoverOnScreen(entry.second.get(), entry.first);
        } else {
            entry.second->hide();
        }
    }
}

void OverlayManager::showCoverOnScreen(OverlayCover* cover, QScreen* screen) {
    if (!cover || !screen) {
        return;
    }
    if (cover->windowState() & Qt::WindowFullScreen) {
        cover->setWindowState(cover->windowState() & ~Qt::WindowFullScreen);
    }
    cover->winId();  // makes sure there is a native window to place
    // The native window is moved to its screen before the geometry is set, so the two agree about
    // where the cover belongs.
    if (QWindow* window = cover->windowHandle(); window && window->screen() != screen) {
        window->setScreen(screen);
    }
    cover->setGeometry(screen->geometry());
    cover->showNormal();
    cover->raise();
    // Showing the window can change its geometry, so it is compared with the screen and set again
    // when it differs.
    if (cover->geometry() != screen->geometry()) {
        cover->setGeometry(screen->geometry());
    }
}

OverlayCover* OverlayManager::coverFor(QScreen* screen) const {
    auto it = covers_.find(screen);
    return it == covers_.end() ? nullptr : it->second.get();
}

QList<OverlayCover*> OverlayManager::covers() const {
    QList<OverlayCover*> list;
    for (const auto& entry : covers_) {
        list.append(entry.second.get());
    }
    return list;
}

void OverlayManager::onScreenGeometryChanged(QScreen* screen) {
    OverlayCover* cover = coverFor(screen);
    if (!cover) {
        return;
    }
    // A hidden cover is resized too, so it already fits when the effect is switched on.
    cover->setGeometry(screen->geometry());
    if (active_) {
        showCoverOnScreen(cover, screen);
    }
}

void OverlayManager::onPrimaryScreenChanged() {
    if (!active_) {
        return;
    }
    for (auto& entry : covers_) {
        showCoverOnScreen(entry.second.get(), entry.first);
    }
}

#pragma once

#include <QList>
#include <QObject>
#include <map>
#include <memory>

class OverlayCover;
class QScreen;

// What the spotlight and the dot managers share: one cover per screen, kept in step with the
// screens that come and go, all shown while the effect is active and hidden otherwise.
class OverlayManager : public QObject {
    Q_OBJECT

  public:
    ~OverlayManager() override;

    bool isActive() const { return active_; }
    void setActive(bool active);

    void addScreen(QScreen* screen);
    void removeScreen(QScreen* screen);
    // Puts a cover over its screen (leaving any full-screen state) and shows it on top.
    void showCoverOnScreen(OverlayCover* cover, QScreen* screen);

    OverlayCover* coverFor(QScreen* screen) const;
    QList<OverlayCover*> covers() const;
    int coverCount() const { return static_cast<int>(covers_.size()); }

  protected:
    explicit OverlayManager(QObject* parent);

    // Called once by the derived constructor, when createCover can be called.
    void attachScreens();
    virtual std::unique_ptr<OverlayCover> createCover(QScreen* screen) = 0;

  private:
    void onScreenGeometryChanged(QScreen* screen);
    void onPrimaryScreenChanged();

    std::map<QScreen*, std::unique_ptr<OverlayCover>> covers_;
    bool active_ = false;
};

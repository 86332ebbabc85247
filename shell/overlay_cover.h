#pragma once

#include <QPoint>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWidget>

class QPainter;

// What the spotlight and the dot covers share: a click-through, always-on-top window over one
// whole screen that follows the cursor by polling it (being transparent for input, it gets no
// mouse events) and draws its effect only while the cursor is on its screen.
class OverlayCover : public QWidget {
    Q_OBJECT

  public:
    ~OverlayCover() override;

    QScreen* coverScreen() const { return screen_; }
    int radius() const { return radius_; }
    void setRadius(int radius);
    QPoint cursorPosition() const { return cursorPos_; }
    // The cursor is polled only while the cover is shown: with nothing to draw there is no
    // reason to ask the display server for the pointer many times a second.
    bool isTracking() const { return trackingTimer_.isActive(); }
    int trackingInterval() const { return trackingTimer_.interval(); }
    // How often the cover asked for a repaint because the cursor moved.
    int repaintRequests() const { return repaintRequests_; }

  public slots:
    void trackMouse();

  protected:
    OverlayCover(QScreen* screen, int trackingIntervalMs, int radius);

    // Draws the effect around the cursor at centre (cover coordinates), antialiasing on.
    virtual void paintEffect(QPainter& painter, const QPointF& centre) = 0;
    // The part of the cover that the effect paints, around the cursor at centre.
    virtual QRegion effectShape(const QPoint& centre) const = 0;
    // Gives the window the effect's shape again (after the cursor, radius or geometry changed).
    void updateShape();

    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QPoint readCursor() const;
    bool cursorOnScreen() const;

    QPointer<QScreen> screen_;
    QTimer trackingTimer_;
    QPoint cursorPos_;
    int radius_ = 0;
    int repaintRequests_ = 0;
};

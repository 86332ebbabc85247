/*
 * Checks the spotlight and dot overlays on a real screen, from the manager down to the drawn
 * pixels. A manager keeps one cover per screen, passes its settings on to the covers and shows or
 * hides them together; a visible cover polls the cursor and asks for a repaint when it has moved.
 * The tests rely on init() placing the cursor at the centre of the primary screen, since the
 * covers read the real cursor. The pixel tests grab a cover's image and probe points on both sides
 * of the circle's edge.
 */
#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QtTest>

#include "shell/digital_cover.h"
#include "shell/digital_overlay_manager.h"
#include "shell/spotlight_cover.h"
#include "shell/spotlight_overlay_manager.h"

class TestOverlayManagers : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void startsInactiveWithOneHiddenCoverPerScreen();
    void activationShowsAndHidesAllCovers();
    void settersReachCoversWhileOff();
    void screensComeAndGo();
    void spotlightPixels();
    void dotPixels();
    void stillCursorCausesNoRepaints();

  private:
    QScreen* screen_ = nullptr;
    QPoint centre_;
};

void TestOverlayManagers::init() {
    screen_ = QGuiApplication::primaryScreen();
    QVERIFY(screen_);
    centre_ = screen_->geometry().center();
    QCursor::setPos(screen_, centre_);
    // Confirms that the cursor really moved. If it did not, this failure in init() makes QtTest
    // skip the test function, which would otherwise compare against a wrong position.
    QCOMPARE(QCursor::pos(screen_), centre_);
}

void TestOverlayManagers::startsInactiveWithOneHiddenCoverPerScreen() {
    // Owns both managers, which are deleted with it at the end of the function.
    QObject hub;
    auto* spotlight = new SpotlightOverlayManager(&hub);
    auto* dot = new DigitalOverlayManager(&hub);
    for (OverlayManager* manager :
         {static_cast<OverlayManager*>(spotlight), static_cast<OverlayManager*>(dot)}) {
        QVERIFY(!manager->isActive());
        QCOMPARE(manager->coverCount(), QGuiApplication::screens().size());
        OverlayCover* cover = manager->coverFor(screen_);
        QVERIFY(cover);
        QVERIFY(!cover->isVisible());
        QVERIFY(!cover->isTracking());  // no polling while nothing is shown
        QCOMPARE(cover->geometry(), screen_->geometry());
        QCOMPARE(cover->cursorPosition(), centre_);
    }
    QCOMPARE(spotlight->cover(screen_)->radius(), 120);
    QCOMPARE(spotlight->cover(screen_)->trackingInterval(), 16);
    QCOMPARE(dot->cover(screen_)->radius(), 15);
    QCOMPARE(dot->cover(screen_)->color(), QColor(Qt::red));
    QCOMPARE(dot->cover(screen_)->trackingInterval(), 1);
}

void TestOverlayManagers::activationShowsAndHidesAllCovers() {
    SpotlightOverlayManager manager;
    OverlayCover* cover = manager.coverFor(screen_);
    manager.setActive(true);
    manager.setActive(true);  // the same as once
    QVERIFY(manager.isActive());
    QVERIFY(cover->isVisible());
    QVERIFY(cover->isTracking());
    QCOMPARE(cover->geometry(), screen_->geometry());
    // The cover fills the screen through its geometry alone and must not enter the full-screen
    // window state.
    QVERIFY(!(cover->windowState() & Qt::WindowFullScreen));
    manager.setActive(false);
    QVERIFY(!cover->isVisible());
    QVERIFY(!cover->isTracking());
    manager.setActive(true);
    QVERIFY(cover->isVisible());
}

void TestOverlayManagers::settersReachCoversWhileOff() {
    SpotlightOverlayManager spotlight;
    DigitalOverlayManager dot;
    spotlight.setRadius(200);
    dot.setRadius(30);
    dot.setColor(QColor("#00ff00"));
    QVERIFY(!spotlight.isActive());
    QVERIFY(!spotlight.cover(screen_)->isVisible());
    QCOMPARE(spotlight.cover(screen_)->radius(), 200);
    QCOMPARE(dot.cover(screen_)->radius(), 30);
    QCOMPARE(dot.cover(screen_)->color(), QColor("#00ff00"));
    dot.setActive(true);
    spotlight.setActive(true);
    // The radius goes from 200 to 50 while the overlay is on; the change must not switch it off.
    spotlight.setRadius(50);  // while shown: at once, still active
    QVERIFY(spotlight.isActive());
    QCOMPARE(spotlight.cover(screen_)->radius(), 50);
}

void TestOverlayManagers::screensComeAndGo() {
    DigitalOverlayManager manager;
    manager.setRadius(22);
    manager.setColor(Qt::blue);
    const int screens = manager.coverCount();
    manager.addScreen(nullptr);
    manager.addScreen(screen_);  // already covered
    QCOMPARE(manager.coverCount(), screens);

    // A QPointer turns null when its object is deleted, which makes the removal of the cover
    // visible here; a plain pointer would dangle.
    QPointer<OverlayCover> old = manager.coverFor(screen_);
    manager.removeScreen(screen_);
    QVERIFY(old.isNull());  // deleted with its screen
    QCOMPARE(manager.coverCount(), screens - 1);
    QVERIFY(!manager.coverFor(screen_));
    manager.removeScreen(screen_);  // harmless twice

    // Switched on while this screen has no cover, so the cover added next must take over the
    // active state as well as the values.
    manager.setActive(true);
    manager.addScreen(screen_);  // a screen connected while the effect is on
    DigitalCover* cover = manager.cover(screen_);
    QVERIFY(cover);
    QVERIFY(cover->isVisible());
    QVERIFY(cover->isTracking());
    // The new cover draws with the values set before, not the built-in ones.
    QCOMPARE(cover->radius(), 22);
    QCOMPARE(cover->color(), QColor(Qt::blue));
}

void TestOverlayManagers::spotlightPixels() {
    SpotlightOverlayManager manager;
    manager.setRadius(100);
    manager.setActive(true);
    OverlayCover* cover = manager.coverFor(screen_);
    // Reads the cursor at once, so the picture does not depend on whether the polling timer has
    // fired yet.
    cover->trackMouse();
    const QImage image = cover->grab().toImage();
    // Turns the global cursor position into the cover's own coordinates by subtracting the
    // screen's origin. Using it as an index into the image assumes a device pixel ratio of 1.
    const QPoint c = centre_ - screen_->geometry().topLeft();
    QCOMPARE(image.pixelColor(c).alpha(), 0);
    // With a radius of 100, the points at 90 lie inside and must be fully clear, while the one at
    // 110 must be as dark as the far corner. The 10 pixels on each side keep the ring out of these
    // checks.
    QCOMPARE(image.pixelColor(c + QPoint(90, 0)).alpha(), 0);
    QCOMPARE(image.pixelColor(c + QPoint(0, -90)).alpha(), 0);
    const QColor far = image.pixelColor(5, 5);
    QCOMPARE(far.alpha(), 200);
    QCOMPARE(far.red(), 0);
    QCOMPARE(image.pixelColor(c + QPoint(110, 0)), far);
    // The ring: a faint white line on the circle.
    const QColor ring = image.pixelColor(c + QPoint(0, 100));
    // Only lower bounds are checked: the white line must lift red above the 0 of the dark area and
    // alpha above its 200.
    QVERIFY2(ring.red() > 60 && ring.alpha() > far.alpha(), qPrintable(ring.name(QColor::HexArgb)));
}

void TestOverlayManagers::dotPixels() {
    DigitalOverlayManager manager;
    manager.setRadius(12);
    manager.setColor(QColor("#2060ff"));
    manager.setActive(true);
    OverlayCover* cover = manager.coverFor(screen_);
    cover->trackMouse();
    const QImage image = cover->grab().toImage();
    const QPoint c = centre_ - screen_->geometry().topLeft();
    QCOMPARE(image.pixelColor(c), QColor("#2060ff"));
    // With a radius of 12, the point at 10 has the full colour and the one at 15 is already clear.
    QCOMPARE(image.pixelColor(c + QPoint(10, 0)), QColor("#2060ff"));
    QCOMPARE(image.pixelColor(c + QPoint(15, 0)).alpha(), 0);
    // Unlike the spotlight, the dot does not darken the rest of the screen.
    QCOMPARE(image.pixelColor(5, 5).alpha(), 0);
}

void TestOverlayManagers::stillCursorCausesNoRepaints() {
    SpotlightOverlayManager manager;
    manager.setActive(true);
    OverlayCover* cover = manager.coverFor(screen_);
    QTest::qWait(100);  // several ticks of the 16 ms poll
    // About six polls fit into the 100 ms; none of them may ask for a repaint, because the
    // position has not changed.
    QCOMPARE(cover->repaintRequests(), 0);
    QCursor::setPos(screen_, centre_ + QPoint(40, 25));
    QTRY_COMPARE(cover->cursorPosition(), centre_ + QPoint(40, 25));
    // One jump gives one request, however many polls follow it at the new position.
    QCOMPARE(cover->repaintRequests(), 1);
    manager.setActive(false);
    // The cursor moves while the cover is hidden; if polling went on, the count would rise to 2.
    QCursor::setPos(screen_, centre_);
    QTest::qWait(100);
    QCOMPARE(cover->repaintRequests(), 1);  // a hidden cover does not poll
}

QTEST_MAIN(TestOverlayManagers)
#include "test_overlay_managers.moc"

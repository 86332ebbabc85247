/*
 * Checks how the program's helper windows behave beside a window manager, with real input sent
 * through xdotool. Windows that only show something must leave the keyboard focus where it is, the
 * overlays must let clicks through and stay on top, and the subtitle bar must be movable by
 * dragging. The tests wait for a window to be exposed or active before they send input, because
 * the server and the manager work on their own time.
 */
#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QVBoxLayout>
#include <QtTest>
#include <functional>
#include <memory>

#include "shell/digital_overlay_manager.h"
#include "shell/overlay_cover.h"
#include "shell/show_rec_result_widget.h"
#include "shell/spotlight_overlay_manager.h"
#include "shell/subtitle_bar.h"
#include "shell/track_cursor_widget.h"
#include "tests/shell/passive_windows.h"

using ShowPassive = std::function<QWidget*(std::shared_ptr<QObject>& keep)>;
// Lets the function type serve as a column of test data. Such a function shows one passive window
// and returns it, and puts into keep the object that has to stay alive for it, which may be a
// manager instead of the window.
Q_DECLARE_METATYPE(ShowPassive)

class TestShellWindowsWm : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void passiveWindowsLeaveTheFocus_data();
    void passiveWindowsLeaveTheFocus();
    void clicksPassTheOverlays_data();
    void clicksPassTheOverlays();
    void dragByTheWindowManager();
    void overlayStaysAboveAWindowActivatedLater();
};

// Everything here is about how the windows behave beside a window manager; without one, focus
// and moves fall back to what a bare server does and the stacking test sees no manager at work.
// A loaded machine can start the manager late: wait for it rather than test without it.
void TestShellWindowsWm::initTestCase() {
    auto windowManagerRuns = []() {
        QProcess xprop;
        xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        // The property names the manager's own check window, so xprop prints a window id only when
        // a manager has set it.
        return xprop.waitForFinished(10000) && xprop.readAllStandardOutput().contains("window id");
    };
    QVERIFY2(QTest::qWaitFor(windowManagerRuns, 30000), "no window manager runs on this display");
}

void TestShellWindowsWm::passiveWindowsLeaveTheFocus_data() {
    // The rows hold functions and not windows, so each window is created only when its row runs,
    // after the editor has the focus.
    QTest::addColumn<ShowPassive>("showPassive");
    QTest::newRow("badge") << ShowPassive([](std::shared_ptr<QObject>& keep) -> QWidget* {
        auto badge = std::make_shared<TrackCursorWidget>();
        badge->showTip("zh_cn");
        keep = badge;
        return badge.get();
    });
    QTest::newRow("popup") << ShowPassive([](std::shared_ptr<QObject>& keep) -> QWidget* {
        auto popup = std::make_shared<ShowRecResultWidget>();
        popup->slot_showText("recognised text");
        keepUp(*popup);
        keep = popup;
        return popup.get();
    });
    QTest::newRow("subtitle bar") << ShowPassive([](std::shared_ptr<QObject>& keep) -> QWidget* {
        auto bar = std::make_shared<SubtitleBar>("subtitles");
        bar->showBar(true);
        keep = bar;
        return bar.get();
    });
    QTest::newRow("spotlight") << ShowPassive([](std::shared_ptr<QObject>& keep) -> QWidget* {
        auto manager = std::make_shared<SpotlightOverlayManager>();
        manager->setActive(true);
        keep = manager;
        // The window to watch is the cover on the primary screen, while keep holds the manager
        // that provides it.
        return manager->coverFor(QGuiApplication::primaryScreen());
    });
    QTest::newRow("dot") << ShowPassive([](std::shared_ptr<QObject>& keep) -> QWidget* {
        auto manager = std::make_shared<DigitalOverlayManager>();
        manager->setActive(true);
        keep = manager;
        return manager->coverFor(QGuiApplication::primaryScreen());
    });
}

void TestShellWindowsWm::passiveWindowsLeaveTheFocus() {
    QFETCH(ShowPassive, showPassive);
    QWidget editor;
    auto* layout = new QVBoxLayout(&editor);
    auto* line = new QLineEdit(&editor);
    layout->addWidget(line);
    editor.setGeometry(300, 300, 400, 100);
    editor.show();
    editor.activateWindow();
    // The editor must be active before the passive window appears, or there would be no focus to
    // lose.
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    line->setFocus();
    QTRY_VERIFY(line->hasFocus());

    // Declared after the editor, so the passive window goes away first when the test ends.
    std::shared_ptr<QObject> keep;
    QWidget* passive = showPassive(keep);
    QVERIFY(passive);
    QVERIFY(QTest::qWaitForWindowExposed(passive));
    // Typing goes on into the line edit while the passive window shows.
    QVERIFY(xdotool({"type", "--delay", "20", "abc"}));
    QTRY_COMPARE_WITH_TIMEOUT(line->text(), QStringLiteral("abc"), 10000);
    QCOMPARE(QApplication::activeWindow(), &editor);
    QVERIFY(passive->isVisible());
}

void TestShellWindowsWm::clicksPassTheOverlays_data() {
    QTest::addColumn<bool>("spotlight");
    QTest::addColumn<bool>("dot");
    QTest::newRow("spotlight") << true << false;
    QTest::newRow("dot") << false << true;
    QTest::newRow("both") << true << true;
}

void TestShellWindowsWm::clicksPassTheOverlays() {
    QFETCH(bool, spotlight);
    QFETCH(bool, dot);
    ClickTarget below;
    below.setGeometry(200, 200, 600, 400);
    below.show();
    QVERIFY(QTest::qWaitForWindowExposed(&below));
    // Both managers exist in each row, but only the ones switched on by setActive(true) put up a
    // cover.
    SpotlightOverlayManager spotlightManager;
    DigitalOverlayManager dotManager;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (spotlight) {
        spotlightManager.setActive(true);
        QVERIFY(QTest::qWaitForWindowExposed(spotlightManager.coverFor(screen)));
    }
    if (dot) {
        dotManager.setActive(true);
        QVERIFY(QTest::qWaitForWindowExposed(dotManager.coverFor(screen)));
    }
    // The point (450, 350) lies inside the window below, which spans 200 to 799 across and 200 to
    // 599 down.
    QVERIFY(xdotool({"mousemove", "450", "350", "click", "1"}));
    QTRY_COMPARE_WITH_TIMEOUT(below.presses, 1, 10000);
}

void TestShellWindowsWm::dragByTheWindowManager() {
    SubtitleBar bar("drag me");
    bar.showBar(true);
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    // Waits until the bar's place is settled, since both later comparisons are made against it.
    QTRY_VERIFY(bar.frameGeometry().topLeft() == bar.pos());
    const QPoint start = bar.pos();
    const QPoint grip = start + QPoint(300, 28);
    QVERIFY(xdotool({"mousemove", QString::number(grip.x()), QString::number(grip.y())}));
    QVERIFY(xdotool({"mousedown", "1"}));
    QTest::qWait(100);
    // Five steps of 40 to the left and 30 up add up to the (-200, -150) expected below.
    for (int step = 1; step <= 5; ++step) {
        QVERIFY(xdotool({"mousemove", QString::number(grip.x() - 40 * step),
                         QString::number(grip.y() - 30 * step)}));
        QTest::qWait(50);
    }
    QVERIFY(xdotool({"mouseup", "1"}));
    QTRY_COMPARE_WITH_TIMEOUT(bar.pos(), start + QPoint(-200, -150), 10000);
    // Showing the bar again discards the dragged position and puts it back where it first
    // appeared.
    bar.showBar(true);
    QTRY_COMPARE(bar.pos(), start);
}

void TestShellWindowsWm::overlayStaysAboveAWindowActivatedLater() {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a compositor the dimmed area shows dark on the screen, the window white.
    auto lightnessAt = [screen](const QPoint& p) {
        // Grabs the screen and not the window, so the result shows which of the two is on top.
        return screen->grabWindow(0).toImage().pixelColor(p).lightness();
    };
    // Inside the white window, but far from both places where the pointer will rest, so the
    // spotlight dims this point each time.
    const QPoint probe(950, 650);
    ClickTarget later;
    later.setStyleSheet("background:#ffffff;");
    later.setAutoFillBackground(true);
    later.setGeometry(600, 400, 400, 300);
    later.show();
    QVERIFY(QTest::qWaitForWindowExposed(&later));
    // Confirms that the point is bright without the spotlight; only then does a dark reading mean
    // that the cover lies above.
    QTRY_VERIFY(lightnessAt(probe) > 200);

    SpotlightOverlayManager spotlight;
    // Moves the pointer away from the window before the spotlight is switched on.
    QVERIFY(xdotool({"mousemove", "100", "100"}));
    spotlight.setActive(true);
    OverlayCover* cover = spotlight.coverFor(screen);
    QVERIFY(QTest::qWaitForWindowExposed(cover));
    QTRY_VERIFY(lightnessAt(probe) < 100);

    // A click goes through to the window, which the window manager then raises and activates:
    // the spotlight stays above it.
    QVERIFY(xdotool({"mousemove", "700", "450", "click", "1"}));
    QTRY_COMPARE_WITH_TIMEOUT(later.presses, 1, 10000);
    // Asks for the raise and the activation explicitly too, so the test does not depend on the
    // manager's policy for clicks.
    later.raise();
    later.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&later));
    QTest::qWait(200);
    // A single reading after a pause, not a retry: the cover must still be on top once the
    // restacking is over, and a retry would accept a passing dark moment.
    QVERIFY(lightnessAt(probe) < 100);
}

QTEST_MAIN(TestShellWindowsWm)
#include "test_shell_windows_wm.moc"

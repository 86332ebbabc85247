/*
 * Shows the shell's windows on a running X11 server and checks where they land, how they treat the
 * pointer and which pixels reach the screen. A test first prepares its surroundings, such as the
 * work area or a plain window underneath, then shows the widget and waits for its exposure before
 * measuring, because X11 maps windows asynchronously. Pointer input comes from xdotool and so
 * passes through the server, and its effects are polled for with a time limit.
 */
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QScreen>
#include <QtTest>

#include "shell/device_disconnect_widget.h"
#include "shell/digital_overlay_manager.h"
#include "shell/overlay_cover.h"
#include "shell/show_rec_result_widget.h"
#include "shell/spotlight_overlay_manager.h"
#include "shell/subtitle_bar.h"
#include "shell/track_cursor_widget.h"
#include "tests/shell/passive_windows.h"

namespace {

// Sets the root window's work area, as a desktop panel's window manager would, and waits until
// Qt has taken it as the primary screen's available area.
bool setWorkArea(const QRect& area) {
    const QString value =
        QString("%1, %2, %3, %4").arg(area.x()).arg(area.y()).arg(area.width()).arg(area.height());
    // The 32c format writes the numbers as 32-bit cardinals, the type this property has. A missing
    // or failing xprop gives a non-zero code, so the caller's QVERIFY stops before anything is
    // measured against the old area.
    if (QProcess::execute("xprop", {"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA",
                                    value}) != 0) {
        return false;
    }
    return QTest::qWaitFor(
        [&]() { return QGuiApplication::primaryScreen()->availableGeometry() == area; }, 10000);
}

}  // namespace

class TestShellWindowsX11 : public QObject {
    Q_OBJECT

  private slots:
    void placementOnTheWorkArea_data();
    void placementOnTheWorkArea();
    void dragWithoutWindowManager();
    void clicksPassTheOverlays_data();
    void clicksPassTheOverlays();
    void whatTheScreenShowsWithoutCompositor_data();
    void whatTheScreenShowsWithoutCompositor();
    void screenshots();
};

// The bar is 1200 wide and centred in the area, its top 177 above the area's end. For the second
// row that is x = 100 + (1700 - 1200) / 2 = 350 and y = 50 + 980 - 177 = 853.
void TestShellWindowsX11::placementOnTheWorkArea_data() {
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QPoint>("barPos");
    QTest::newRow("taskbar at the bottom") << QRect(0, 0, 1920, 1040) << QPoint(360, 863);
    QTest::newRow("panels left and top") << QRect(100, 50, 1700, 980) << QPoint(350, 853);
    QTest::newRow("panel on the right") << QRect(0, 0, 1800, 1080) << QPoint(300, 903);
}

void TestShellWindowsX11::placementOnTheWorkArea() {
    QFETCH(QRect, area);
    QFETCH(QPoint, barPos);
    QVERIFY(setWorkArea(area));

    TrackCursorWidget badge;
    badge.showTip("zh_cn");
    QVERIFY(QTest::qWaitForWindowExposed(&badge));
    // QRect::right() and bottom() name the last pixel inside, so a width of 300 starts at right()
    // - 299. In the first row the badge starts at 1620,990 and ends on pixel 1919,1039.
    QCOMPARE(badge.geometry(), QRect(area.right() - 299, area.bottom() - 49, 300, 50));

    ShowRecResultWidget popup;
    popup.slot_showText("Hello");
    keepUp(popup);
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    // One popup height above the bottom of the area; the badge takes the corner below.
    QCOMPARE(popup.geometry(), QRect(area.right() - 299, area.bottom() - 199, 300, 100));

    SubtitleBar bar("text");
    bar.showBar(true);
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QCOMPARE(bar.pos(), barPos);
}

void TestShellWindowsX11::dragWithoutWindowManager() {
    QVERIFY(setWorkArea(QRect(0, 0, 1920, 1040)));
    SubtitleBar bar("drag me");
    bar.showBar(true);
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    const QPoint start = bar.pos();
    const QPoint grip = start + QPoint(300, 28);  // on the bar, away from the close button
    QVERIFY(xdotool({"mousemove", QString::number(grip.x()), QString::number(grip.y())}));
    QVERIFY(xdotool({"mousedown", "1"}));
    // Four steps of 50 left and 40 up add up to the 200 and 160 checked below. The short wait runs
    // the event loop, so the bar handles motion during the drag and not just at its end.
    for (int step = 1; step <= 4; ++step) {
        QVERIFY(xdotool({"mousemove", QString::number(grip.x() - 50 * step),
                         QString::number(grip.y() - 40 * step)}));
        QTest::qWait(20);
    }
    QVERIFY(xdotool({"mouseup", "1"}));
    QTRY_COMPARE_WITH_TIMEOUT(bar.pos(), start + QPoint(-200, -160), 10000);
    bar.showBar(true);  // back at its place
    QTRY_COMPARE(bar.pos(), start);
}

void TestShellWindowsX11::clicksPassTheOverlays_data() {
    QTest::addColumn<bool>("spotlight");
    QTest::newRow("spotlight") << true;
    QTest::newRow("dot") << false;
}

// A cover lies over the whole click position, yet the press has to reach the window beneath it.
// The target spans 200..799 by 200..599, so the click at 500,400 hits its middle.
void TestShellWindowsX11::clicksPassTheOverlays() {
    QFETCH(bool, spotlight);
    ClickTarget below;
    below.setGeometry(200, 200, 600, 400);
    below.show();
    QVERIFY(QTest::qWaitForWindowExposed(&below));

    std::unique_ptr<OverlayManager> manager;
    if (spotlight) {
        manager = std::make_unique<SpotlightOverlayManager>();
    } else {
        manager = std::make_unique<DigitalOverlayManager>();
    }
    manager->setActive(true);
    OverlayCover* cover = manager->coverFor(QGuiApplication::primaryScreen());
    QVERIFY(QTest::qWaitForWindowExposed(cover));
    // The cursor sits right on the effect: the dot is drawn where the click lands.
    QVERIFY(xdotool({"mousemove", "500", "400"}));
    // The click is sent only once the cover knows the pointer's position, or it could land before
    // the effect is there.
    QTRY_COMPARE(cover->cursorPosition(), QPoint(500, 400));
    QVERIFY(xdotool({"click", "1"}));
    QTRY_COMPARE_WITH_TIMEOUT(below.presses, 1, 10000);
    QVERIFY(cover->isVisible());
}

void TestShellWindowsX11::whatTheScreenShowsWithoutCompositor_data() {
    QTest::addColumn<bool>("spotlight");
    QTest::newRow("spotlight") << true;
    QTest::newRow("dot") << false;
}

// No compositing manager runs here, so a see-through pixel of a cover would show black: the
// covers' shapes must leave the rest of the screen as it is.
void TestShellWindowsX11::whatTheScreenShowsWithoutCompositor() {
    QFETCH(bool, spotlight);
    QScreen* screen = QGuiApplication::primaryScreen();
    // Window 0 means the root window, so the grab holds what the server shows with all windows
    // combined. Each call grabs anew, which lets the QTRY checks see a repaint that comes late.
    auto colourAt = [screen](const QPoint& p) {
        return screen->grabWindow(0).toImage().pixelColor(p);
    };
    QWidget below;
    below.setStyleSheet("background:#ffffff;");
    below.setAutoFillBackground(true);
    below.setGeometry(100, 100, 1200, 800);
    below.show();
    QVERIFY(QTest::qWaitForWindowExposed(&below));
    QVERIFY(xdotool({"mousemove", "500", "400"}));

    SpotlightOverlayManager spotlightManager;
    DigitalOverlayManager dotManager;
    dotManager.setColor(QColor("#0000ff"));
    OverlayManager* manager = spotlight ? static_cast<OverlayManager*>(&spotlightManager)
                                        : static_cast<OverlayManager*>(&dotManager);
    manager->setActive(true);
    QVERIFY(QTest::qWaitForWindowExposed(manager->coverFor(screen)));
    QTRY_COMPARE(manager->coverFor(screen)->cursorPosition(), QPoint(500, 400));
    // Five pixels from the pointer is inside both the dot and the clear circle. The point 900,700
    // is outside both but still on the white window, which ends at 1299,899.
    const QPoint near(505, 400);
    const QPoint far(900, 700);
    if (spotlight) {
        QTRY_COMPARE(colourAt(near), QColor("#ffffff"));  // the clear circle
        QTRY_VERIFY(colourAt(far).lightness() < 60);      // dimmed
    } else {
        QTRY_COMPARE(colourAt(near), QColor("#0000ff"));  // the dot
        QTRY_COMPARE(colourAt(far), QColor("#ffffff"));   // the rest untouched
    }
    // The shape follows the cursor.
    QVERIFY(xdotool({"mousemove", "900", "700"}));
    // The two points swap roles, so the check also fails when the old shape stays behind.
    if (spotlight) {
        QTRY_COMPARE(colourAt(far), QColor("#ffffff"));
        QTRY_VERIFY(colourAt(near).lightness() < 60);
    } else {
        QTRY_COMPARE(colourAt(far), QColor("#0000ff"));
        QTRY_COMPARE(colourAt(near), QColor("#ffffff"));
    }
    manager->setActive(false);
    QTRY_COMPARE(colourAt(far), QColor("#ffffff"));
    QTRY_COMPARE(colourAt(near), QColor("#ffffff"));
}

void TestShellWindowsX11::screenshots() {
    const QString dir = qEnvironmentVariable("ZEPHRIN_ARTEFACT_DIR");
    if (dir.isEmpty()) {
        QSKIP("ZEPHRIN_ARTEFACT_DIR is not set");
    }
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(setWorkArea(QRect(0, 0, 1920, 1040)));

    TrackCursorWidget badge;
    qint64 now = 0;
    // With the clock standing still the meter looks the same in each run: the first level applies
    // at once and shows 0.8 * 0.55 = 0.44. It has to follow showTip(), since a hidden badge
    // ignores levels.
    badge.setClock([&now]() { return now; });
    badge.showTip("zh_cn");
    badge.setLevel(0.8);
    ShowRecResultWidget popup;
    popup.slot_showText(QString::fromUtf8("今天下午三点在会议室开会，请大家准时参加。"));
    keepUp(popup);
    SubtitleBar bar(QString::fromUtf8("等待字幕内容..."));
    bar.setText(QString::fromUtf8("这是实时字幕的一行文字 Live subtitles"));
    bar.showBar(true);
    DeviceDisconnectWidget page;
    page.show();
    for (QWidget* w : {static_cast<QWidget*>(&badge), static_cast<QWidget*>(&popup),
                       static_cast<QWidget*>(&bar), static_cast<QWidget*>(&page)}) {
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }
    const QList<QPair<QString, QWidget*>> shots = {{"track_cursor_widget.png", &badge},
                                                   {"show_rec_result_widget.png", &popup},
                                                   {"subtitle_bar.png", &bar},
                                                   {"device_disconnect_widget.png", &page}};
    for (const auto& shot : shots) {
        const QString path = dir + "/" + shot.first;
        // grab() paints the widget itself and not the screen, so windows that overlap do not spoil
        // each other's picture.
        QVERIFY2(shot.second->grab().save(path), qPrintable(path));
        QVERIFY(QFileInfo(path).size() > 0);
    }
}

QTEST_MAIN(TestShellWindowsX11)
#include "test_shell_windows_x11.moc"

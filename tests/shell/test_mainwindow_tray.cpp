// The hub's tray menu, the laser key's overlay cycle with the system-wide Esc key, and the web
// window's device settings as command frames, under a real X server (the Esc grab is real).
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "kits/qhotkey/qhotkey.h"
#include "shell/digital_overlay_manager.h"
#include "shell/spotlight_overlay_manager.h"
#include "shell/subtitle_bar.h"
#include "tests/shell/hub_rig.h"

namespace {

// Builds the five-byte setting frame the tests expect: 0x0A, 0x03, the command, the value and a
// closing zero. The length is passed explicitly because a zero byte would otherwise end the data
// early: frame(0xC2, 0) must keep all of 0A 03 C2 00 00.
QByteArray frame(uchar command, uchar value) {
    const char bytes[5] = {0x0A, 0x03, static_cast<char>(command), static_cast<char>(value), 0};
    return QByteArray(bytes, 5);
}

// The setting frames the mouse was sent, in order (the status queries left out).
QList<QByteArray> settingFrames(FakeTransport* t) {
    QList<QByteArray> frames;
    for (const QByteArray& w : t->writes()) {
        // Selects by length and the first two bytes but not by command, so an unexpected setting
        // also lands in the list and makes a comparison of the whole list fail.
        if (w.size() == 5 && w.startsWith("\x0A\x03")) {
            frames << w;
        }
    }
    return frames;
}

}  // namespace

class TestMainWindowTray : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void laserCycle_data();
    void laserCycle();
    void escapeAnywhereHidesTheOverlay();
    void overlaySettingsApplyAtOnce();
    void deviceFrames_data();
    void deviceFrames();
    void trayEntriesAndActions();
    void recordTipAndSubtitleClose();

  private:
    // Lives as long as the test object, so all test functions share one home; the directory is
    // deleted with the object.
    QTemporaryDir home_;
};

void TestMainWindowTray::initTestCase() {
    QVERIFY(home_.isValid());
    // QtTest runs initTestCase once before the first test function, so the home is redirected
    // before any HubRig creates a hub.
    useTemporaryHome(home_.path());
    QLoggingCategory::setFilterRules("*.info=false\n*.warning=false");
}

void TestMainWindowTray::laserCycle_data() {
    QTest::addColumn<bool>("spot");
    QTest::addColumn<bool>("dot");
    QTest::addColumn<QList<int>>("modes");  // after each press
    // Mode 1 is the spotlight, 2 the dot and 0 nothing shown. With both enabled, the presses go 1,
    // 2, 0 and the fourth starts again at 1; a disabled overlay is skipped, so "dot only" goes 2,
    // 0, 2.
    QTest::newRow("both") << true << true << QList<int>{1, 2, 0, 1};
    QTest::newRow("spotlight only") << true << false << QList<int>{1, 0, 1};
    QTest::newRow("dot only") << false << true << QList<int>{2, 0, 2};
    QTest::newRow("neither") << false << false << QList<int>{0, 0};
}

void TestMainWindowTray::laserCycle() {
    QFETCH(bool, spot);
    QFETCH(bool, dot);
    QFETCH(QList<int>, modes);
    HubRig rig;
    MainWindow* hub = rig.hub.get();
    // The signal takes the dot first and the spotlight second, the reverse of the data columns.
    // Swapping them would go unnoticed in the "both" and "neither" rows and fail only the two
    // single ones.
    emit rig.factory->web->SendWriteSkyChecked(dot, spot);
    auto* spotlight = hub->findChild<SpotlightOverlayManager*>();
    auto* digit = hub->findChild<DigitalOverlayManager*>();
    QVERIFY(spotlight && digit);
    for (int expected : modes) {
        emit rig.factory->manager->signalLaserDbclick();
        QCOMPARE(hub->overlayMode(), expected);
        QCOMPARE(spotlight->isActive(), expected == 1);
        QCOMPARE(digit->isActive(), expected == 2);
        // Esc is held exactly while an overlay shows.
        const bool held = hub->escHotkey() != nullptr && hub->escHotkey()->isRegistered();
        QCOMPARE(held, expected != 0);
    }
}

void TestMainWindowTray::escapeAnywhereHidesTheOverlay() {
    HubRig rig;
    MainWindow* hub = rig.hub.get();
    emit rig.factory->web->SendWriteSkyChecked(true, true);
    emit rig.factory->manager->signalLaserDbclick();
    QCOMPARE(hub->overlayMode(), 1);
    QVERIFY(hub->escHotkey()->isRegistered());

    // xdotool sends a real key press through the X server, and any exit code but 0, or a failure
    // to start it, fails the test here. The hub learns of the key through its event loop, so the
    // next check has to wait.
    QCOMPARE(QProcess::execute("xdotool", {"key", "Escape"}), 0);
    QTRY_COMPARE(hub->overlayMode(), 0);
    QVERIFY(!hub->findChild<SpotlightOverlayManager*>()->isActive());
    // The key is free again for other programs: a second grab of it succeeds.
    QVERIFY(!hub->escHotkey()->isRegistered());
    // The third argument registers the key at construction. The grab has to be given back below,
    // because the hub takes the same key again on the next laser press.
    QHotkey other(Qt::Key_Escape, Qt::NoModifier, true);
    QVERIFY(other.isRegistered());
    other.setRegistered(false);

    // The next laser press registers the same hotkey again.
    QHotkey* first = hub->escHotkey();
    emit rig.factory->manager->signalLaserDbclick();
    // Compares pointers: the hub must reuse its hotkey object, not create another for each press.
    QCOMPARE(hub->escHotkey(), first);
    QVERIFY(first->isRegistered());
    // Leaving the program switches the overlay off and lets the key go.
    hub->ExitApp();
    QCOMPARE(hub->overlayMode(), 0);
    QVERIFY(!first->isRegistered());
}

void TestMainWindowTray::overlaySettingsApplyAtOnce() {
    HubRig rig;
    MainWindow* hub = rig.hub.get();
    AIMain* web = rig.factory->web.get();
    auto* spotlight = hub->findChild<SpotlightOverlayManager*>();
    auto* digit = hub->findChild<DigitalOverlayManager*>();
    emit web->SendWriteSkyChecked(true, true);
    emit rig.factory->manager->signalLaserDbclick();
    // The first press showed the spotlight, so the radius reaches an overlay that is on, while the
    // size and colour below go to the dot while it is still off.
    emit web->SendWriteSkySpotlight(180);
    QCOMPARE(spotlight->radius(), 180);
    emit web->SendWriteSkyDigitSize(20);
    emit web->SendWriteSkyDigitColor(QColor(Qt::blue));
    QCOMPARE(digit->radius(), 20);
    QCOMPARE(digit->color(), QColor(Qt::blue));
    // Later presses keep the new values.
    emit rig.factory->manager->signalLaserDbclick();
    QCOMPARE(spotlight->radius(), 180);
    QCOMPARE(digit->radius(), 20);
    // The second press moves from mode 1 to mode 2, so the dot now shows with the values it was
    // given while hidden.
    QVERIFY(digit->isActive());
    // Disabling an overlay leaves the one shown until the next press.
    emit web->SendWriteSkyChecked(false, false);
    QVERIFY(digit->isActive());
    emit rig.factory->manager->signalLaserDbclick();
    // With both overlays disabled, the press has no next one to go to and ends in mode 0.
    QCOMPARE(hub->overlayMode(), 0);
}

void TestMainWindowTray::deviceFrames_data() {
    QTest::addColumn<QString>("signal");
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("dpi code") << "dpi" << 3 << frame(0x22, 3);
    // Only the low byte fits the frame: 0x105 is 261, and 261 mod 256 leaves 5.
    QTest::newRow("dpi code, low byte") << "dpi" << 0x105 << frame(0x22, 5);
    QTest::newRow("left swipe") << "left" << 7 << frame(0xC0, 7);
    // 200 is above 127, so this row shows that the value travels as an unsigned byte, 0xC8, and is
    // not clipped to the range of a signed char.
    QTest::newRow("right swipe") << "right" << 200 << frame(0xC1, 200);
    QTest::newRow("zoom on") << "zoom" << 1 << frame(0xC2, 1);
    QTest::newRow("zoom off") << "zoom" << 0 << frame(0xC2, 0);
    QTest::newRow("inertia scroll") << "inertia" << 1 << frame(0xC3, 1);
    QTest::newRow("edge touch off") << "edge" << 0 << frame(0xC4, 0);
}

void TestMainWindowTray::deviceFrames() {
    QFETCH(QString, signal);
    QFETCH(int, value);
    QFETCH(QByteArray, expected);
    HubRig rig;
    // The link must be up first, since the frames are read back from the writes of this transport.
    QVERIFY(rig.linkBle());
    AIMain* web = rig.factory->web.get();
    // Maps the name in the data row to the signal to emit. The lambdas capture by reference, which
    // holds because they run inside this function. A name without an entry yields an empty
    // std::function, and calling that throws.
    const QHash<QString, std::function<void()>> send{
        {"dpi", [&] { emit web->SendWriteDPIRequest(value); }},
        {"left", [&] { emit web->SendWriteLeftSwipe(value); }},
        {"right", [&] { emit web->SendWriteRightSwipe(value); }},
        {"zoom", [&] { emit web->SendWriteZoomEnable(value != 0); }},
        {"inertia", [&] { emit web->SendWriteInertiaScroll(value != 0); }},
        {"edge", [&] { emit web->SendWriteEdgeTouch(value != 0); }},
    };
    send.value(signal)();
    // Compares the whole list, so the right frame together with a second setting frame does not
    // match.
    QTRY_COMPARE(settingFrames(rig.factory->ble), QList<QByteArray>{expected});
}

void TestMainWindowTray::trayEntriesAndActions() {
    HubRig rig;
    MainWindow* hub = rig.hub.get();
    AIMain* web = rig.factory->web.get();
    QVERIFY(hub->trayIcon() != nullptr);
    QCOMPARE(hub->trayIcon()->toolTip(), QStringLiteral("zephrin"));
    QCOMPARE(hub->trayIcon()->contextMenu(), hub->trayMenu());
    const QList<QAction*> actions = hub->trayMenu()->actions();
    // The entries are addressed by position here and in the update tests: 0 is "Show", 2 the
    // separator and 4 "Exit". Inserting or moving an entry means changing these indexes.
    QCOMPARE(actions.size(), 5);
    QVERIFY(actions.at(2)->isSeparator());
    for (QAction* a : actions) {
        QVERIFY(!a->isCheckable());
    }

    // "Show" brings a minimised web window back, and the tray's click does the same.
    web->showMinimized();
    // Minimising and restoring involve the window system, so both states are waited for instead of
    // read at once.
    QTRY_VERIFY(web->isMinimized());
    actions.at(0)->trigger();
    QTRY_VERIFY(!web->isMinimized() && web->isVisible());
    web->hide();
    // A context activation only belongs to the menu and must leave the window hidden; a plain
    // trigger is what shows it.
    hub->IconActivated(QSystemTrayIcon::Context);
    QVERIFY(web->isHidden());
    hub->IconActivated(QSystemTrayIcon::Trigger);
    QTRY_VERIFY(web->isVisible());

    // "Exit" leaves through the hub's exit path.
    QVERIFY(!hub->isExiting());
    actions.at(4)->trigger();
    QVERIFY(hub->isExiting());
}

void TestMainWindowTray::recordTipAndSubtitleClose() {
    HubRig rig;
    QVERIFY(rig.linkBle(5));
    MainWindow* hub = rig.hub.get();
    AIMain* web = rig.factory->web.get();
    // The bar is looked up among the top-level widgets. Both returns of the lambda must have the
    // same type, hence the cast of the null pointer to QWidget*.
    auto* bar = qobject_cast<SubtitleBar*>([] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<SubtitleBar*>(w) != nullptr) {
                return w;
            }
        }
        return static_cast<QWidget*>(nullptr);
    }());
    QVERIFY(bar);
    // Keeps whatever the sessions record inside the temporary home, so it is removed with it.
    emit web->SendWriteRecordSavePath(home_.path() + "/records");
    web->setRecordTip(true);

    // Outside a recording session the tip shows nothing.
    emit web->signalRecordTip(true);
    QVERIFY(bar->isHidden());

    // Key code 176 starts a recording session and 177 with empty audio ends it. From here the tip
    // signal has an effect, and the bar follows it both ways.
    hub->OnStartRecognizeFromSlot(176);
    QVERIFY(bar->isVisible());
    emit web->signalRecordTip(false);
    QVERIFY(bar->isHidden());
    emit web->signalRecordTip(true);
    QVERIFY(bar->isVisible());

    // Closing the bar turns the tip off for later sessions and in the settings.
    emit bar->closed();
    QVERIFY(bar->isHidden());
    QVERIFY(!web->recordTip());
    // The choice has to reach the stored setting as well as the web window's own flag, or it would
    // not last.
    QCOMPARE(AppSettings::instance().record_tip.value, 0);
    hub->OnSendSbcFromSlot(177, QByteArray());
    // Runs the step that is due 3000 ms after the key-up at once, so the first session is over
    // before the next one starts.
    rig.factory->fire(3000);
    hub->OnStartRecognizeFromSlot(176);
    QVERIFY(bar->isHidden());
}

QTEST_MAIN(TestMainWindowTray)
#include "test_mainwindow_tray.moc"

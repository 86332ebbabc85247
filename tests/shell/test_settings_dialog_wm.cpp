/*
 * Drags the settings dialog with real pointer input from xdotool and compares its position before
 * and after. A drag on the title bar has to move the window by the whole offset, and one that
 * begins on a title button must not move it. Both need a running window manager, so initTestCase()
 * waits for one first.
 */
#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include "shell/settings_dialog.h"
#include "tests/shell/passive_windows.h"

// The settings dialog beside a window manager: its title bar hands the drag to the manager.
class TestSettingsDialogWm : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void titleBarDragMovesTheDialog();
    void pressOnATitleButtonStartsNoMove();

  private:
    // Presses at a point, moves by an offset in steps and lets go.
    static void drag(const QPoint& from, const QPoint& by);
};

void TestSettingsDialogWm::initTestCase() {
    auto windowManagerRuns = []() {
        QProcess xprop;
        xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        return xprop.waitForFinished(10000) && xprop.readAllStandardOutput().contains("window id");
    };
    QVERIFY2(QTest::qWaitFor(windowManagerRuns, 30000), "no window manager runs on this display");
}

// A failed QVERIFY returns from this helper only; the calling test goes on to its own check.
void TestSettingsDialogWm::drag(const QPoint& from, const QPoint& by) {
    QVERIFY(xdotool({"mousemove", QString::number(from.x()), QString::number(from.y())}));
    QVERIFY(xdotool({"mousedown", "1"}));
    QTest::qWait(100);
    for (int step = 1; step <= 5; ++step) {
        // Multiplies before dividing, so an offset of (150, 100) gives (30, 20), (60, 40) and so
        // on, ending exactly on the full offset.
        const QPoint at = from + by * step / 5;
        QVERIFY(xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}));
        QTest::qWait(50);
    }
    QVERIFY(xdotool({"mouseup", "1"}));
}

void TestSettingsDialogWm::titleBarDragMovesTheDialog() {
    SettingsDialog dialog;
    dialog.move(300, 200);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Waits until the manager has placed the window; a start position read earlier could still
    // change.
    QTRY_VERIFY(dialog.frameGeometry().topLeft() == dialog.pos());
    const QPoint start = dialog.pos();
    drag(start + QPoint(300, 15), QPoint(150, 100));
    QTRY_COMPARE_WITH_TIMEOUT(dialog.pos(), start + QPoint(150, 100), 10000);
}

void TestSettingsDialogWm::pressOnATitleButtonStartsNoMove() {
    SettingsDialog dialog;
    dialog.move(300, 200);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTRY_VERIFY(dialog.frameGeometry().topLeft() == dialog.pos());
    const QPoint start = dialog.pos();
    auto* maximise = dialog.findChild<QToolButton*>("stMaximise");
    // Let go away from the button: no click, and no move either.
    drag(maximise->mapToGlobal(maximise->rect().center()), QPoint(-150, 100));
    // Gives a move begun by mistake time to show before the position is compared.
    QTest::qWait(500);
    QCOMPARE(dialog.pos(), start);
    QVERIFY(!dialog.isMaximized());
}

int main(int argc, char** argv) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QApplication app(argc, argv);
    TestSettingsDialogWm test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_settings_dialog_wm.moc"

// The web window on the screen it is given (tests/web/CMakeLists.txt runs this on several, under
// a window manager): it starts inside the available area, maximises to exactly that area and
// comes back to where it started.
#include <memory>

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include "server/local_web_server.h"
#include "shell/device_disconnect_widget.h"
#include "shell/settings_dialog.h"
#include "tests/fakes/web_views/fake_aimain_factory.h"
#include "web/aimain.h"

namespace {

// Stand-in views, and the side windows the program gives the window: their sizes are part of
// the window's own minimum.
class ShellSideWindowsFactory : public FakeAIMainFactory {
  public:
    using FakeAIMainFactory::FakeAIMainFactory;
    QWidget* createNoDevicePage() override { return new DeviceDisconnectWidget(); }
    QWidget* createSettingsDialog(AIMain* window) override { return new SettingsDialog(window); }
};

// The first geometry for each available area the tests run on, in the logical pixels of the
// program's scaling (104 % on Xvfb): 85 % of the area, centred across, 10 px below its top;
// moved up where the minimum height would reach past the area's bottom.
struct Placement {
    QRect area;
    QRect window;
};
const Placement kPlacements[] = {
    // 1920 x 1080
    {QRect(0, 0, 1844, 1037), QRect(138, 10, 1567, 881)},
    // 1366 x 768: fewer logical pixels than the minimum height of 768
    {QRect(0, 0, 1311, 737), QRect(98, 0, 1114, 737)},
    // 1920 x 1080 with 30 px along the top kept for a panel
    {QRect(0, 29, 1844, 1009), QRect(138, 39, 1567, 857)},
};

}  // namespace

class TestAIMainGeometry : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanup();
    void startsInsideAndMaximisesToTheArea();

  private:
    QTemporaryDir home_;
};

void TestAIMainGeometry::initTestCase() {
    QVERIFY(home_.isValid());
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
    QLoggingCategory::setFilterRules("*.info=false");
}

void TestAIMainGeometry::cleanup() {
    LocalWebServer::instance().stop();
}

void TestAIMainGeometry::startsInsideAndMaximisesToTheArea() {
    QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    auto placementFor = [](const QRect& area) {
        for (const Placement& p : kPlacements) {
            if (p.area == area) {
                return p.window;
            }
        }
        return QRect();
    };
    // The window manager may publish its work area a moment after it starts.
    const bool known =
        QTest::qWaitFor([&] { return placementFor(screen->availableGeometry()).isValid(); }, 5000);
    const QRect area = screen->availableGeometry();
    const QRect expected = placementFor(area);
    QVERIFY2(known, qPrintable(QStringLiteral("no placement for the area %1,%2 %3x%4")
                                   .arg(area.x())
                                   .arg(area.y())
                                   .arg(area.width())
                                   .arg(area.height())));

    AIMain window(std::make_unique<ShellSideWindowsFactory>(home_.filePath("program")));
    window.resetTabItem(true, 5);
    QCOMPARE(window.geometry(), expected);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.frameGeometry(), expected);
    QVERIFY(area.contains(window.frameGeometry()));

    window.MaxWindow_();
    QTRY_VERIFY(window.isMaximized());
    QTRY_COMPARE(window.frameGeometry(), area);

    window.NormalWindow_();
    QTRY_VERIFY(!window.isMaximized());
    QTRY_COMPARE(window.frameGeometry(), expected);
}

// Scaled as the program scales: Xvfb's 100 dpi makes 104 %, so the logical screen is smaller than
// the physical one, as on many laptops.
int main(int argc, char* argv[]) {
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    TestAIMainGeometry test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_aimain_geometry.moc"

// The hub's link events: when the status for the pages is pushed and what it says, when the
// no-device handling runs, and the serial-number query.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "shell/track_cursor_widget.h"
#include "tests/shell/hub_rig.h"
#include "web/browser_tab_bar.h"

namespace {

// Expected pushes are compared as whole strings, so key order and spacing count too: the keys
// stand in alphabetical order with no blanks, as Qt writes compact JSON.
const QString kConnected = QStringLiteral(R"({"chip_type":"x86","connected":true,"status":""})");
const QString kDisconnected =
    QStringLiteral(R"({"chip_type":"x86","connected":false,"status":""})");

// The length is given because the last two bytes are zero; without it the array would end at the
// first NUL and hold three bytes.
const QByteArray kStatusQuery("\x0A\x04\xA0\x00\x00", 5);

QStringList times(int n, const QString& text) {
    QStringList list;
    for (int i = 0; i < n; ++i) {
        list << text;
    }
    return list;
}

}  // namespace

class TestMainWindowDevice : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void linkWeights_data();
    void linkWeights();
    void statusJsonForThePages();
    void serialIsAskedForUntilTheMouseAnswers();
    void pagesAskingGetTheLinkedMouse();
    void aLinkShowsTheNormalTrayIcon();

  private:
    // Outlives every test of the class, so the settings written by one hub stay in place until the
    // object is destroyed.
    QTemporaryDir home_;
};

void TestMainWindowDevice::initTestCase() {
    QVERIFY(home_.isValid());
    // Must come before the first HubRig, so that the hub's settings and endpoints are already the
    // temporary ones when it is built.
    useTemporaryHome(home_.path());
    QLoggingCategory::setFilterRules("*.info=false\n*.warning=false");
}

// Each event: "c" connect, "d" disconnect, "k" keep-connected, "x" keep-disconnect, followed by
// the transport type (1 USB, 2 Bluetooth LE) and an optional repeat count ("x2*67"); "f" runs
// the pending delayed status push.
void TestMainWindowDevice::linkWeights_data() {
    QTest::addColumn<QString>("events");
    QTest::addColumn<bool>("bleLinked");  // the Bluetooth LE link exists in the device stack
    QTest::addColumn<QStringList>("pushes");
    QTest::addColumn<int>("noDevice");
    // Only "f" runs a delayed push. Rows with "c2" and no "f" leave that push pending, so it is
    // missing from their expected list.
    QTest::newRow("BLE connect pushes 2200 ms later")
        << "c2 f" << false << QStringList{kConnected} << 0;
    QTest::newRow("USB connect pushes at once") << "c1" << false << QStringList{kConnected} << 0;
    // Of the seven keep-connected events the first, fourth and seventh push, which makes three;
    // the connect's own push stays pending.
    QTest::newRow("BLE: first keep-connected pushes, then every third")
        << "c2 k2 k2 k2 k2 k2 k2 k2" << false << QStringList{kConnected, kConnected, kConnected}
        << 0;
    QTest::newRow("USB pushes on every keep-connected")
        << "c1 k1 k1" << false << QStringList{kConnected, kConnected, kConnected} << 0;
    QTest::newRow("USB lost, BLE still linked: nothing") << "d1" << true << QStringList{} << 0;
    QTest::newRow("USB lost alone") << "d1" << false << QStringList{kDisconnected} << 1;
    QTest::newRow("BLE lost alone") << "d2" << false << QStringList{} << 1;
    QTest::newRow("BLE keep-disconnect: once past 200, at most twice a link")
        << "c2 x2*66 x2 x2*67 x2*300" << false << QStringList{} << 2;
    // The loss itself is the first run, as in the "BLE lost alone" row, so the 134 events after it
    // may add just one more.
    QTest::newRow("BLE keep-disconnect after a loss counts on to two")
        << "d2 x2*67 x2*67" << false << QStringList{} << 2;
    // Two runs come before the connect and one after it. The third shows that the limit of two is
    // lifted by the connect.
    QTest::newRow("a connect makes the link count afresh")
        << "x2*134 c2 x2*67" << false << QStringList{} << 3;
    // 50 + 1 events give 51 pushes, one for each, while the no-device handling runs a single time.
    QTest::newRow("USB keep-disconnect: past 150, pushes every time")
        << "x1*50 x1" << false << times(51, kDisconnected) << 1;
}

void TestMainWindowDevice::linkWeights() {
    QFETCH(QString, events);
    QFETCH(bool, bleLinked);
    QFETCH(QStringList, pushes);
    QFETCH(int, noDevice);
    // A new hub for each row, so the counts kept by one row's hub don't carry over into the next.
    HubRig rig;
    if (bleLinked) {
        QVERIFY(rig.linkBle());
        QTest::qWait(100);  // what the link itself has queued runs before the spy starts
    }
    // The test plays the supervisor's events itself.
    DeviceManager* dm = rig.factory->manager;
    MainWindow* hub = rig.hub.get();
    // With these four connections cut, the device stack's own link events no longer reach the hub,
    // and the counts below come from the row's events alone.
    for (auto signal :
         {&DeviceManager::transportConnected, &DeviceManager::transportDisconnected,
          &DeviceManager::transportKeepConnected, &DeviceManager::transportKeepDisconnect}) {
        QObject::disconnect(dm, signal, hub, nullptr);
    }
    // Drops steps scheduled while the hub was built or linked; a 2200 ms one among them would be
    // run by "f" along with the row's own.
    rig.factory->steps.clear();

    QSignalSpy spy(hub, &MainWindow::SendUpdateInfoSignal);
    TrackCursorWidget* badge = TrackCursorWidget::instance();
    int noDeviceRuns = 0;
    for (const QString& token : events.split(' ')) {
        if (token == "f") {
            rig.factory->fire(2200);
            continue;
        }
        // "x2*67" becomes the parts "2" and "67": type 2, repeated 67 times. Without a "*" the
        // event is played once.
        const QStringList parts = token.mid(1).split('*');
        const int type = parts.at(0).toInt();
        const int repeat = parts.size() > 1 ? parts.at(1).toInt() : 1;
        for (int i = 0; i < repeat; ++i) {
            badge->showTip("x");  // the no-device handling hides it
            switch (token.at(0).toLatin1()) {
                case 'c':
                    hub->onTransportConnected(type);
                    break;
                case 'd':
                    hub->onTransportDisconnected(type);
                    break;
                case 'k':
                    hub->onTransportKeepConnected(type);
                    break;
                case 'x':
                    hub->onTransportKeepDisconnect(type);
                    break;
                default:
                    QFAIL("bad event");
            }
            // The badge was shown just before the event, so finding it hidden now means the
            // no-device handling ran for this event.
            noDeviceRuns += badge->isVisible() ? 0 : 1;
        }
    }
    QStringList pushed;
    for (const QList<QVariant>& args : spy) {
        pushed << args.at(0).toString();
    }
    QCOMPARE(pushed, pushes);
    QCOMPARE(noDeviceRuns, noDevice);
    // The badge is one shared instance, and an event without the no-device handling leaves it
    // visible after the row.
    badge->hide();
}

void TestMainWindowDevice::statusJsonForThePages() {
    HubRig rig;
    QSignalSpy spy(rig.hub.get(), &MainWindow::SendUpdateInfoSignal);
    rig.hub->onDeviceStatusChanged(QStringLiteral(R"({"battery":80,"mode":1})"));
    QCOMPARE(spy.count(), 1);
    // The device's status travels as a string inside the outer JSON, not as a nested object, hence
    // its escaped quotes.
    const QString expected =
        "{\"chip_type\":\"x86\",\"connected\":true,\"status\":\"{\\\"battery\\\":80,\\\"mode\\\":1}"
        "\"}";
    QCOMPARE(spy.at(0).at(0).toString(), expected);
}

void TestMainWindowDevice::serialIsAskedForUntilTheMouseAnswers() {
    HubRig rig;
    QSignalSpy snChanged(rig.hub.get(), &MainWindow::snChanged);
    // The link is made by hand because linkBle() also pushes a status packet, which is the very
    // answer that ends the asking.
    rig.factory->ble->setLinked(true);
    rig.factory->manager->connectMgr()->onCheckTimer();
    FakeTransport* ble = rig.factory->ble;
    // Asked at the connect and again every second while the mouse stays silent.
    QTRY_VERIFY_WITH_TIMEOUT(ble->writes().count(kStatusQuery) >= 3, 10000);

    ble->pushData(HubRig::statusPacket(5));
    QTRY_COMPARE(snChanged.count(), 1);
    QCOMPARE(AppSettings::instance().device_serial_num.value, QStringLiteral("SN-TEST"));
    QSettings ini(AppSettings::settingsFilePath(), QSettings::IniFormat);
    QCOMPARE(ini.value("device_serial_num").toString(), QStringLiteral("SN-TEST"));
    // The wait covers more than two of the one-second query periods, so an unchanged count shows
    // that the asking has stopped.
    const int asked = ble->writes().count(kStatusQuery);
    QTest::qWait(2500);
    QCOMPARE(ble->writes().count(kStatusQuery), asked);
}

// The pages' bridge coming up, and the pages asking again, get the status of the linked mouse;
// without a mouse they get nothing.
void TestMainWindowDevice::pagesAskingGetTheLinkedMouse() {
    HubRig rig;
    AIMain* web = rig.factory->web.get();
    QSignalSpy spy(rig.hub.get(), &MainWindow::SendUpdateInfoSignal);
    emit web->webConnected();
    emit web->reputDeviceStatus();
    QCOMPARE(spy.count(), 0);

    QVERIFY(rig.linkBle(5));
    QTest::qWait(100);
    // Forgets the pushes caused by linking, so that the next packet is seen to give exactly one.
    spy.clear();
    rig.factory->ble->pushData(HubRig::statusPacket(5));
    QTRY_COMPARE(spy.count(), 1);
    // Read after the push has arrived; the expected text is built around the manager's own current
    // status.
    const QString status = rig.factory->manager->getStatusJson();
    QVERIFY(status.contains("\"deviceType\":5"));
    const QString expected = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"chip_type", "x86"}, {"connected", true}, {"status", status}})
            .toJson(QJsonDocument::Compact));
    spy.clear();
    const int asked = rig.factory->ble->writes().count(kStatusQuery);
    emit web->webConnected();
    emit web->reputDeviceStatus();
    // Compared without waiting: both pushes must be made while the signals are being emitted. The
    // query to the mouse may come later, so it is waited for.
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toString(), expected);
    QCOMPARE(spy.at(1).at(0).toString(), expected);
    QTRY_VERIFY(rig.factory->ble->writes().count(kStatusQuery) > asked);
    // The tabs of a voice mouse: a main tab and "AI Chat".
    QCOMPARE(web->tabBar()->count(), 2);
}

// Whatever the tray showed before, a mouse linking brings back the normal icon.
void TestMainWindowDevice::aLinkShowsTheNormalTrayIcon() {
    HubRig rig;
    QSystemTrayIcon* tray = rig.hub->trayIcon();
    QVERIFY(tray != nullptr);
    // Copies of an icon share its cache key, while an icon made anew gets another, even with the
    // same picture. The last check therefore asks for the hub's original icon itself.
    const qint64 normal = tray->icon().cacheKey();
    QPixmap other(16, 16);
    other.fill(Qt::darkGray);
    tray->setIcon(QIcon(other));
    // Makes sure the swap took effect; otherwise the final comparison would hold without the link
    // having done anything.
    QVERIFY(tray->icon().cacheKey() != normal);

    QVERIFY(rig.linkBle(5));
    QCOMPARE(tray->icon().cacheKey(), normal);
}

QTEST_MAIN(TestMainWindowDevice)
#include "test_mainwindow_device.moc"

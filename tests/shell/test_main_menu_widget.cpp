/*
 * Checks the UDP listener inside MainMenuWidget, which asks for the web window to come back when
 * the right notice arrives. initTestCase() makes one listener, mode_, that the tests share, and
 * connects its signal to a slot that shows webWindow_. The notice tests put that window in a
 * state, send datagrams from a separate socket and count the signals. The port test gives mode_
 * up, so tests that need the listener have to be declared before it.
 */
#include <QApplication>
#include <QHostAddress>
#include <QSignalSpy>
#include <QUdpSocket>
#include <QtTest>
#include <memory>

#include "core/constants.h"
#include "shell/main_menu_widget.h"

// The listener's port is fixed, so this test runs alone (SERIAL); another build folder's test may
// still hold the port for a moment, which the fixture waits out.
namespace {

enum class WindowState { Hidden, Minimised, Visible, Maximised };

// Hides the window and clears its state first, so that nothing of the previous row, such as being
// maximised, carries over; Hidden then needs no further step.
void putInState(QWidget& window, WindowState state) {
    window.hide();
    window.setWindowState(Qt::WindowNoState);
    switch (state) {
        case WindowState::Hidden:
            break;
        case WindowState::Minimised:
            window.showMinimized();
            break;
        case WindowState::Visible:
            window.showNormal();
            break;
        case WindowState::Maximised:
            window.showMaximized();
            break;
    }
}

// Sends the datagrams in order from one socket. An empty one counts as sent when writeDatagram()
// returns 0. A failing QCOMPARE leaves only this helper, but marks the running test as failed.
void sendToListener(const QList<QByteArray>& datagrams) {
    QUdpSocket sender;
    for (const QByteArray& datagram : datagrams) {
        QCOMPARE(
            sender.writeDatagram(datagram, QHostAddress::LocalHost, constants::kSingleInstancePort),
            qint64(datagram.size()));
    }
}

}  // namespace

// Lets the enum travel in a QVariant, as the "state" column needs; the macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(WindowState)

class TestMainMenuWidget : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void windowSetUp();
    void noticeByWindowState_data();
    void noticeByWindowState();
    void portAlreadyTakenLeavesNoListener();
    void cleanupTestCase();

  private:
    // Declared before mode_ and so destroyed after it: the listener is given this window's
    // address.
    QWidget webWindow_;
    std::unique_ptr<MainMenuWidget> mode_;
};

// A widget that did not get the port is dropped and a fresh one tried 200 ms later, for up to two
// minutes. Each failed try empties mode_, so it is null after the loop only when no try succeeded.
void TestMainMenuWidget::initTestCase() {
    QElapsedTimer waited;
    waited.start();
    do {
        mode_ = std::make_unique<MainMenuWidget>(&webWindow_);
        if (mode_->isListening()) {
            break;
        }
        mode_.reset();
        QTest::qWait(200);
    } while (waited.elapsed() < 120000);
    QVERIFY2(mode_, "port 7755 stayed taken for 2 minutes");
    // The stand-in for the web window's own restore.
    connect(mode_.get(), &MainMenuWidget::webWindowRestoreRequested, &webWindow_,
            [this] { webWindow_.showNormal(); });
}

void TestMainMenuWidget::windowSetUp() {
    QVERIFY(mode_->windowFlags() & Qt::Tool);
    QVERIFY(mode_->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(mode_->testAttribute(Qt::WA_TranslucentBackground));
    QVERIFY(!mode_->windowIcon().isNull());
    QVERIFY(mode_->isHidden());
    auto* socket = mode_->findChild<QUdpSocket*>();
    // Bound to the loopback address alone, so datagrams from other machines do not reach it.
    QCOMPARE(socket->localAddress(), QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(socket->localPort(), constants::kSingleInstancePort);
}

void TestMainMenuWidget::noticeByWindowState_data() {
    QTest::addColumn<WindowState>("state");
    QTest::addColumn<QList<QByteArray>>("datagrams");
    QTest::addColumn<int>("restores");
    const QByteArray notice("tavrix already open");
    // The text is spelled out above so that a changed constant fails here. It has 19 characters,
    // which makes left(18) below drop just the last letter.
    QCOMPARE(notice, QByteArray(constants::kSingleInstanceNotice));
    using S = WindowState;
    using L = QList<QByteArray>;
    QTest::newRow("exact, hidden") << S::Hidden << L{notice} << 1;
    QTest::newRow("exact, minimised") << S::Minimised << L{notice} << 1;
    // The text matches in this row and the next, but a window already on screen needs no restore,
    // so 0 signals are expected.
    QTest::newRow("exact, visible") << S::Visible << L{notice} << 0;
    QTest::newRow("exact, maximised") << S::Maximised << L{notice} << 0;
    QTest::newRow("with a newline") << S::Hidden << L{notice + '\n'} << 0;
    QTest::newRow("other letter case") << S::Hidden << L{"Tavrix Already Open"} << 0;
    QTest::newRow("cut short") << S::Hidden << L{notice.left(18)} << 0;
    // The text counts up to its first NUL: this one still reads as the notice, while a leading NUL
    // leaves nothing to match. The explicit lengths keep QByteArray from stopping at the NUL
    // itself.
    QTest::newRow("NUL-cut") << S::Hidden << L{notice + QByteArray("\0tail", 5)} << 1;
    QTest::newRow("NUL first") << S::Hidden << L{QByteArray("\0", 1) + notice} << 0;
    QTest::newRow("empty") << S::Hidden << L{QByteArray()} << 0;
    // Queued notices are all read at once; the second finds the window already back.
    QTest::newRow("noise then two notices") << S::Minimised << L{"noise", notice, notice} << 1;
}

void TestMainMenuWidget::noticeByWindowState() {
    QFETCH(WindowState, state);
    QFETCH(QList<QByteArray>, datagrams);
    QFETCH(int, restores);
    putInState(webWindow_, state);
    const bool wasMaximised = webWindow_.isMaximized();
    QSignalSpy restored(mode_.get(), &MainMenuWidget::webWindowRestoreRequested);
    auto* socket = mode_->findChild<QUdpSocket*>();
    sendToListener(datagrams);
    // Loopback delivery is done when the send returns: the queue empties only by the slot.
    QVERIFY(socket->hasPendingDatagrams());
    QTRY_VERIFY(!socket->hasPendingDatagrams());
    QCoreApplication::processEvents();
    // The restore slot runs directly inside the signal, as both objects live in this thread. With
    // two notices queued, the window is therefore already shown when the second is read, and the
    // count stays 1.
    QCOMPARE(restored.count(), restores);
    if (restores > 0) {
        QVERIFY(webWindow_.isVisible());
        QVERIFY(!webWindow_.isMinimized());
    } else {
        QCOMPARE(webWindow_.isVisible(), state != WindowState::Hidden);
        QCOMPARE(webWindow_.isMaximized(), wasMaximised);
    }
}

void TestMainMenuWidget::portAlreadyTakenLeavesNoListener() {
    // The fixture's listener holds the port; a second one cannot have it.
    webWindow_.hide();
    // Has to come before the second widget is made, whose failed bind logs the warning; the test
    // also fails if the warning never appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("single-instance listener: cannot bind"));
    auto second = std::make_unique<MainMenuWidget>(&webWindow_);
    QVERIFY(!second->isListening());
    QSignalSpy secondRestored(second.get(), &MainMenuWidget::webWindowRestoreRequested);
    QSignalSpy firstRestored(mode_.get(), &MainMenuWidget::webWindowRestoreRequested);
    sendToListener({constants::kSingleInstanceNotice});
    // The window was hidden above, so the listener that holds the port has a reason to ask for a
    // restore.
    QTRY_COMPARE(firstRestored.count(), 1);
    QCOMPARE(secondRestored.count(), 0);
    second.reset();
    // Without the first one the port is free for a listener again.
    mode_.reset();
    auto third = std::make_unique<MainMenuWidget>(&webWindow_);
    QVERIFY(third->isListening());
}

// Already empty when the port test ran to its end; otherwise this gives the port back before the
// test object goes.
void TestMainMenuWidget::cleanupTestCase() {
    mode_.reset();
}

QTEST_MAIN(TestMainMenuWidget)
#include "test_main_menu_widget.moc"

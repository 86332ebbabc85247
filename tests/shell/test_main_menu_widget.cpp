#include <sys/stat.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "core/constants.h"
#include "core/startup_helpers.h"
#include "kits/platform/local_notice_socket.h"
#include "shell/main_menu_widget.h"

// The listener sits beside the single-instance lock under the home; each home here is a
// temporary folder, so the test runs beside a running program and beside other build folders.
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

// Points the home at folder and makes the lock's folder there, as the lock does before the
// mode window is made.
QString useHome(const QString& folder) {
    qputenv("HOME", QFile::encodeName(folder));
    const QString lockFolder = singleInstanceLockFolder();
    if (!QDir().mkpath(lockFolder)) {
        return QString();
    }
    QFile::setPermissions(lockFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return lockFolder;
}

void sendToListener(const QString& lockFolder, const QList<QByteArray>& datagrams) {
    for (const QByteArray& datagram : datagrams) {
        QVERIFY(LocalNoticeSocket::send(
            lockFolder, QString::fromLatin1(constants::kSingleInstanceSocket), datagram));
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
    void twoHomesEachHearTheirOwn();
    void listenerWithoutItsFolder();
    void cleanupTestCase();

  private:
    QTemporaryDir home_;
    QString lockFolder_;
    // Declared before mode_ and so destroyed after it: the listener is given this window's
    // address.
    QWidget webWindow_;
    std::unique_ptr<MainMenuWidget> mode_;
};

void TestMainMenuWidget::initTestCase() {
    lockFolder_ = useHome(home_.path());
    QVERIFY(!lockFolder_.isEmpty());
    mode_ = std::make_unique<MainMenuWidget>(&webWindow_);
    QVERIFY(mode_->isListening());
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
    auto* socket = mode_->findChild<LocalNoticeSocket*>();
    QCOMPARE(socket->path(), lockFolder_ + "/tarvikmouse_20240712_v10.notice");
    struct stat info {};
    QVERIFY(::lstat(QFile::encodeName(socket->path()).constData(), &info) == 0);
    QVERIFY(S_ISSOCK(info.st_mode));
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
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
    auto* socket = mode_->findChild<LocalNoticeSocket*>();
    QSignalSpy arrived(socket, &LocalNoticeSocket::readyRead);
    sendToListener(lockFolder_, datagrams);
    // Every datagram is queued when its send returns, so one reading takes them all, and the
    // slot empties what was read.
    QVERIFY(arrived.wait(10000));
    QVERIFY(!socket->hasPendingNotices());
    QCoreApplication::processEvents();
    QCOMPARE(restored.count(), restores);
    if (restores > 0) {
        QVERIFY(webWindow_.isVisible());
        QVERIFY(!webWindow_.isMinimized());
    } else {
        QCOMPARE(webWindow_.isVisible(), state != WindowState::Hidden);
        QCOMPARE(webWindow_.isMaximized(), wasMaximised);
    }
}

// Two users signed in at once, or one user under two homes: each start hands over to its own
// first instance alone.
void TestMainMenuWidget::twoHomesEachHearTheirOwn() {
    webWindow_.hide();
    QTemporaryDir otherHome;
    const QString otherFolder = useHome(otherHome.path());
    QWidget otherWebWindow;
    auto other = std::make_unique<MainMenuWidget>(&otherWebWindow);
    qputenv("HOME", QFile::encodeName(home_.path()));
    QVERIFY(other->isListening());
    QVERIFY(mode_->isListening());
    QSignalSpy otherRestored(other.get(), &MainMenuWidget::webWindowRestoreRequested);
    QSignalSpy firstRestored(mode_.get(), &MainMenuWidget::webWindowRestoreRequested);

    sendToListener(otherFolder, {constants::kSingleInstanceNotice});
    QTRY_COMPARE(otherRestored.count(), 1);
    QCOMPARE(firstRestored.count(), 0);
    sendToListener(lockFolder_, {constants::kSingleInstanceNotice});
    QTRY_COMPARE(firstRestored.count(), 1);
    QCOMPARE(otherRestored.count(), 1);
}

// Without a usable lock folder the program runs on without a listener, and says so.
void TestMainMenuWidget::listenerWithoutItsFolder() {
    QTemporaryDir empty;
    qputenv("HOME", QFile::encodeName(empty.path()));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("single-instance listener: cannot open .*"
                                            "; a second start will not bring this window back"));
    MainMenuWidget lonely(&webWindow_);
    qputenv("HOME", QFile::encodeName(home_.path()));
    QVERIFY(!lonely.isListening());
}

// Already empty when the port test ran to its end; otherwise this gives the port back before the
// test object goes.
void TestMainMenuWidget::cleanupTestCase() {
    mode_.reset();
}

QTEST_MAIN(TestMainMenuWidget)
#include "test_main_menu_widget.moc"

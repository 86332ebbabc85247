// Which login session is at the screen, asked of a simulated logind on a private system bus:
// the session of this process found by its id or by $XDG_SESSION_ID, its "Active" property
// followed through the signal (with the value, or named only as changed), and the program's
// usual behaviour wherever there is no logind to ask.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QSignalSpy>
#include <QtTest>

#include "kits/platform/session_activity.h"
#include "tests/fakes/logind/simulated_logind.h"
#include "tests/fakes/system_bus/private_system_bus.h"

namespace {

QStringList g_lines;

void keepLines(QtMsgType, const QMessageLogContext&, const QString& text) {
    g_lines << text;
}

int linesWith(const QString& part) {
    int n = 0;
    for (const QString& line : qAsConst(g_lines)) {
        n += line.contains(part) ? 1 : 0;
    }
    return n;
}

}  // namespace

class TestSessionActivity : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void followsItsSession_data();
    void followsItsSession();
    void withoutLogindActsAsAlways_data();
    void withoutLogindActsAsAlways();

  private:
    PrivateSystemBus bus_;
    QtMessageHandler previous_ = nullptr;
};

void TestSessionActivity::initTestCase() {
    QString error;
    QVERIFY2(bus_.start(&error), qPrintable(error));
}

void TestSessionActivity::init() {
    qunsetenv("XDG_SESSION_ID");
    g_lines.clear();
    previous_ = qInstallMessageHandler(keepLines);
}

void TestSessionActivity::cleanup() {
    qInstallMessageHandler(previous_);
}

void TestSessionActivity::followsItsSession_data() {
    QTest::addColumn<bool>("byProcess");
    QTest::addColumn<bool>("startsActive");
    QTest::addColumn<bool>("invalidated");
    QTest::newRow("by process, at the screen, values") << true << true << false;
    QTest::newRow("by process, away, values") << true << false << false;
    QTest::newRow("by process, away, named only") << true << false << true;
    // A process outside every session (started by the user's service manager).
    QTest::newRow("by XDG_SESSION_ID, at the screen, values") << false << true << false;
    QTest::newRow("by XDG_SESSION_ID, at the screen, named only") << false << true << true;
}

void TestSessionActivity::followsItsSession() {
    QFETCH(bool, byProcess);
    QFETCH(bool, startsActive);
    QFETCH(bool, invalidated);
    SimulatedLogind logind;
    QString error;
    QVERIFY2(logind.start(bus_.address(), &error), qPrintable(error));
    // Another session at the screen beside ours, on the same seat.
    QVERIFY(!logind.addSession("other", !startsActive).isEmpty());
    const QString path = logind.addSession("mine", startsActive);
    QVERIFY(!path.isEmpty());
    if (byProcess) {
        QVERIFY(logind.mapProcess(QCoreApplication::applicationPid(), "mine"));
    } else {
        qputenv("XDG_SESSION_ID", "mine");
    }

    SessionActivity activity;
    QSignalSpy changes(&activity, &SessionActivity::activeChanged);
    QCOMPARE(activity.isActive(), false);
    activity.start();
    const auto expected = [](bool active) {
        return active ? SessionActivity::State::Active : SessionActivity::State::Inactive;
    };
    QTRY_COMPARE(activity.state(), expected(startsActive));
    QCOMPARE(activity.sessionPath(), path);
    // Found away, it stays as it was before the answer: no change to tell.
    QCOMPARE(changes.count(), startsActive ? 1 : 0);

    // The other session's changes say nothing about ours.
    QVERIFY(logind.setActive("other", startsActive, invalidated));
    QVERIFY(logind.setActive("mine", !startsActive, invalidated));
    QTRY_COMPARE(activity.state(), expected(!startsActive));
    QVERIFY(logind.setActive("mine", startsActive, invalidated));
    QTRY_COMPARE(activity.state(), expected(startsActive));
    QTest::qWait(200);
    QList<bool> seen;
    for (const QList<QVariant>& change : qAsConst(changes)) {
        seen << change.at(0).toBool();
    }
    const QList<bool> wanted =
        startsActive ? QList<bool>{true, false, true} : QList<bool>{true, false};
    QCOMPARE(seen, wanted);
    QCOMPARE(linesWith("No login session to follow"), 0);
}

void TestSessionActivity::withoutLogindActsAsAlways_data() {
    QTest::addColumn<QString>("setting");
    QTest::newRow("no system bus") << "no bus";
    QTest::newRow("no logind on the bus") << "no service";
    QTest::newRow("no session for this process") << "no session";
    QTest::newRow("XDG_SESSION_ID unknown to logind") << "unknown id";
}

void TestSessionActivity::withoutLogindActsAsAlways() {
    QFETCH(QString, setting);
    SimulatedLogind logind;
    if (setting != "no service" && setting != "no bus") {
        QString error;
        QVERIFY2(logind.start(bus_.address(), &error), qPrintable(error));
        QVERIFY(!logind.addSession("someone", false).isEmpty());
    }
    if (setting == "unknown id") {
        qputenv("XDG_SESSION_ID", "gone");
    }
    std::unique_ptr<SessionActivity> activity;
    if (setting == "no bus") {
        activity = std::make_unique<SessionActivity>(QDBusConnection::connectToBus(
            QStringLiteral("unix:path=/nonexistent/zephrin-bus"), QStringLiteral("no bus")));
    } else {
        activity = std::make_unique<SessionActivity>();
    }
    QSignalSpy changes(activity.get(), &SessionActivity::activeChanged);
    activity->start();
    QTRY_COMPARE(activity->state(), SessionActivity::State::NoLogind);
    QVERIFY(activity->isActive());
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0).at(0).toBool(), true);
    // Said once, whatever asks again.
    activity->start();
    QTest::qWait(200);
    QCOMPARE(linesWith("No login session to follow"), 1);
    QCOMPARE(changes.count(), 1);
}

QTEST_GUILESS_MAIN(TestSessionActivity)
#include "test_session_activity.moc"

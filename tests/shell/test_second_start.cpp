#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

// A second start of the real program brings the first one's web window back and ends at once.
// Both run with a home and folders of their own (settings, lock and hand-over, data, cache), so
// the test runs beside a running copy of the program and beside other build folders.
namespace {

QString xdotoolOutput(const QStringList& arguments) {
    QProcess xdotool;
    xdotool.start("xdotool", arguments);
    xdotool.waitForFinished(10000);
    return QString::fromLatin1(xdotool.readAllStandardOutput()).trimmed();
}

QStringList visibleWindowsOf(qint64 pid) {
    return xdotoolOutput({"search", "--onlyvisible", "--pid", QString::number(pid)})
        .split('\n', Qt::SkipEmptyParts);
}

QString windowName(const QString& window) {
    return xdotoolOutput({"getwindowname", window});
}

bool xdotool(const QStringList& arguments) {
    return QProcess::execute("xdotool", arguments) == 0;
}

}  // namespace

class TestSecondStart : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void secondStartBringsTheWebWindowBack_data();
    void secondStartBringsTheWebWindowBack();
    void cleanupTestCase();

  private:
    int runSecondStart();

    QTemporaryDir home_;
    QProcessEnvironment environment_;
    QProcess first_;
    QString webWindow_;
};

void TestSecondStart::initTestCase() {
    auto windowManagerRuns = []() {
        QProcess xprop;
        xprop.start("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"});
        return xprop.waitForFinished(10000) && xprop.readAllStandardOutput().contains("window id");
    };
    QVERIFY2(QTest::qWaitFor(windowManagerRuns, 30000), "no window manager runs on this display");
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("HOME", home_.path());
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const QString folder = home_.path() + '/' + name;
        QVERIFY(QDir().mkpath(folder));
        QFile(folder).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                     QFileDevice::ExeOwner);
        environment_.insert(name, folder);
    }
    environment_.insert("QT_QPA_PLATFORM", "xcb");
    first_.setProcessEnvironment(environment_);
    first_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first_.setStandardOutputFile(home_.path() + "/first.log");
    first_.start(qEnvironmentVariable("ZEPHRIN_BIN_DIR") + "/Zephrin", QStringList());
    QVERIFY(first_.waitForStarted());
    // The web window is the program's window named after it (the hub and the mode window
    // stay hidden).
    auto webWindowShown = [this] {
        for (const QString& window : visibleWindowsOf(first_.processId())) {
            if (windowName(window).compare("zephrin", Qt::CaseInsensitive) == 0) {
                webWindow_ = window;
                return true;
            }
        }
        return false;
    };
    QVERIFY2(QTest::qWaitFor(webWindowShown, 60000), "the first start shows no web window");
    QVERIFY(first_.state() == QProcess::Running);
    // The hub shows the web window once more, a little over 3 s after its start; only after
    // that does a window put away stay away until something brings it back.
    QTest::qWait(5000);
}

int TestSecondStart::runSecondStart() {
    QProcess second;
    second.setProcessEnvironment(environment_);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(qEnvironmentVariable("ZEPHRIN_BIN_DIR") + "/Zephrin", QStringList());
    if (!second.waitForFinished(30000)) {
        second.kill();
        second.waitForFinished();
        return -1;
    }
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -2;
}

void TestSecondStart::secondStartBringsTheWebWindowBack_data() {
    QTest::addColumn<QStringList>("putAway");
    QTest::newRow("minimised") << QStringList{"windowminimize", "--sync"};
    // Closing the web window only hides it (the program stays in the tray).
    QTest::newRow("closed") << QStringList{"windowactivate", "--sync", "%1", "key", "alt+F4"};
}

void TestSecondStart::secondStartBringsTheWebWindowBack() {
    QFETCH(QStringList, putAway);
    QStringList arguments;
    for (const QString& argument : putAway) {
        arguments << (argument == "%1" ? webWindow_ : argument);
    }
    if (!arguments.contains(webWindow_)) {
        arguments << webWindow_;
    }
    QVERIFY(xdotool(arguments));
    QTRY_VERIFY_WITH_TIMEOUT(!visibleWindowsOf(first_.processId()).contains(webWindow_), 10000);
    QTest::qWait(1000);
    QVERIFY(!visibleWindowsOf(first_.processId()).contains(webWindow_));

    QCOMPARE(runSecondStart(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(visibleWindowsOf(first_.processId()).contains(webWindow_), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(xdotoolOutput({"getactivewindow"}), webWindow_, 10000);
    QVERIFY(first_.state() == QProcess::Running);
}

void TestSecondStart::cleanupTestCase() {
    if (first_.state() == QProcess::NotRunning) {
        return;
    }
    first_.terminate();
    if (!first_.waitForFinished(10000)) {
        first_.kill();
        first_.waitForFinished();
    }
}

QTEST_GUILESS_MAIN(TestSecondStart)
#include "test_second_start.moc"

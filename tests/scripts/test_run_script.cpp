/*
 * Runs the start script through bash once for each row of display settings and checks how it
 * refuses. A row gives the values of DISPLAY and WAYLAND_DISPLAY and a piece of the message
 * expected on standard error. The test function builds the child's environment from these, waits
 * for the exit and compares: exit code 1, the message, nothing on standard output and no build
 * folder.
 */
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// scripts/run without a usable display: it says what is missing before it sets up or builds
// anything (the build folder it was pointed at stays absent).
class TestRunScript : public QObject {
    Q_OBJECT
  private slots:
    void missingDisplayIsReportedFirst_data() {
        QTest::addColumn<QString>("display");  // empty: unset
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<QString>("says");
        QTest::newRow("no graphical session") << ""
                                              << ""
                                              << "(DISPLAY is not set)";
        QTest::newRow("Wayland without X") << ""
                                           << "wayland-0"
                                           << "this Wayland session";
        QTest::newRow("display nobody serves") << ":4711"
                                               << ""
                                               << "cannot open the X display \":4711\"";
    }
    void missingDisplayIsReportedFirst() {
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QFETCH(QString, says);
        // Only the row that names a display needs xdpyinfo; where it is missing, that row is
        // skipped and the two rows without DISPLAY still run.
        if (!display.isEmpty() && QStandardPaths::findExecutable("xdpyinfo").isEmpty()) {
            QSKIP("xdpyinfo (x11-utils) is not installed");
        }
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child inherits the caller's environment, PATH included, so both variables go first;
        // otherwise the session running the tests would leak into rows that want them unset.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        if (!display.isEmpty()) {
            env.insert("DISPLAY", display);
        }
        if (!wayland.isEmpty()) {
            env.insert("WAYLAND_DISPLAY", wayland);
        }
        env.insert("ZEPHRIN_BUILD_DIR", dir.filePath("build"));
        QProcess run;
        run.setProcessEnvironment(env);
        run.start("bash", {qEnvironmentVariable("ZEPHRIN_SOURCE_DIR") + "/scripts/run"});
        // False as well when bash could not be started, so the exit code below belongs to a
        // finished run.
        QVERIFY(run.waitForFinished(20000));
        QCOMPARE(run.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(run.readAllStandardError());
        QVERIFY2(err.contains(says), qPrintable(err));
        QVERIFY(run.readAllStandardOutput().isEmpty());
        QVERIFY(!QFileInfo::exists(dir.filePath("build")));
    }
};

QTEST_GUILESS_MAIN(TestRunScript)
#include "test_run_script.moc"

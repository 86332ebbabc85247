// The update offer and the hand-over to the updater, restart and cache clean-up through the
// hub's process launcher, the restart helper for real against a dummy program, and the switch
// of the interface language.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "cloud/update_check_thread.h"
#include "shell/restart_helper.h"
#include "speech/voice_record_manager.h"
#include "speech/voice_record_task.h"
#include "tests/shell/hub_rig.h"

namespace {

// Finds the box by scanning the application's top-level widgets, as the hub hands out no pointer
// to it. It returns null when no box is visible and the first one found when there are several, so
// a test closes earlier boxes before it looks for the next.
QMessageBox* shownBox() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box != nullptr && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// Works on the list returned by topLevelWidgets, a copy, so closing a box does not disturb the
// loop.
void closeBoxes() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(w) != nullptr) {
            w->close();
        }
    }
    // Deferred deletions normally wait for the event loop; sending them here removes any box that
    // deletes itself on close before the next lookup.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Stands for an already decoded update configuration, passed straight to parseUpgradeConfig so
// that no download is involved. The version has to count as newer than the running program, or no
// offer is shown.
QJsonObject offer(const QStringList& urls) {
    return QJsonObject{{"win", QJsonObject{{"latestVersion", "99.0.0"},
                                           {"changelog", "fixes"},
                                           {"downloadUrl", QJsonArray::fromStringList(urls)}}}};
}

}  // namespace

// Each test builds its own HubRig, whose factory records launches in a list instead of starting
// programs. The tests read that list and the hub's exiting flag; the settings and the temporary
// home are shared by them all.
class TestMainWindowUpdate : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    // QtTest calls this after every test function and data row, failed ones included, so a box
    // left open cannot be mistaken for the next test's.
    void cleanup() { closeBoxes(); }
    void acceptedUpdateStartsTheUpdaterThenEnds();
    void declinedOrFailedUpdateKeepsTheProgram();
    void noNewerVersionSaysSo();
    void restartAndCacheCleanUpStartTheHelperOnce_data();
    void restartAndCacheCleanUpStartTheHelperOnce();
    void cacheCleanUpClearsTheRelocatedCache();
    void restartHelperWaitsThenStartsTheProgram();
    void interfaceLanguage();

  private:
    QTemporaryDir home_;
};

void TestMainWindowUpdate::initTestCase() {
    QVERIFY(home_.isValid());
    useTemporaryHome(home_.path());
    QLoggingCategory::setFilterRules("*.info=false\n*.warning=false");
}

void TestMainWindowUpdate::acceptedUpdateStartsTheUpdaterThenEnds() {
    HubRig rig;
    QVERIFY(rig.linkBle(5));
    MainWindow* hub = rig.hub.get();
    AppSettings& s = AppSettings::instance();
    // The language must come out again as the updater's first argument, checked below.
    s.setGroupString(QStringLiteral("local"), s.ui_language, QStringLiteral("de"));
    emit rig.factory->web->SendWriteRecordSavePath(home_.path() + "/records");

    // A recording in progress is finished and saved before the updater starts.
    auto* records = hub->findChild<VoiceRecordManager*>();
    // 176 is the code that starts a recording; the task must exist before audio is written to it.
    hub->OnStartRecognizeFromSlot(176);
    QVERIFY(records->currentTask() != nullptr);
    records->writeAudioData(QByteArray(32000, 1));  // one second of audio
    bool savedBeforeLaunch = false;
    const QString recordDir = home_.path() + "/records";
    // Looks at the disk at the moment of the launch, since a check after the click could not tell
    // which came first. The flag starts false, so a callback that never runs fails the test too.
    rig.factory->onLaunch = [&] {
        QDirIterator it(recordDir, {"*.mp3"}, QDir::Files, QDirIterator::Subdirectories);
        savedBeforeLaunch = it.hasNext();
    };

    const QStringList urls{"https://dl.example/1.zip", "https://dl.example/2.zip",
                           "https://dl.example/3.zip"};
    hub->findChild<UpdateCheckThread*>()->parseUpgradeConfig(offer(urls));
    QMessageBox* box = shownBox();
    QVERIFY(box);
    // A modal exec() would hold parseUpgradeConfig in its own event loop, and the test could not
    // go on to click the button.
    QVERIFY(!box->isModal());
    QVERIFY(box->text().contains("99.0.0") && box->text().contains("fixes"));
    box->button(QMessageBox::Yes)->click();

    // Nothing is waited for after the click: saving, launching and the start of the exit all have
    // to happen within it.
    QCOMPARE(rig.factory->launches.size(), 1);
    const auto& launch = rig.factory->launches.first();
    QCOMPARE(launch.program,
             QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Plinthor")));
    // Four separate arguments here: "de", then the three addresses in the order offered.
    QCOMPARE(launch.arguments, QStringList{"de"} + urls);
    // Started first, then the program ends through its own exit path.
    QVERIFY(!launch.hubExiting);
    QVERIFY(savedBeforeLaunch);
    QVERIFY(hub->isExiting());
}

void TestMainWindowUpdate::declinedOrFailedUpdateKeepsTheProgram() {
    HubRig rig;
    MainWindow* hub = rig.hub.get();
    auto* checker = hub->findChild<UpdateCheckThread*>();
    checker->parseUpgradeConfig(offer({"https://dl.example/1.zip"}));
    QMessageBox* box = shownBox();
    QVERIFY(box);
    box->button(QMessageBox::No)->click();
    QVERIFY(rig.factory->launches.isEmpty());
    QVERIFY(!hub->isExiting());

    // An updater that does not start leaves this program running, and says so.
    closeBoxes();
    // The factory still records an attempt that fails, so the single launch counted below is this
    // one; the declined offer added none.
    rig.factory->launchSucceeds = false;
    checker->parseUpgradeConfig(offer({"https://dl.example/1.zip"}));
    shownBox()->button(QMessageBox::Yes)->click();
    QCOMPARE(rig.factory->launches.size(), 1);
    QVERIFY(!hub->isExiting());
    // The earlier boxes are closed or answered by now, so a visible one is the failure notice.
    QVERIFY(shownBox() != nullptr);
}

void TestMainWindowUpdate::noNewerVersionSaysSo() {
    HubRig rig;
    rig.hub->onUpdateInfoChecked(false, false, false, QString(), QString());
    QMessageBox* box = shownBox();
    QVERIFY(box);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    box->button(QMessageBox::Ok)->click();
    QVERIFY(rig.factory->launches.isEmpty());
}

void TestMainWindowUpdate::restartAndCacheCleanUpStartTheHelperOnce_data() {
    QTest::addColumn<bool>("cache");
    QTest::newRow("restart") << false;
    QTest::newRow("cache clean-up") << true;
}

void TestMainWindowUpdate::restartAndCacheCleanUpStartTheHelperOnce() {
    QFETCH(bool, cache);
    HubRig rig;
    MainWindow* hub = rig.hub.get();
    const auto trigger = [&] {
        if (cache) {
            emit rig.factory->web->cacheCleared();
        } else {
            hub->restartApp();
        }
    };
    trigger();
    trigger();  // a second request starts no second program

    QCOMPARE(rig.factory->launches.size(), 1);
    const auto& launch = rig.factory->launches.first();
    const QString cachePath =
        cache ? QDir(QCoreApplication::applicationDirPath()).filePath("cefCache") : QString();
    // The expected command is built by the same helper from this process's id, the cache folder
    // and this program's path. A plain restart passes an empty cache path.
    const RestartHelper::Command expected = RestartHelper::command(
        QCoreApplication::applicationPid(), cachePath, QCoreApplication::applicationFilePath());
    QCOMPARE(launch.program, expected.program);
    QCOMPARE(launch.arguments, expected.arguments);
    QVERIFY(!launch.hubExiting);
    QVERIFY(hub->isExiting());
}

// A program folder that cannot be written (an install under /opt or /usr) has the browser cache
// in the user's cache folder: that is the folder the clean-up clears, not one beside the program.
// Root writes anywhere, so the case runs again in a process of its own whose program folder is
// a read-only bind mount, in a mount namespace of that process alone.
void TestMainWindowUpdate::cacheCleanUpClearsTheRelocatedCache() {
    const QString programDir = QCoreApplication::applicationDirPath();
    if (QFileInfo(programDir).isWritable()) {
        // The folder is first bound onto itself because only a mount point can be remounted
        // read-only. Exit code 99 marks a failed mount, and exec makes the test program's exit
        // code the shell's own.
        const QString script = QStringLiteral(
            "p=$1; d=$2; shift 2; mount --bind \"$d\" \"$d\" && "
            "mount -o remount,ro,bind \"$d\" \"$d\" || exit 99; exec \"$p\" \"$@\"");
        QProcess child;
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start("unshare",
                    {"-m", "sh", "-c", script, "sh", QCoreApplication::applicationFilePath(),
                     programDir, "cacheCleanUpClearsTheRelocatedCache"});
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        if (child.exitCode() == 99) {
            QSKIP("no private read-only mounts here (unshare -m needs CAP_SYS_ADMIN)");
        }
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 output.constData());
        // A skipped test also exits with 0, so the output must show that the case really passed.
        QVERIFY2(output.contains("PASS   : TestMainWindowUpdate::"
                                 "cacheCleanUpClearsTheRelocatedCache()") &&
                     output.contains(" 0 failed, 0 skipped"),
                 output.constData());
        return;
    }

    // Reached only where the program folder is read-only, as in the child process started above.
    const QString relocated = qEnvironmentVariable("XDG_CACHE_HOME") + "/Zephrin/cefCache";
    HubRig rig;
    emit rig.factory->web->cacheCleared();
    QCOMPARE(rig.factory->launches.size(), 1);
    const RestartHelper::Command expected = RestartHelper::command(
        QCoreApplication::applicationPid(), relocated, QCoreApplication::applicationFilePath());
    QCOMPARE(rig.factory->launches.first().program, expected.program);
    QCOMPARE(rig.factory->launches.first().arguments, expected.arguments);
}

void TestMainWindowUpdate::restartHelperWaitsThenStartsTheProgram() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Paths that a script pasted together would break on.
    const QString folder = dir.path() + "/a b'c\"d $(touch x)";
    QVERIFY(QDir().mkpath(folder + "/cef Cache 'x'"));
    // The temporary QFile creates an empty file and closes it at once, so the cache folder is not
    // empty when the helper has to remove it.
    QFile(folder + "/cef Cache 'x'/data").open(QIODevice::WriteOnly);
    const QString program = folder + "/dummy 'program\"";
    const QString marker = dir.path() + "/started";
    {
        // The inner scope closes the script before it is run; Linux refuses to execute a file
        // still open for writing.
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$$\" > \"$ZEPHRIN_TEST_MARKER\"\n");
    }
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Set before the helper starts, so that the helper and then the dummy program inherit it.
    qputenv("ZEPHRIN_TEST_MARKER", marker.toUtf8());

    // The helper outlives a process of ours that plays the program being restarted.
    QProcess old;
    old.start("sleep", {"30"});
    QVERIFY(old.waitForStarted());
    const RestartHelper::Command helper =
        RestartHelper::command(old.processId(), folder + "/cef Cache 'x'", program);
    HubRig rig;
    QVERIFY(rig.factory->RealHubFactory::startDetached(helper.program, helper.arguments));

    // Half a second in which a helper that did not wait would have started the program or cleared
    // the cache.
    QTest::qWait(500);
    QVERIFY(!QFile::exists(marker));
    QVERIFY(QFile::exists(folder + "/cef Cache 'x'/data"));
    old.kill();
    // Also reaps the killed child, whose process id would otherwise live on as a zombie.
    QVERIFY(old.waitForFinished());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 5000);
    // Checked without a further wait: the cache must be gone by the time the program runs.
    QVERIFY(!QFile::exists(folder + "/cef Cache 'x'"));
    QVERIFY(QDir(folder).exists());
    // A shell that expanded the folder name would have run "touch x" and left this file.
    QVERIFY(!QFile::exists(dir.path() + "/x") && !QFile::exists("x"));
}

void TestMainWindowUpdate::interfaceLanguage() {
    AppSettings& s = AppSettings::instance();
    s.setGroupString(QStringLiteral("local"), s.ui_language, QStringLiteral("zh"));
    HubRig rig;
    MainWindow* hub = rig.hub.get();
    // The action is fetched once and kept, so the later checks require the language switch to
    // retitle the existing menu entry rather than build a new menu.
    QAction* exit = hub->trayMenu()->actions().at(4);
    QCOMPARE(exit->text(), QStringLiteral("退出"));

    emit rig.factory->web->uiLanguageChanged("en");
    QCOMPARE(exit->text(), QStringLiteral("Exit"));
    QCOMPARE(hub->trayMenu()->actions().at(0)->text(), QStringLiteral("Show"));
    QCOMPARE(hub->trayIcon()->toolTip(), QStringLiteral("zephrin"));
    QTranslator* english = hub->uiTranslator();
    QVERIFY(english);

    // A language without a catalogue changes nothing.
    hub->switchUiLanguage("xx");
    // The same pointer shows that the English translator stayed installed, not merely that the
    // texts look alike.
    QCOMPARE(hub->uiTranslator(), english);
    QCOMPARE(exit->text(), QStringLiteral("Exit"));

    hub->switchUiLanguage("de");
    QCOMPARE(exit->text(), QStringLiteral("Beenden"));
    QVERIFY(hub->uiTranslator() != english);
}

QTEST_MAIN(TestMainWindowUpdate)
#include "test_mainwindow_update.moc"

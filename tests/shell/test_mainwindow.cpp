// The hub's construction, reachability poll, exit path and destruction, with stand-ins for the
// mouse, the network, the browser, the keyboard and the clock.
#include <QFile>
#include <QMutex>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "shell/track_cursor_widget.h"
#include "speech/korvana_asr_manager.h"
#include "speech/korvana_token_provider.h"
#include "speech/realtime_asr_i.h"
#include "tests/fakes/speech_server/fake_speech_server.h"
#include "tests/shell/hub_rig.h"

namespace {

// Filled by recordMessage() from whichever thread logs, so each access takes g_messages_lock.
QStringList g_messages;
QMutex g_messages_lock;
QtMessageHandler g_previous = nullptr;

// The lock covers only the append. The previous handler runs outside it, so its output does not
// hold up other threads that log, and passing the message on keeps the normal test output.
void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    {
        QMutexLocker locker(&g_messages_lock);
        g_messages << text;
    }
    if (g_previous != nullptr) {
        g_previous(type, context, text);
    }
}

// Counts entries equal to the whole text, not those that merely contain it.
int messageCount(const QString& text) {
    QMutexLocker locker(&g_messages_lock);
    return static_cast<int>(g_messages.count(text));
}

}  // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void firstStartWritesDefaultsBeforeTheDeviceStack();
    void reachabilityPollEmitsOnlyChanges();
    void exitRunsOnceAndDropsQueuedAudio();
    void recognisersGoBeforeTheirTokenProvider();

  private:
    // One home for all tests of the class: settings written by one test are still there for the
    // next.
    QTemporaryDir home_;
};

void TestMainWindow::initTestCase() {
    QVERIFY(home_.isValid());
    // The home has to be redirected before anything opens the settings, or the tests would work on
    // the user's own file.
    useTemporaryHome(home_.path());
    // Enables debug messages in all categories, so that the lines counted later reach
    // recordMessage() whatever their level.
    QLoggingCategory::setFilterRules("*.debug=true");
    g_previous = qInstallMessageHandler(recordMessage);
}

// Runs first: nothing has touched the settings store of this process yet.
void TestMainWindow::firstStartWritesDefaultsBeforeTheDeviceStack() {
    const QString ini = AppSettings::settingsFilePath();
    QVERIFY(ini.startsWith(home_.path()));
    QVERIFY(!QFile::exists(ini));

    bool checked = false;
    bool defaultsThere = false;
    // HubRig stores this callback before it constructs the hub, and the factory calls it just
    // before creating the DeviceManager. It only notes its findings in locals, because a failing
    // QVERIFY inside the lambda would leave the lambda and not the test.
    HubRig rig([&] {
        checked = true;
        QSettings file(ini, QSettings::IniFormat);
        defaultsThere = file.contains("is_ini_exist") && file.contains("voice_mode") &&
                        file.contains("language/input");
    });
    QVERIFY(checked);
    QVERIFY(defaultsThere);
    QCOMPARE(rig.hub->workMode(), 1);
}

void TestMainWindow::reachabilityPollEmitsOnlyChanges() {
    HubRig rig;
    // The hub's own 1000 ms poll runs too: whichever poll sees a change first reports it, and
    // only once.
    QSignalSpy spy(rig.hub.get(), &MainWindow::signal_networkstate);
    // Six states, four signals: the first false is reported, the repeated false is not, then true,
    // a silent repeat, false and true.
    const QList<bool> states{false, false, true, true, false, true};
    for (bool state : states) {
        rig.factory->online->store(state);
        // The probe thread picks up the new value at its own pace; a poll made before that would
        // still see the old state.
        QVERIFY(QTest::qWaitFor([&] { return rig.factory->connectThread->isConnected() == state; },
                                10000));
        rig.hub->ConnectOnTime();
        QCOMPARE(MainWindow::isInternetConnected(), state);
    }
    QList<bool> emitted;
    for (const QList<QVariant>& args : spy) {
        emitted << args.at(0).toBool();
    }
    // The first poll always reports, even offline.
    QCOMPARE(emitted, (QList<bool>{false, true, false, true}));
}

void TestMainWindow::exitRunsOnceAndDropsQueuedAudio() {
    HubRig rig;
    QVERIFY(rig.linkBle());
    AppSettings& s = AppSettings::instance();
    s.setInt(s.voice_mode, 1);  // AI mode feeds the recogniser whatever the link
    rig.hub->OnStartRecognizeFromSlot(4);
    QVERIFY(rig.hub->typingAsr()->isRunning());

    // Audio the processor has queued for the hub but the hub has not run yet.
    QByteArray loud(20, '\x55');
    for (int i = 0; i < 5; ++i) {
        emit rig.factory->manager->sendAudioData(4, loud);
    }
    // Compared as a difference, since hubs of earlier tests may have logged the same line in this
    // process.
    const int quitsBefore = messageCount("<<<<< MainWindow::quit()");
    rig.hub->ExitApp();
    rig.hub->ExitApp();
    // Gives the queued audio its turn in the event loop. It must find the hub exiting and leave no
    // trace, which the empty buffer and the zero level below show.
    QTest::qWait(50);

    QCOMPARE(messageCount("<<<<< MainWindow::quit()") - quitsBefore, 1);
    QVERIFY(rig.hub->isExiting());
    QCOMPARE(rig.factory->manager->connectMgr(), nullptr);
    QCOMPARE(rig.hub->typingAsr()->bufferedBytes(), 0);
    QCOMPARE(TrackCursorWidget::instance()->targetLevel(), 0.0);
    QVERIFY(!TrackCursorWidget::instance()->isVisible());
    QVERIFY(!rig.hub->typingAsr()->isRunning());
    QVERIFY(!rig.hub->recordingAsr()->isRunning());
    // The settings store is one for the whole process, so the mode set to 1 above would otherwise
    // carry over into the next test.
    s.setInt(s.voice_mode, 2);
}

// The recognisers ask the manager's token provider for tokens; they must be gone before it,
// and a file transcription still running at exit is cancelled, not left to a freed provider.
void TestMainWindow::recognisersGoBeforeTheirTokenProvider() {
    FakeSpeechServer speech;
    QVERIFY(speech.start());
    speech.setAccount("app-1", "key-1", "secret-1");
    // Keeps the upload from completing, so that the transcription is still running when the hub
    // exits.
    speech.setUploadStalled(true);

    QTemporaryDir records;
    const QString pcm = records.filePath("rec/rec.pcm");
    QDir().mkpath(records.filePath("rec"));
    QFile file(pcm);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(3200, '\0'));
    file.close();

    // Declared outside the block below because the destroyed handlers write to them while the rig
    // is being torn down.
    QStringList order;
    QMutex lock;
    {
        HubRig rig;
        // The account values must match those given to setAccount(), and all three hosts point at
        // the fake server, so no request leaves the machine.
        rig.hub->setAsrRequestData(QJsonObject{
            {"config",
             QJsonObject{{"channel", "morlet"},
                         {"zh_korvana_asr", QJsonObject{{"appid", "app-1"},
                                                        {"apikey", "key-1"},
                                                        {"apisecret", "secret-1"},
                                                        {"auth_host", speech.httpBase()},
                                                        {"file_host", speech.httpBase()},
                                                        {"stream_host", speech.wsBase()}}}}}});
        KorvanaAsrManager* manager = rig.hub->asrManager();
        // The token arrives asynchronously; the transcription starts only once the provider has
        // one.
        QTRY_VERIFY_WITH_TIMEOUT(!manager->provider()->token().isEmpty(), 20000);
        manager->retranscribe(pcm);
        QTRY_COMPARE_WITH_TIMEOUT(speech.uploads().size(), 1, 20000);
        QCOMPARE(manager->runningJobs(), 1);

        // The provider may be destroyed in another thread than the recognisers, hence the lock
        // around the list.
        const auto note = [&](const QString& what) {
            QMutexLocker locker(&lock);
            order << what;
        };
        connect(rig.hub->typingAsr(), &QObject::destroyed, [&] { note("typing"); });
        connect(rig.hub->recordingAsr(), &QObject::destroyed, [&] { note("recording"); });
        // Direct, so that the note is made at the moment of destruction and in the thread that
        // destroys the provider. A queued call to an object that is going away would be dropped.
        connect(
            manager->provider(), &QObject::destroyed, manager->provider(),
            [&] { note("provider"); }, Qt::DirectConnection);
        rig.hub->typingAsr()->onMeetingOperate(1);
        rig.hub->ExitApp();
    }
    // Checked after the rig is gone, so it covers both ExitApp() and the hub's destructor.
    // Comparing the whole list also shows that each of the three was destroyed, and once only.
    QCOMPARE(order, (QStringList{"typing", "recording", "provider"}));
}

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"

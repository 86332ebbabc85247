// The hub's voice input road with stand-ins for the mouse's transport, the keyboard and the
// clock: results typed, collected or only shown; delayed steps of older sessions cancelled;
// the badge and the recogniser when there is no dictation or the mouse goes away.
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "shell/show_rec_result_widget.h"
#include "shell/track_cursor_widget.h"
#include "speech/realtime_asr_i.h"
#include "tests/fakes/sbc_encoder/sbc_encoder.h"
#include "tests/shell/hub_rig.h"

namespace {

// Key codes for the voice key: kDown starts a session and also accompanies audio while the key is
// held; kUp with empty audio ends it.
constexpr int kDown = 4;
constexpr int kUp = 8;

QJsonObject result(const QString& errCode, const QString& text) {
    return QJsonObject{{"errCode", errCode}, {"result", text}};
}

// The tests use mode 1 for AI, where the text is collected and handed over, and mode 2 for typing
// it at the cursor.
void setVoiceMode(int mode) {
    AppSettings& s = AppSettings::instance();
    s.setInt(s.voice_mode, mode);
}

// Writes each sample as two bytes, low byte first: 2048 (0x0800) becomes 00 08 and -2048 (0xF800)
// becomes 00 F8.
QByteArray pcmOf(const QVector<qint16>& samples) {
    QByteArray pcm;
    for (qint16 v : samples) {
        pcm.append(static_cast<char>(v & 0xff));
        pcm.append(static_cast<char>((v >> 8) & 0xff));
    }
    return pcm;
}

}  // namespace

class TestMainWindowVoice : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    // Runs before each data row and goes back to typing mode, because the settings are a single
    // shared instance and keep the mode an earlier row set.
    void init() { setVoiceMode(2); }
    void results_data();
    void results();
    void staleStepsOfAnEarlierSessionDoNothing_data();
    void staleStepsOfAnEarlierSessionDoNothing();
    void typingWithWorkMode2HidesTheBadgeAtKeyUp();
    void mouseLostWhileTheKeyIsHeldEndsTheSession_data();
    void mouseLostWhileTheKeyIsHeldEndsTheSession();
    void audioReachesTheRecogniserDecoded();
    void audioLevel_data();
    void audioLevel();

  private:
    QTemporaryDir home_;
};

void TestMainWindowVoice::initTestCase() {
    QVERIFY(home_.isValid());
    useTemporaryHome(home_.path());
    QLoggingCategory::setFilterRules("*.info=false\n*.warning=false");
}

void TestMainWindowVoice::results_data() {
    QTest::addColumn<bool>("aiMode");
    QTest::addColumn<QString>("errCode");
    QTest::addColumn<bool>("kept");  // typed (typing mode) or handed over (AI mode)
    // "0" and "10" mark final results, "3" a partial one. A partial text is shown but neither
    // typed nor handed over.
    QTest::newRow("typing, final") << false << "0" << true;
    QTest::newRow("typing, partial") << false << "3" << false;
    QTest::newRow("AI, final") << true << "10" << true;
    QTest::newRow("AI, partial") << true << "3" << false;
}

void TestMainWindowVoice::results() {
    QFETCH(bool, aiMode);
    QFETCH(QString, errCode);
    QFETCH(bool, kept);
    HubRig rig;
    QVERIFY(rig.linkBle());
    setVoiceMode(aiMode ? 1 : 2);
    QStringList handOver;
    connect(rig.hub.get(), &MainWindow::SendAIResSignal,
            [&](const std::string& text) { handOver << QString::fromStdString(text); });

    rig.hub->OnStartRecognizeFromSlot(kDown);
    rig.hub->onInputTypingResult(result(errCode, QStringLiteral("Grüße, 世界!")));
    rig.hub->onInputTypingResult(result("0", QString()));  // empty text: nothing at all
    // Holds for each row, so partial texts are shown as well. It also proves that the empty final
    // result did not wipe the text already on display.
    QTRY_COMPARE(ShowRecResultWidget::instance()->text(), QStringLiteral("Grüße, 世界!"));

    rig.hub->OnSendSbcFromSlot(kUp, QByteArray());
    // fire() returns how many delayed steps of that length it ran. The hand-over in AI mode waits
    // 1000 ms; typing mode has no step of that length, because its stop comes after 3000 ms.
    QCOMPARE(rig.factory->fire(1000), aiMode ? 1 : 0);
    if (aiMode) {
        QCOMPARE(rig.factory->typed, QStringList());
        QCOMPARE(handOver.count(), kept ? 1 : 0);
        if (kept) {
            // Umlauts and Chinese characters check that the text survives the way through
            // std::string as UTF-8.
            QCOMPARE(handOver.at(0), QStringLiteral("Grüße, 世界!"));
        }
        // Handed over or not, the recogniser is stopped.
        QVERIFY(!rig.hub->typingAsr()->isSending());
    } else {
        QCOMPARE(rig.factory->typed,
                 kept ? QStringList{QStringLiteral("Grüße, 世界!")} : QStringList());
        QCOMPARE(handOver.count(), 0);
    }
}

void TestMainWindowVoice::staleStepsOfAnEarlierSessionDoNothing_data() {
    QTest::addColumn<bool>("aiMode");
    QTest::addColumn<int>("delay");
    QTest::newRow("typing mode, 3000 ms stop") << false << 3000;
    QTest::newRow("AI mode, 1000 ms hand-over") << true << 1000;
}

void TestMainWindowVoice::staleStepsOfAnEarlierSessionDoNothing() {
    QFETCH(bool, aiMode);
    QFETCH(int, delay);
    HubRig rig;
    QVERIFY(rig.linkBle());
    setVoiceMode(aiMode ? 1 : 2);
    QStringList handOver;
    connect(rig.hub.get(), &MainWindow::SendAIResSignal,
            [&](const std::string& text) { handOver << QString::fromStdString(text); });
    RealtimeAsrI* asr = rig.hub->typingAsr();

    // Down, up, and down again before the first session's delayed step runs.
    rig.hub->OnStartRecognizeFromSlot(kDown);
    rig.hub->onInputTypingResult(result("0", "first"));
    rig.hub->OnSendSbcFromSlot(kUp, QByteArray());
    rig.hub->OnStartRecognizeFromSlot(kDown);
    rig.hub->onInputTypingResult(result("0", "second"));
    // The first session's step does run, hence the count of 1, but must see that a newer session
    // is active and leave it alone. Otherwise it would stop the recogniser or hand over text while
    // the key is held again.
    QCOMPARE(rig.factory->fire(delay), 1);
    QVERIFY(asr->isRunning());
    QVERIFY(asr->isSending());
    QCOMPARE(handOver.count(), 0);

    // The second session's own step acts.
    rig.hub->OnSendSbcFromSlot(kUp, QByteArray());
    // Exactly one again: the first step was used up above, and the second key-up scheduled its
    // own.
    QCOMPARE(rig.factory->fire(delay), 1);
    QVERIFY(!asr->isSending());
    if (aiMode) {
        QCOMPARE(handOver.count(), 1);
        // Only "second" arrives, so starting a session discards the text collected in the one
        // before.
        QCOMPARE(handOver.at(0), QStringLiteral("second"));
    }
}

void TestMainWindowVoice::typingWithWorkMode2HidesTheBadgeAtKeyUp() {
    HubRig rig;
    QVERIFY(rig.linkBle());
    // The work mode reported by the mouse is separate from the voice mode setting, which init()
    // has put to typing.
    rig.hub->onMouseVoiceModeChanged(2);
    QCOMPARE(rig.hub->workMode(), 2);
    rig.hub->onMouseVoiceModeChanged(7);  // not a work mode: ignored
    QCOMPARE(rig.hub->workMode(), 2);

    TrackCursorWidget* badge = TrackCursorWidget::instance();
    rig.hub->OnStartRecognizeFromSlot(kDown);
    QVERIFY(badge->isVisible());
    QVERIFY(!rig.hub->typingAsr()->isRunning());  // no dictation in this mode
    // One encoded frame of 80 silent samples arrives while the recogniser is not running; it must
    // neither start it nor disturb the key-up that follows.
    rig.hub->OnSendSbcFromSlot(kDown, SbcEncoder().encodePayloads(QVector<int16_t>(80, 0)).at(0));
    rig.hub->OnSendSbcFromSlot(kUp, QByteArray());
    // Checked without fire(): the badge goes at key-up itself and not in a delayed step.
    QVERIFY(!badge->isVisible());
    QVERIFY(!rig.hub->typingAsr()->isRunning());
}

void TestMainWindowVoice::mouseLostWhileTheKeyIsHeldEndsTheSession_data() {
    QTest::addColumn<bool>("aiMode");
    QTest::addColumn<int>("delay");
    QTest::newRow("typing mode") << false << 3000;
    QTest::newRow("AI mode") << true << 1000;
}

void TestMainWindowVoice::mouseLostWhileTheKeyIsHeldEndsTheSession() {
    QFETCH(bool, aiMode);
    QFETCH(int, delay);
    HubRig rig;
    QVERIFY(rig.linkBle());
    setVoiceMode(aiMode ? 1 : 2);
    TrackCursorWidget* badge = TrackCursorWidget::instance();
    RealtimeAsrI* asr = rig.hub->typingAsr();
    rig.hub->OnStartRecognizeFromSlot(kDown);
    QVERIFY(asr->isRunning());
    QVERIFY(badge->isVisible());

    // The mouse goes away before its key-up could arrive.
    QSignalSpy lost(rig.factory->manager, &DeviceManager::transportDisconnected);
    rig.unlinkBle();
    QTRY_COMPARE(lost.count(), 1);
    QVERIFY(!asr->isRunning());  // finished: the rest of its audio and the end text go out
    QVERIFY(!badge->isVisible());
    // Losing the mouse schedules the same delayed step as a key-up, 3000 ms for typing and 1000 ms
    // for AI. Until it runs the recogniser has finished but is not yet stopped.
    QCOMPARE(rig.factory->fire(delay), 1);
    QVERIFY(!asr->isSending());  // and stopped
}

void TestMainWindowVoice::audioReachesTheRecogniserDecoded() {
    HubRig rig;
    QVERIFY(rig.linkBle());
    RealtimeAsrI* asr = rig.hub->typingAsr();
    // Key and audio packets go through the processor and the queued connection.
    QByteArray voiceKey(16, '\0');
    // With 0x0A first and 0x21 at offset 5, the packet acts as the press of the voice key, here
    // sent as raw data instead of a direct call to the slot.
    voiceKey[0] = 0x0A;
    voiceKey[5] = 0x21;
    rig.factory->ble->pushData(voiceKey);
    // The key travels over a queued connection, so the audio is held back until the recogniser
    // runs.
    QTRY_VERIFY(asr->isRunning());
    SbcEncoder encoder;
    const QList<QByteArray> payloads = encoder.encodePayloads(QVector<int16_t>(3 * 80, 1000));
    QCOMPARE(payloads.size(), 3);
    for (const QByteArray& payload : payloads) {
        rig.factory->ble->pushData(payload);
    }
    // Three payloads of 80 samples at two bytes each decode to 3 * 160 = 480 bytes. A smaller
    // count would mean lost or undecoded packets.
    QTRY_COMPARE(asr->bufferedBytes(), 3 * 160);
    QCOMPARE(rig.factory->manager->getAudioType(), 1);
    // Audio that is not of Bluetooth LE decodes to nothing.
    QCOMPARE(MainWindow::decodeSbcToPcm(QByteArray(20, '\0'), 0), QByteArray());
    QCOMPARE(MainWindow::decodeSbcToPcm(QByteArray(), 1), QByteArray());
}

void TestMainWindowVoice::audioLevel_data() {
    QTest::addColumn<QByteArray>("pcm");
    QTest::addColumn<double>("level");
    QTest::newRow("empty") << QByteArray() << 0.0;
    // Half a sample is no sample: the level is 0, with no division by a sample count of zero.
    QTest::newRow("one byte") << QByteArray(1, '\x7f') << 0.0;
    // The rms is about 32767.5, which the factor 6 would bring to nearly 6; the level is capped at
    // 1.
    QTest::newRow("full scale") << pcmOf({32767, -32768, 32767, -32768}) << 1.0;
    // rms 2048: 2048 / 32768 * 6 = 0.375; the odd last byte is not a sample.
    QTest::newRow("odd length") << pcmOf({2048, -2048}).append('\x7f') << 0.375;
    QTest::newRow("silence") << pcmOf({0, 0, 0}) << 0.0;
}

void TestMainWindowVoice::audioLevel() {
    QFETCH(QByteArray, pcm);
    QFETCH(double, level);
    // QCOMPARE allows a tiny relative difference between doubles, but against 0.0 that leaves no
    // room, so the silent and empty rows need exactly zero.
    QCOMPARE(MainWindow::computeAudioLevel(pcm), level);
}

QTEST_MAIN(TestMainWindowVoice)
#include "test_mainwindow_voice.moc"

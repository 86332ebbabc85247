// The voice road for real when the speech connection ends in the middle of an utterance: the
// simulated mouse (private system bus, simulated bluetoothd) holds the voice key for 2 s of
// speech; the speech fake drops the connection (no close frame) or closes it (close frame) at a
// share of the utterance or when "end" arrives, before any final result. The hub's real device
// stack, decoder and typing recogniser, with the program's own waits (the reconnect back-off and
// the stop 3 s after the key-up), must send the whole utterance on the next connection, and the
// final result, which tells what the fake heard, is typed into the focused window once. One hub
// serves all rows: each utterance follows the one whose connection was cut before it.
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtMath>
#include <QtTest>

#include "core/app_settings.h"
#include "core/endpoints.h"
#include "device/device_manager.h"
#include "shell/mainwindow.h"
#include "speech/korvana_asr_manager.h"
#include "speech/korvana_token_provider.h"
#include "tests/fakes/cloud_server/fake_cloud_server.h"
#include "tests/fakes/mouse/simulated_mouse.h"
#include "tests/fakes/speech_server/fake_speech_server.h"
#include "tests/fixtures/loopback_hub_factory.h"

namespace {

const QString kMouse = QStringLiteral("AA:BB:CC:DD:EE:02");
const QString kPassPhrase = QStringLiteral("reconnect pass phrase");
constexpr int kUtteranceMs = 2000;
constexpr int kPayloadBytes = 160;  // PCM of one SBC payload, 5 ms

// 16 kHz 16-bit mono: voiced syllables with pauses, as a stand-in for speech.
QByteArray speechLikePcm(int milliseconds) {
    const int samples = 16 * milliseconds;
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        const double t = i / 16000.0;
        const double envelope = qMax(0.0, qSin(2 * M_PI * 4 * t));
        const double v =
            envelope * (0.5 * qSin(2 * M_PI * 150 * t) + 0.25 * qSin(2 * M_PI * 300 * t));
        const auto s = static_cast<qint16>(v * 20000);
        pcm[2 * i] = static_cast<char>(s & 0xff);
        pcm[2 * i + 1] = static_cast<char>((s >> 8) & 0xff);
    }
    return pcm;
}

}  // namespace

class TestVoiceRoadReconnect : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void cutConnectionLosesNoWord_data();
    void cutConnectionLosesNoWord();

  private:
    int playInRealTime(const QList<QByteArray>& payloads);

    QTemporaryDir home_;
    SimulatedMouse mouse_;
    std::unique_ptr<FakeCloudServer> cloud_;
    std::unique_ptr<FakeSpeechServer> speech_;
    std::unique_ptr<QLineEdit> target_;
    std::unique_ptr<MainWindow> hub_;
    QList<QByteArray> payloads_;
    QTimer statusReports_;
};

void TestVoiceRoadReconnect::initTestCase() {
    QVERIFY(home_.isValid());
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home_.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", home_.filePath("data").toUtf8());
    QLoggingCategory::setFilterRules(
        qEnvironmentVariableIsSet("E2E_LOG") ? "*.debug=false" : "*.info=false\n*.warning=false");

    QString error;
    QVERIFY2(mouse_.start(&error), qPrintable(error));
    QVERIFY(!mouse_.addAdapter().isEmpty());
    QVERIFY(!mouse_.addMouse(kMouse, QStringLiteral("Zephrin")).isEmpty());
    const QString pcmPath = home_.filePath("utterance.pcm");
    QFile pcm(pcmPath);
    QVERIFY(pcm.open(QIODevice::WriteOnly));
    pcm.write(speechLikePcm(kUtteranceMs));
    pcm.close();
    payloads_ = SimulatedMouse::audioPayloadsFromPcm(pcmPath);
    QCOMPARE(payloads_.size() * kPayloadBytes, 32 * kUtteranceMs);
    statusReports_.setInterval(300);
    connect(&statusReports_, &QTimer::timeout, this, [this] {
        mouse_.notify(kMouse, SimulatedMouse::kNotifyHandle, SimulatedMouse::statusReport(5, 80));
    });
    statusReports_.start();

    cloud_ = std::make_unique<FakeCloudServer>(kPassPhrase);
    QVERIFY(cloud_->start());
    speech_ = std::make_unique<FakeSpeechServer>();
    QVERIFY(speech_->start());
    speech_->setAccount("app-rc", "key-rc", "secret-rc");
    cloud_->setStandingReply(
        FakeCloudServer::kConfigPath,
        FakeCloudServer::Reply::speechConfig("app-rc", "key-rc", "secret-rc", speech_->httpBase(),
                                             speech_->wsBase(), "user-rc"));
    Endpoints& endpoints = Endpoints::instance();
    endpoints.set(QString::fromLatin1(Endpoints::kApiBase), cloud_->baseUrl());
    endpoints.set(QString::fromLatin1(Endpoints::kTokenPassPhrase), kPassPhrase);
    AppSettings& s = AppSettings::instance();
    s.setInt(s.voice_mode, 2);

    target_ = std::make_unique<QLineEdit>();
    target_->setWindowTitle(QStringLiteral("typing target"));
    target_->resize(600, 40);
    target_->show();

    hub_ = std::make_unique<MainWindow>(std::make_unique<LoopbackHubFactory>());
    hub_->hide();
    QVERIFY(QTest::qWaitFor(
        [] {
            DeviceManager* dm = MainWindow::deviceManager();
            return dm != nullptr && dm->isBleConnected() && dm->isDeviceType5();
        },
        30000));
    QTRY_VERIFY_WITH_TIMEOUT(!hub_->asrManager()->provider()->token().isEmpty(), 30000);
    // The web window raises itself once 3137 ms after the start: let it, then type elsewhere.
    QTest::qWait(3300);

    // Partial results while the audio flows are shown only; the final one tells what the
    // connection heard since its start.
    speech_->setResults({R"({"errCode":"3","result":"{heard}"})"}, 5);
    speech_->setEndReply(R"({"errCode":"0","result":"[{heard}]"})");
}

void TestVoiceRoadReconnect::cleanupTestCase() {
    if (hub_) {
        hub_->ExitApp();
        hub_.reset();
    }
    statusReports_.stop();
    target_.reset();
    speech_.reset();
    cloud_.reset();
}

// The mouse sends a payload every 5 ms; the test's event loop (which is the hub's) runs between.
int TestVoiceRoadReconnect::playInRealTime(const QList<QByteArray>& payloads) {
    int sent = 0;
    for (int i = 0; i < payloads.size(); i += 4) {
        sent += mouse_.playAudio(kMouse, payloads.mid(i, 4), 0);
        QTest::qWait(20);
    }
    return sent;
}

void TestVoiceRoadReconnect::cutConnectionLosesNoWord_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("percent");  // of the utterance's bytes; -1: when "end" arrives
    for (const int kind : {int(FakeSpeechServer::Cut::Drop), int(FakeSpeechServer::Cut::Close)}) {
        const QString how = kind == FakeSpeechServer::Cut::Drop ? "dropped" : "closed";
        for (const int percent : {25, 50, 90, -1}) {
            const QString at = percent < 0 ? "at end" : QString("at %1%").arg(percent);
            QTest::newRow(qPrintable(how + " " + at)) << kind << percent;
        }
    }
    // After the cut ones: the next utterance goes as usual, on one connection.
    QTest::newRow("next utterance, not cut") << int(FakeSpeechServer::Cut::None) << 0;
}

void TestVoiceRoadReconnect::cutConnectionLosesNoWord() {
    QFETCH(int, kind);
    QFETCH(int, percent);
    const qint64 utterance = qint64(payloads_.size()) * kPayloadBytes;
    const bool cut = kind != FakeSpeechServer::Cut::None;
    if (cut) {
        speech_->queueCuts(
            {{FakeSpeechServer::Cut::Kind(kind), percent < 0 ? -1 : utterance * percent / 100}});
    }
    const int before = speech_->sessionCount();
    target_->clear();
    target_->activateWindow();
    target_->raise();
    target_->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(target_.get(), 10000));

    QVERIFY(mouse_.pressVoiceKey(kMouse));
    QCOMPARE(playInRealTime(payloads_), payloads_.size());
    QVERIFY(mouse_.releaseVoiceKey(kMouse));

    // The last connection of the utterance has its whole audio and answers it.
    const int connections = cut ? 2 : 1;
    QTRY_VERIFY_WITH_TIMEOUT(speech_->sessionCount() == before + connections &&
                                 speech_->sessions().last().texts.contains("end"),
                             30000);
    const QList<FakeSpeechServer::StreamSession> sessions = speech_->sessions().mid(before);
    const FakeSpeechServer::StreamSession& last = sessions.last();
    QCOMPARE(last.bytes(), utterance);
    QCOMPARE(last.texts, QStringList{"end"});
    if (cut) {
        const FakeSpeechServer::StreamSession& first = sessions.first();
        QVERIFY(first.wasCut);
        QVERIFY(first.bytes() >= (percent < 0 ? utterance : utterance * percent / 100));
        // The same audio from its start, in order.
        QVERIFY(last.frames.join().startsWith(first.frames.join()));
    }
    const QString expected = QStringLiteral("[%1]").arg(
        QString::fromLatin1(FakeSpeechServer::heardText(last.frames.join())));
    QTRY_COMPARE_WITH_TIMEOUT(target_->text(), expected, 30000);
    // Three seconds after the key-up the recogniser closes its stream; nothing more is typed.
    QTRY_VERIFY_WITH_TIMEOUT(!speech_->sessions().last().open, 10000);
    QCOMPARE(speech_->sessions().last().closeCode, 1000);
    QCOMPARE(speech_->sessionCount(), before + connections);
    QCOMPARE(target_->text(), expected);
}

QTEST_MAIN(TestVoiceRoadReconnect)
#include "test_voice_road_reconnect.moc"

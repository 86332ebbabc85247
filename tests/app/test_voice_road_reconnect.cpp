// The voice road for real when the speech connection ends in the middle of an utterance: the
// simulated mouse (private system bus, simulated bluetoothd) holds the voice key for 2 s of
// speech; the speech fake drops the connection (no close frame) or closes it (close frame) at a
// share of the utterance or when "end" arrives, before any final result. The hub's real device
// stack, decoder and typing recogniser, with the program's own waits (the reconnect back-off and
// the stop 3 s after the key-up), must send the whole utterance on the next connection, and the
// final result, which tells what the fake heard, is typed into the focused window once. One hub
// serves all rows: each utterance follows the one whose connection was cut before it.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "core/app_settings.h"
#include "shell/mainwindow.h"
#include "tests/fakes/cloud_server/fake_cloud_server.h"
#include "tests/fakes/speech_server/fake_speech_server.h"
#include "tests/fixtures/end_to_end_environment.h"
#include "tests/fixtures/hub_ready.h"
#include "tests/fixtures/linked_mouse.h"
#include "tests/fixtures/loopback_cloud.h"
#include "tests/fixtures/loopback_hub_factory.h"
#include "tests/fixtures/speech_account.h"
#include "tests/fixtures/speech_like_audio.h"
#include "tests/fixtures/typing_target.h"

namespace {

const QString kMouse = QStringLiteral("AA:BB:CC:DD:EE:02");
const QString kPassPhrase = QStringLiteral("reconnect pass phrase");
constexpr int kUtteranceMs = 2000;
constexpr int kPayloadBytes = 160;  // PCM of one SBC payload, 5 ms

}  // namespace

class TestVoiceRoadReconnect : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void cutConnectionLosesNoWord_data();
    void cutConnectionLosesNoWord();

  private:
    QTemporaryDir home_;
    fixtures::LinkedMouse mouse_{kMouse};
    std::unique_ptr<FakeCloudServer> cloud_;
    std::unique_ptr<FakeSpeechServer> speech_;
    std::unique_ptr<TypingTarget> target_;
    std::unique_ptr<MainWindow> hub_;
    QList<QByteArray> payloads_;
};

void TestVoiceRoadReconnect::initTestCase() {
    QVERIFY(home_.isValid());
    fixtures::useEndToEndEnvironment(home_);

    QString error;
    QVERIFY2(mouse_.link(&error), qPrintable(error));
    const QString pcmPath = home_.filePath("utterance.pcm");
    QFile pcm(pcmPath);
    QVERIFY(pcm.open(QIODevice::WriteOnly));
    pcm.write(fixtures::speechLikePcm(kUtteranceMs));
    pcm.close();
    payloads_ = SimulatedMouse::audioPayloadsFromPcm(pcmPath);
    QCOMPARE(payloads_.size() * kPayloadBytes, 32 * kUtteranceMs);

    cloud_ = std::make_unique<FakeCloudServer>(kPassPhrase);
    speech_ = std::make_unique<FakeSpeechServer>();
    QVERIFY(fixtures::startWithSpeechAccount(*cloud_, *speech_, "rc", "user-rc"));
    fixtures::useLoopbackCloud(*cloud_, kPassPhrase);
    AppSettings& s = AppSettings::instance();
    s.setInt(s.voice_mode, 2);

    target_ = std::make_unique<TypingTarget>();

    hub_ = std::make_unique<MainWindow>(std::make_unique<LoopbackHubFactory>());
    hub_->hide();
    QVERIFY(fixtures::waitForLinkAndToken(hub_.get(), 30000));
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
    mouse_.stopStatusReports();
    target_.reset();
    speech_.reset();
    cloud_.reset();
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
    target_->focus();

    QVERIFY(mouse_.pressVoiceKey(kMouse));
    QCOMPARE(mouse_.playInRealTime(payloads_), payloads_.size());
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

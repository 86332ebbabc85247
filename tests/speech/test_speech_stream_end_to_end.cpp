/*
 * Plays three seconds of generated audio through a stream recogniser against a fake server on this
 * machine and compares what each side received. The manager first has to fetch a token over the
 * fake's HTTP address; only then is the recogniser created and fed by a timer. The waiting macros
 * run the event loop, which drives the feeder, the socket and the result signals alike. After the
 * audio, one "end" text must reach the server, its final reply must come back, and stop() must
 * close the socket normally.
 */
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtMath>

#include "core/app_settings.h"
#include "speech/korvana_asr_manager.h"
#include "speech/korvana_token_provider.h"
#include "speech/realtime_asr_i.h"
#include "tests/fakes/speech_server/fake_speech_server.h"

namespace {

// 16 kHz 16-bit mono: voiced syllables (a harmonic tone with a 4 Hz envelope and some noise)
// separated by short pauses, as a stand-in for speech.
QByteArray speechLikePcm(int milliseconds) {
    const int samples = 16 * milliseconds;
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    // The fixed seed gives the same bytes on every run; the unsigned multiplication below wraps by
    // definition.
    quint32 noise = 12345;
    for (int i = 0; i < samples; ++i) {
        const double t = i / 16000.0;
        // The negative half of the 4 Hz sine is cut to zero, giving 125 ms of voice and then 125
        // ms of pause, in which only the noise remains.
        const double envelope = qMax(0.0, qSin(2 * M_PI * 4 * t));
        const double pitch = 140 + 30 * qSin(2 * M_PI * 0.7 * t);
        double v = 0.5 * qSin(2 * M_PI * pitch * t) + 0.25 * qSin(2 * M_PI * 2 * pitch * t) +
                   0.12 * qSin(2 * M_PI * 3 * pitch * t);
        noise = noise * 1664525u + 1013904223u;
        v = v * envelope + 0.02 * ((noise >> 16) / 32768.0 - 1.0);
        const qint16 s = static_cast<qint16>(qBound(-1.0, v, 1.0) * 20000);
        pcm[2 * i] = static_cast<char>(s & 0xff);
        pcm[2 * i + 1] = static_cast<char>((s >> 8) & 0xff);
    }
    return pcm;
}

}  // namespace

class TestSpeechStreamEndToEnd : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void threeSecondsOfSpeech();

  private:
    QTemporaryDir home_;
};

void TestSpeechStreamEndToEnd::initTestCase() {
    qputenv("HOME", home_.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_.path() + "/config").toUtf8());
}

void TestSpeechStreamEndToEnd::threeSecondsOfSpeech() {
    FakeSpeechServer fake;
    QVERIFY(fake.start());
    fake.setAccount("app-1", "key-1", "secret-1");
    fake.setResults(
        {R"({"errCode":"3","result":"partial"})", R"({"errCode":"0","result":"segment"})"}, 10);
    fake.setEndReply(R"({"errCode":"10","result":"done."})");

    KorvanaAsrManager manager;
    KorvanaCredentials c;
    c.appId = "app-1";
    c.apiKey = "key-1";
    c.apiSecret = "secret-1";
    c.authHost = fake.httpBase();
    c.fileHost = fake.httpBase();
    c.streamHost = fake.wsBase();
    manager.setConfig(c);
    // The token arrives through the event loop, so the recogniser is created only once the
    // provider holds one.
    QTRY_VERIFY_WITH_TIMEOUT(!manager.provider()->token().isEmpty(), 20000);

    std::unique_ptr<RealtimeAsrI> asr(manager.createStreamAsr(nullptr));
    QSignalSpy results(asr.get(), &RealtimeAsrI::resultSended);
    const QByteArray pcm = speechLikePcm(3000);

    // The shell's road: start, then 20 ms blocks as they come from the decoder, then finish.
    asr->onMeetingOperate(1);
    // Captured by reference in the timer's lambda. Being declared before the timer, it outlives
    // it, even when a failed check returns early.
    int offset = 0;
    QTimer feeder;
    feeder.setInterval(20);
    connect(&feeder, &QTimer::timeout, this, [&] {
        // 640 bytes are 320 samples, or 20 ms. The 96000 bytes go out in 150 blocks, and the last
        // one also stops the timer and ends the session.
        asr->onSendMeetingAudioData(176, pcm.mid(offset, 640));
        offset += 640;
        if (offset >= pcm.size()) {
            feeder.stop();
            asr->onMeetingOperate(2);
        }
    });
    feeder.start();

    QTRY_VERIFY_WITH_TIMEOUT(fake.sessionCount() == 1 && !fake.sessions().at(0).texts.isEmpty(),
                             30000);
    const FakeSpeechServer::StreamSession s = fake.sessions().at(0);
    QCOMPARE(s.texts, QStringList{"end"});
    QCOMPARE(s.bytes(), qint64(pcm.size()));
    QCOMPARE(s.frames.join(), pcm);
    // Two fed blocks make one 1280-byte frame, so 96000 bytes arrive as 75 frames. Only the last
    // frame may be shorter.
    for (int i = 0; i + 1 < s.frames.size(); ++i) {
        QCOMPARE(s.frames.at(i).size(), 1280);
    }
    QVERIFY(s.frames.last().size() <= 1280);

    // 75 frames give 7 scripted results, then the final one after "end".
    QTRY_COMPARE_WITH_TIMEOUT(results.count(), 8, 20000);
    QCOMPARE(results.at(0).at(0).toJsonObject().value("errCode").toString(), QStringLiteral("3"));
    QCOMPARE(results.at(1).at(0).toJsonObject().value("result").toString(),
             QStringLiteral("segment"));
    QCOMPARE(results.last().at(0).toJsonObject().value("result").toString(),
             QStringLiteral("done."));

    asr->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!fake.sessions().at(0).open, 20000);
    // 1000 is the WebSocket code for a normal closure, as opposed to a dropped connection.
    QCOMPARE(fake.sessions().at(0).closeCode, 1000);
}

QTEST_GUILESS_MAIN(TestSpeechStreamEndToEnd)
#include "test_speech_stream_end_to_end.moc"

// The voice road's two waits as a user feels them, over 20 sessions of the simulated mouse with
// the real hub, device stack and typing recogniser against the loopback speech fake:
//   - key-down on the mouse to the first audio byte on the fake's socket;
//   - the fake's result sent to the last character typed into a focused window.
// Needs an X display with a window manager (run it through tests/with-display 1).
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtMath>
#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/app_settings.h"
#include "core/connect_thread.h"
#include "core/endpoints.h"
#include "device/device_manager.h"
#include "shell/mainwindow.h"
#include "shell/real_hub_factory.h"
#include "speech/korvana_asr_manager.h"
#include "speech/korvana_token_provider.h"
#include "tests/fakes/cloud_server/fake_cloud_server.h"
#include "tests/fakes/mouse/simulated_mouse.h"
#include "tests/fakes/sbc_encoder/sbc_encoder.h"
#include "tests/fakes/speech_server/fake_speech_server.h"
#include "tests/fakes/web_views/fake_aimain_factory.h"
#include "tests/fixtures/loopback_hub_factory.h"
#include "web/aimain.h"

namespace {

const QString kMouse = QStringLiteral("AA:BB:CC:DD:EE:02");
const QString kPassPhrase = QStringLiteral("bench pass phrase");
const QString kText = QStringLiteral("The quick brown fox jumps over the lazy dog.");
constexpr int kSessions = 20;

// Builds a 220 Hz sine at 16 samples per millisecond, which is 16 kHz mono: tone(1000) gives 16000
// samples. The peak of 12000 stays well inside the int16_t range, so the cast cannot overflow.
QVector<int16_t> tone(int milliseconds) {
    QVector<int16_t> samples(16 * milliseconds);
    for (int i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(12000 * qSin(2 * M_PI * 220 * i / 16000.0));
    }
    return samples;
}

// Takes the nearest rank from a sorted copy, so the caller's list keeps its session order. With 20
// values, p = 0.5 gives ceil(10) - 1 = index 9, the tenth smallest, and p = 0.9 gives index 17. No
// interpolation is done: the figure is a wait that was measured. The list must hold at least one
// value.
double percentileMs(QVector<qint64> ns, double p) {
    std::sort(ns.begin(), ns.end());
    const int index = qBound(0, static_cast<int>(std::ceil(p * ns.size())) - 1, ns.size() - 1);
    return ns.at(index) / 1e6;
}

// Returns the exit code, so that main can report and leave in one statement.
int fail(const char* what) {
    std::fprintf(stderr, "voice_road: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    QTemporaryDir home;
    // Both variables are set before the application and the hub exist, so that paths worked out
    // from them lie in the temporary folder, which is removed when main returns.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    SimulatedMouse mouse;
    QString error;
    if (!mouse.start(&error)) {
        std::fprintf(stderr, "voice_road: simulated mouse: %s\n", qPrintable(error));
        return 1;
    }
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules("*.debug=false\n*.info=false\n*.warning=false");
    if (mouse.addAdapter().isEmpty() || mouse.addMouse(kMouse, "Zephrin").isEmpty()) {
        return fail("no mouse");
    }

    FakeCloudServer cloud(kPassPhrase);
    FakeSpeechServer speech;
    if (!cloud.start() || !speech.start()) {
        return fail("fakes did not start");
    }
    // The same three values go to the speech fake and into the cloud's configuration reply. They
    // have to match, as the hub learns the account and the fake's addresses from that reply.
    speech.setAccount("app-b", "key-b", "secret-b");
    cloud.setStandingReply(FakeCloudServer::kConfigPath,
                           FakeCloudServer::Reply::speechConfig(
                               "app-b", "key-b", "secret-b", speech.httpBase(), speech.wsBase()));
    // Set before the hub is built, so that its first requests already go to the loopback cloud.
    Endpoints::instance().set(QString::fromLatin1(Endpoints::kApiBase), cloud.baseUrl());
    Endpoints::instance().set(QString::fromLatin1(Endpoints::kTokenPassPhrase), kPassPhrase);

    QLineEdit target;
    target.resize(600, 40);
    target.show();

    MainWindow hub(std::make_unique<LoopbackHubFactory>());
    hub.hide();
    // The status report is repeated because the moment the hub begins to listen to the mouse is
    // not known here. The timer stops once the device type and the speech token are both there.
    QTimer statusReports;
    QObject::connect(&statusReports, &QTimer::timeout, [&] {
        mouse.notify(kMouse, SimulatedMouse::kNotifyHandle, SimulatedMouse::statusReport(5, 80));
    });
    statusReports.start(300);
    // qWaitFor keeps the event loop running, which the report timer and the hub in this same
    // process depend on.
    if (!QTest::qWaitFor(
            [&] {
                DeviceManager* dm = MainWindow::deviceManager();
                return dm->isDeviceType5() && !hub.asrManager()->provider()->token().isEmpty();
            },
            30000)) {
        return fail("mouse not linked or no speech token");
    }
    statusReports.stop();
    QTest::qWait(3300);  // the web window raises itself once after the start
    target.activateWindow();
    target.setFocus();
    // The typed characters go to whichever window has the focus, so the sessions cannot begin
    // before the target is active.
    if (!QTest::qWaitForWindowActive(&target, 10000)) {
        return fail("typing target not focused");
    }

    const QList<QByteArray> payloads = SbcEncoder().encodePayloads(tone(1000));
    const QByteArray result = QJsonDocument(QJsonObject{{"errCode", "0"}, {"result", kText}})
                                  .toJson(QJsonDocument::Compact);
    // Zero means "not typed yet". The time comes from the same steady clock as the fake's frame
    // times, so the differences below are valid.
    qint64 typedAt = 0;
    // Only the complete text sets the time, so it marks the last character and not the first.
    QObject::connect(&target, &QLineEdit::textChanged, [&](const QString& text) {
        if (text == kText) {
            typedAt = FakeSpeechServer::steadyNs();
        }
    });

    QVector<qint64> toFirstByte;
    QVector<qint64> toTyped;
    for (int session = 0; session < kSessions; ++session) {
        // Text left from the last session would keep the field from ever equalling kText.
        target.clear();
        typedAt = 0;
        // Tells this session from the earlier ones: until the count rises above it,
        // sessions().last() would still be the previous stream and give its old frame time.
        const int before = speech.sessionCount();
        const auto firstFrameNs = [&]() -> qint64 {
            if (speech.sessionCount() <= before) {
                return 0;
            }
            const QVector<qint64> times = speech.sessions().last().frameTimesNs;
            return times.isEmpty() ? 0 : times.first();
        };
        const qint64 down = FakeSpeechServer::steadyNs();
        if (!mouse.pressVoiceKey(kMouse)) {
            return fail("key press not sent");
        }
        // The mouse's audio in real time (a payload every 5 ms) until the fake has a frame.
        int next = 0;
        QElapsedTimer waited;
        waited.start();
        while (firstFrameNs() == 0) {
            // Four payloads of 5 ms match the 20 ms wait below. The index wraps round, so the
            // one-second tone repeats for as long as the stream takes to open; at the end of the
            // list mid() may return fewer than four.
            mouse.playAudio(kMouse, payloads.mid(next, 4), 0);
            next = (next + 4) % payloads.size();
            QTest::qWait(20);
            if (waited.elapsed() > 15000) {
                return fail("no audio reached the speech fake");
            }
        }
        // The fake stamped the frame when it came, so the 20 ms polling step above does not enter
        // the figure.
        toFirstByte << firstFrameNs() - down;

        // Taken just before the send, while the voice key is still held down: the key-up and the
        // closing of the stream are not part of this wait.
        const qint64 sentAt = FakeSpeechServer::steadyNs();
        speech.sendToAll(result);
        if (!QTest::qWaitFor([&] { return typedAt != 0; }, 15000)) {
            return fail("the result was not typed");
        }
        toTyped << typedAt - sentAt;

        mouse.releaseVoiceKey(kMouse);
        // The next session starts only after this stream has closed, so that two streams never
        // overlap and sendToAll reaches one open session.
        if (!QTest::qWaitFor([&] { return !speech.sessions().last().open; }, 15000)) {
            return fail("the stream did not close after the key-up");
        }
    }

    std::printf("voice_road sessions %d\n", kSessions);
    std::printf("voice_road key_down_to_first_audio_byte_median_ms %.1f\n",
                percentileMs(toFirstByte, 0.5));
    std::printf("voice_road key_down_to_first_audio_byte_p90_ms %.1f\n",
                percentileMs(toFirstByte, 0.9));
    std::printf("voice_road result_to_last_char_typed_median_ms %.1f\n",
                percentileMs(toTyped, 0.5));
    std::printf("voice_road result_to_last_char_typed_p90_ms %.1f\n", percentileMs(toTyped, 0.9));
    // Figure lines for scripts/bench (see bench/README.md); measured, with no goal of their own.
    const std::pair<const char*, double> figures[] = {
        {"voice road: key-down to first audio byte, median", percentileMs(toFirstByte, 0.5)},
        {"voice road: key-down to first audio byte, p90", percentileMs(toFirstByte, 0.9)},
        {"voice road: result to last character typed, median", percentileMs(toTyped, 0.5)},
        {"voice road: result to last character typed, p90", percentileMs(toTyped, 0.9)},
    };
    // The fields are separated by tabs; the two dashes stand for the peer's figure and the goal.
    for (const auto& [name, ms] : figures) {
        std::printf("figure\t%s\t%.1f\tms\t-\t-\n", name, ms);
    }
    hub.ExitApp();
    return 0;
}

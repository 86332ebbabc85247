// Streams real-time PCM through the cloud streaming recogniser to the loopback speech-service
// fake (on its own thread) and prints, one line per figure: the time from a PCM block handed to
// the recogniser to the arrival of its last byte on the fake's socket (median and 99th
// percentile; it includes the wait for a full 1280-byte frame), the same from the block that
// completed a frame (the send timer's and the socket's share), and the CPU use of the
// recogniser's thread while a stream is open without audio and while audio streams.
//
//     build/bench/bench_asr_stream [--seconds 60]

#include <sys/resource.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVector>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "speech/korvana_asr_manager.h"
#include "speech/korvana_token_provider.h"
#include "speech/realtime_asr_i.h"
#include "tests/fakes/speech_server/fake_speech_server.h"

namespace {

constexpr int kBlockBytes = 160;  // one decoded SBC frame: 5 ms of 16 kHz 16-bit mono
constexpr qint64 kBlockNs = 5000000;

// User and system time of the calling thread.
qint64 threadCpuNs() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000000 +
           (qint64(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec) * 1000;
}

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::usleep(500);
    }
    return true;
}

void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double percentileMs(QVector<qint64> values, double p) {
    if (values.isEmpty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const int index = std::min<int>(values.size() - 1, int(p * (values.size() - 1) + 0.5));
    return values.at(index) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("QT_LOGGING_RULES", "*.info=false;*.warning=false");
    QCoreApplication app(argc, argv);

    int seconds = 60;
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--seconds"));
    if (at >= 0 && at + 1 < args.size()) {
        seconds = qMax(1, args.at(at + 1).toInt());
    }
    const int idleSeconds = qMin(10, seconds);

    QThread serverThread;
    auto* fake = new FakeSpeechServer;
    fake->moveToThread(&serverThread);
    serverThread.start();
    // On every way out: the fake is deleted on its thread, then the thread ends.
    struct ServerStop {
        QThread* thread;
        FakeSpeechServer* fake;
        ~ServerStop() {
            QMetaObject::invokeMethod(
                fake, [f = fake] { delete f; }, Qt::BlockingQueuedConnection);
            thread->quit();
            thread->wait();
        }
    } serverStop{&serverThread, fake};
    bool started = false;
    QMetaObject::invokeMethod(
        fake, [&] { started = fake->start(); }, Qt::BlockingQueuedConnection);
    if (!started) {
        std::fprintf(stderr, "fake speech service did not start\n");
        return 1;
    }
    fake->setAccount("bench-app", "bench-key", "bench-secret");

    int rc = 0;
    {
        KorvanaAsrManager manager;
        KorvanaCredentials c;
        c.appId = "bench-app";
        c.apiKey = "bench-key";
        c.apiSecret = "bench-secret";
        c.authHost = fake->httpBase();
        c.fileHost = fake->httpBase();
        c.streamHost = fake->wsBase();
        manager.setConfig(c);
        std::unique_ptr<RealtimeAsrI> asr(manager.createStreamAsr(nullptr));
        if (!waitFor([&] { return !manager.provider()->token().isEmpty(); }, 20000)) {
            std::fprintf(stderr, "no token from the fake\n");
            return 1;
        }
        asr->onMeetingOperate(1);
        if (!waitFor([&] { return asr->isConnected(); }, 20000)) {
            std::fprintf(stderr, "stream not accepted\n");
            return 1;
        }

        // Open stream, no audio: only the send timer ticks.
        qint64 cpu0 = threadCpuNs();
        qint64 wall0 = FakeSpeechServer::steadyNs();
        runFor(idleSeconds * 1000);
        const double idlePercent =
            100.0 * (threadCpuNs() - cpu0) / double(FakeSpeechServer::steadyNs() - wall0);

        // Real-time audio: a 160-byte block every 5 ms, caught up by the clock on every tick.
        const qint64 totalBlocks = qint64(seconds) * 1000000000 / kBlockNs;
        QVector<qint64> fedAt;
        fedAt.reserve(int(totalBlocks));
        QByteArray block(kBlockBytes, Qt::Uninitialized);
        for (int i = 0; i < kBlockBytes; ++i) {
            block[i] = char(i * 13);
        }
        cpu0 = threadCpuNs();
        wall0 = FakeSpeechServer::steadyNs();
        QTimer feeder;
        feeder.setTimerType(Qt::PreciseTimer);
        feeder.setInterval(1);
        QEventLoop feeding;
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            const qint64 now = FakeSpeechServer::steadyNs();
            while (fedAt.size() < totalBlocks && wall0 + fedAt.size() * kBlockNs <= now) {
                fedAt.append(FakeSpeechServer::steadyNs());
                asr->onSendMeetingAudioData(RealtimeAsrI::kAudioEvent, block);
            }
            if (fedAt.size() >= totalBlocks) {
                feeder.stop();
                feeding.quit();
            }
        });
        feeder.start();
        feeding.exec();
        const double streamPercent =
            100.0 * (threadCpuNs() - cpu0) / double(FakeSpeechServer::steadyNs() - wall0);

        asr->onMeetingOperate(2);
        waitFor([&] { return !fake->sessions().value(0).texts.isEmpty(); }, 20000);
        asr->stop();
        const FakeSpeechServer::StreamSession s = fake->sessions().value(0);

        // Byte offsets: block k ends at (k+1)*160; frame j ends at the sum of frame sizes.
        QVector<qint64> frameEnd;
        qint64 sum = 0;
        for (const QByteArray& f : s.frames) {
            sum += f.size();
            frameEnd.append(sum);
        }
        QVector<qint64> blockLatency;
        QVector<qint64> frameLatency;
        int j = 0;
        for (int k = 0; k < fedAt.size(); ++k) {
            const qint64 end = qint64(k + 1) * kBlockBytes;
            while (j < frameEnd.size() && frameEnd.at(j) < end) {
                ++j;
            }
            if (j >= frameEnd.size()) {
                break;
            }
            blockLatency.append(s.frameTimesNs.at(j) - fedAt.at(k));
            // This block completed frame j when the frame ends inside it.
            if (frameEnd.at(j) <= end && frameEnd.at(j) > end - kBlockBytes) {
                frameLatency.append(s.frameTimesNs.at(j) - fedAt.at(k));
            }
        }
        if (sum != qint64(fedAt.size()) * kBlockBytes) {
            std::fprintf(stderr, "bytes lost: fed %lld, received %lld\n",
                         qint64(fedAt.size()) * kBlockBytes, sum);
            rc = 1;
        }

        std::printf("asr_stream audio_seconds %d\n", seconds);
        std::printf("asr_stream block_to_socket_median_ms %.3f\n", percentileMs(blockLatency, 0.5));
        std::printf("asr_stream block_to_socket_p99_ms %.3f\n", percentileMs(blockLatency, 0.99));
        std::printf("asr_stream frame_complete_to_socket_median_ms %.3f\n",
                    percentileMs(frameLatency, 0.5));
        std::printf("asr_stream frame_complete_to_socket_p99_ms %.3f\n",
                    percentileMs(frameLatency, 0.99));
        std::printf("asr_stream send_timer_cpu_idle_percent %.2f\n", idlePercent);
        std::printf("asr_stream send_timer_cpu_streaming_percent %.2f\n", streamPercent);
        // The line scripts/bench collects (bench/README.md gives the form).
        std::printf("figure\tsend path, completed frame to socket, median\t%.3f\tms\t-\t<=5\n",
                    percentileMs(frameLatency, 0.5));
    }

    return rc;
}

// Speed of the recordings on disk:
//  1. PCM to MP3: an hour (by default) of 16 kHz mono PCM converted by Pcm2Mp3Converter, as a
//     multiple of real time, beside the ffmpeg tool encoding the same PCM with libmp3lame at the
//     same bit rate. The two take turns over several rounds, each side first in every other
//     round, and each figure is the median of its rounds: the load of other programs on a shared
//     machine changes from second to second. Prints both, their ratio, and the peak memory of
//     this process.
//  2. The record index: refreshAll over 10,000 record folders (by default), best of three.
//
// Usage: bench_recordings [--minutes N] [--records N] [--rounds N (default 3)]

#include <sys/resource.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVector>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "speech/pcm_2_mp3_converter.h"
#include "speech/record_list_manager.h"

namespace {

// On Linux ru_maxrss is in kilobytes, hence the division. It is a high-water mark that never
// falls, so two readings differ only when the work between them exceeded the earlier peak.
long peakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Speech-like test audio: a few drifting tones under noise, with pauses, written a minute at a
// time so the generator itself holds little memory.
bool writePcm(const QString& path, int minutes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    // The fixed seed gives the same noise on every run, so timings from different runs are for the
    // same input.
    std::mt19937 rng(42);
    std::normal_distribution<double> noise(0.0, 600.0);
    const int perMinute = 16000 * 60;
    // One minute is 960,000 samples of two bytes, a buffer of 1,920,000 bytes that is reused for
    // every minute.
    QByteArray minute(perMinute * 2, Qt::Uninitialized);
    // The sample counter runs on across minutes while i restarts, so tones and pauses continue
    // without a jump at a minute boundary.
    qint64 t = 0;
    for (int m = 0; m < minutes; ++m) {
        for (int i = 0; i < perMinute; ++i, ++t) {
            const double s = t / 16000.0;
            // Each 3-second cycle has 2.2 seconds of tones plus noise, then 0.8 seconds of noise
            // alone.
            const bool voiced = std::fmod(s, 3.0) < 2.2;
            double v = noise(rng);
            if (voiced) {
                v += 6000 * std::sin(2 * M_PI * (180 + 40 * std::sin(s)) * s) +
                     2500 * std::sin(2 * M_PI * 720 * s) + 1200 * std::sin(2 * M_PI * 2400 * s);
            }
            // The clamp must come before the cast, because converting an out-of-range double to
            // qint16 is undefined. The two bytes are then stored low byte first, which is the
            // s16le layout named to ffmpeg below.
            const auto x = static_cast<qint16>(std::max(-32768.0, std::min(32767.0, v)));
            minute[2 * i] = static_cast<char>(x & 0xff);
            minute[2 * i + 1] = static_cast<char>((x >> 8) & 0xff);
        }
        if (file.write(minute) != minute.size()) {
            return false;
        }
    }
    return true;
}

// Builds root/yyyy-MM/stamp folders, each holding an MP3, a PCM file and a reply.json. The start
// time moves on 97 seconds per record: the first stamp is 20240101080000 and the second
// 20240101080137. The default 10,000 records span about 11 days, so they all fall in one month
// folder.
bool makeRecords(const QString& root, int count) {
    QDateTime when(QDate(2024, 1, 1), QTime(8, 0, 0));
    const QByteArray mp3(2048, '\x55');
    for (int i = 0; i < count; ++i, when = when.addSecs(97)) {
        const QString stamp = when.toString("yyyyMMddhhmmss");
        const QString folder = root + "/" + when.toString("yyyy-MM") + "/" + stamp;
        if (!QDir().mkpath(folder)) {
            return false;
        }
        QFile audio(folder + "/" + stamp + ".mp3");
        QFile pcm(folder + "/" + stamp + ".pcm");
        QFile reply(folder + "/reply.json");
        // The PCM file is opened only to create it; nothing is written, so it stays empty.
        if (!audio.open(QIODevice::WriteOnly) || !pcm.open(QIODevice::WriteOnly) ||
            !reply.open(QIODevice::WriteOnly)) {
            return false;
        }
        audio.write(mp3);
        reply.write(QJsonDocument(QJsonObject{{"title", stamp},
                                              {"id", QString::number(i)},
                                              {"duration", "42"},
                                              {"content", QString(400, QChar('w'))},
                                              {"status", 0}})
                        .toJson());
    }
    return true;
}

double median(QVector<double> values) {
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// Seconds the converter takes for the file, or a negative number when it fails.
double convertOurs(const QString& pcm, const QString& mp3) {
    QElapsedTimer timer;
    timer.start();
    Pcm2Mp3Converter converter(16000, 1);
    return converter.encodeAudio(pcm, mp3) ? timer.nsecsElapsed() / 1e9 : -1;
}

// Seconds the ffmpeg tool takes for the same, or a negative number when it fails.
double convertFfmpeg(const QString& pcm, const QString& mp3, QString* error) {
    QElapsedTimer timer;
    timer.start();
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg",
                 {"-hide_banner", "-loglevel", "error", "-y", "-f", "s16le", "-ar", "16000", "-ac",
                  "1", "-i", pcm, "-c:a", "libmp3lame", "-b:a", "24k", "-f", "mp3", mp3});
    if (!ffmpeg.waitForFinished(-1) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        *error = ffmpeg.errorString();
        return -1;
    }
    return timer.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    int minutes = 60;
    int records = 10000;
    int rounds = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--minutes") {
            minutes = std::max(1, args[i + 1].toInt());
        } else if (args[i] == "--records") {
            records = std::max(1, args[i + 1].toInt());
        } else if (args[i] == "--rounds") {
            rounds = std::max(1, args[i + 1].toInt());
        }
    }
    // Conversion logs would only clutter the figures.
    qSetMessagePattern("%{if-warning}%{message}%{endif}%{if-critical}%{message}%{endif}");

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const QString pcm = dir.filePath("in.pcm");
    std::printf("PCM to MP3, %d min of 16 kHz mono PCM (%.1f MB), 24 kbit/s\n", minutes,
                minutes * 60 * 32000 / 1e6);
    if (!writePcm(pcm, minutes)) {
        std::fprintf(stderr, "cannot write the PCM\n");
        return 1;
    }
    const long rssBefore = peakRssMb();
    const double audioSeconds = minutes * 60.0;

    QVector<double> ourRuns;
    QVector<double> ffmpegRuns;
    QString ffmpegError;
    for (int round = 0; round < rounds; ++round) {
        // Each side goes first in every other round, so that neither always finds the file in
        // the page cache warmed by the other or the machine in the same state.
        const bool oursFirst = round % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == oursFirst) {
                const double seconds = convertOurs(pcm, dir.filePath("ours.mp3"));
                if (seconds < 0) {
                    std::fprintf(stderr, "conversion failed\n");
                    return 1;
                }
                ourRuns << seconds;
            } else if (ffmpegError.isEmpty()) {
                const double seconds = convertFfmpeg(pcm, dir.filePath("ffmpeg.mp3"), &ffmpegError);
                if (seconds >= 0) {
                    ffmpegRuns << seconds;
                }
            }
        }
        const QString theirs = ffmpegRuns.size() == round + 1
                                   ? QString::number(ffmpegRuns.last(), 'f', 2) + " s"
                                   : QStringLiteral("did not run");
        std::printf("  round %d (%s first): Pcm2Mp3Converter %.2f s, ffmpeg %s\n", round + 1,
                    oursFirst ? "ours" : "ffmpeg", ourRuns.last(), qPrintable(theirs));
    }
    const long rssAfter = peakRssMb();
    const double ours = median(ourRuns);

    std::printf("  Pcm2Mp3Converter  %7.2f s  %7.1fx real time  MP3 %.2f MB (median of %d)\n", ours,
                audioSeconds / ours, QFileInfo(dir.filePath("ours.mp3")).size() / 1e6,
                int(ourRuns.size()));
    if (ffmpegError.isEmpty() && ffmpegRuns.size() == ourRuns.size()) {
        const double theirs = median(ffmpegRuns);
        std::printf("  ffmpeg libmp3lame %7.2f s  %7.1fx real time  MP3 %.2f MB (median of %d)\n",
                    theirs, audioSeconds / theirs,
                    QFileInfo(dir.filePath("ffmpeg.mp3")).size() / 1e6, int(ffmpegRuns.size()));
        std::printf("  ratio (ours / ffmpeg speed): %.2f\n", theirs / ours);
        std::printf(
            "figure\tMP3 conversion, beside the ffmpeg tool\t%.1f\tx real time\t%.1f\t>=1.0x\n",
            audioSeconds / ours, audioSeconds / theirs);
    } else {
        std::printf("  ffmpeg did not run: %s\n", qPrintable(ffmpegError));
    }
    std::printf("  peak memory: %ld MB before, %ld MB after the conversions\n", rssBefore,
                rssAfter);
    QFile::remove(pcm);

    std::printf("Record index, %d record folders\n", records);
    const QString root = dir.filePath("records");
    if (!makeRecords(root, records)) {
        std::fprintf(stderr, "cannot make the records\n");
        return 1;
    }
    RecordListManager index;
    index.setBase(root, "http://127.0.0.1:8123");
    QElapsedTimer timer;
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        timer.restart();
        index.refreshAll();
        best = std::min(best, timer.nsecsElapsed() / 1e9);
    }
    std::printf("  refreshAll: %.3f s (best of 3), %d items indexed\n", best, index.size());
    std::printf("figure\trecord index, full refresh of %d folders\t%.3f\ts\t-\t<=0.2\n", records,
                best);
    return index.size() == records ? 0 : 1;
}

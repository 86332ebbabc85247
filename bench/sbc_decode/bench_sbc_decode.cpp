// Decode throughput of the mouse's SBC decoder (10-block frames) against libsbc's decoder
// (standard 8-block frames of the same audio), in PCM samples per second.
#include "device/sbc_decoder.h"
#include "tests/fakes/sbc_encoder/sbc_encoder.h"

#include <sbc/sbc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSeconds = 20;
// With five rounds of two decoders, the measuring takes at least 5 * 2 * 1.5 = 15 seconds.
constexpr double kMinRunSeconds = 1.5;
constexpr int kRounds = 5;

// Makes 320,000 samples of three tones that swell and fade three times a second, under noise. The
// seed is fixed, so every run decodes the same audio. The parts add up to at most 9000 + 5000 +
// 2500 + 2500 = 19000, which leaves room below the 16-bit limit.
QVector<int16_t> speechLikeAudio() {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> noise(-2500, 2500);
    QVector<int16_t> pcm(16000 * kSeconds);
    for (int i = 0; i < pcm.size(); ++i) {
        const double t = i / 16000.0;
        const double envelope = 0.5 + 0.5 * std::sin(2.0 * M_PI * 3.0 * t);
        const double v = envelope * (9000.0 * std::sin(2.0 * M_PI * 220.0 * t) +
                                     5000.0 * std::sin(2.0 * M_PI * 1250.0 * t) +
                                     2500.0 * std::sin(2.0 * M_PI * 3400.0 * t)) +
                         noise(random);
        pcm[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    return pcm;
}

// Runs decodeAll until at least kMinRunSeconds passed; samples per second.
template <typename F>
double measure(F decodeAll, long long samplesPerPass) {
    // At least one pass runs, and the clock is read only after whole passes, so samples and
    // elapsed time cover the same work. Passes of 0.4 s would stop after the fourth, at 1.6 s.
    long long samples = 0;
    const auto start = Clock::now();
    double elapsed = 0.0;
    do {
        decodeAll();
        samples += samplesPerPass;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < kMinRunSeconds);
    return samples / elapsed;
}

}  // namespace

int main() {
    const QVector<int16_t> pcm = speechLikeAudio();

    SbcEncoder mouseEncoder(10);
    const QList<QByteArray> payloads = mouseEncoder.encodePayloads(pcm);
    SbcEncoder standardEncoder(8);
    const QList<QByteArray> frames = standardEncoder.encodeFrames(pcm);
    QByteArray stream;
    for (const QByteArray& frame : frames) {
        stream.append(frame);
    }
    // A block yields 8 samples, so a 10-block payload counts as 80 and an 8-block frame as 64.
    // Rates are compared in samples because the two streams have different frame sizes.
    const long long mouseSamples = static_cast<long long>(payloads.size()) * 80;
    const long long standardSamples = static_cast<long long>(frames.size()) * 64;

    std::vector<char> out(512);
    // Adding up one output byte per frame and printing the sum keeps the decoded output in use, so
    // the compiler cannot drop the work being timed.
    long long checksum = 0;
    SbcDecoder decoder;
    auto runOurs = [&] {
        // Each pass begins from a fresh decoder, as the libsbc run does with its own init, so no
        // state carries over from the end of the audio to its start.
        decoder.reset();
        for (const QByteArray& payload : payloads) {
            int outLen = 0;
            decoder.decode(payload.constData(), payload.size(), out.data(),
                           static_cast<unsigned>(out.size()), &outLen);
            checksum += out[7];
        }
    };
    auto runLibsbc = [&] {
        sbc_t sbc;
        sbc_init(&sbc, 0);
        const auto* data = reinterpret_cast<const uint8_t*>(stream.constData());
        size_t pos = 0;
        const size_t size = static_cast<size_t>(stream.size());
        while (pos < size) {
            size_t written = 0;
            const ssize_t used =
                sbc_decode(&sbc, data + pos, size - pos, out.data(), out.size(), &written);
            // A negative result is an error, and zero would leave pos where it is and loop
            // forever, so both end the pass.
            if (used <= 0) {
                break;
            }
            pos += static_cast<size_t>(used);
            checksum += out[7];
        }
        sbc_finish(&sbc);
    };

    std::printf("audio: %d s of 16 kHz mono, %d mouse payloads, %d standard frames\n", kSeconds,
                static_cast<int>(payloads.size()), static_cast<int>(frames.size()));
    double bestOurs = 0.0;
    double bestLibsbc = 0.0;
    // The decoders take turns within each round, so a slow spell of the machine is less likely to
    // hit only one, and the best round of each is kept.
    for (int round = 0; round < kRounds; ++round) {
        bestOurs = std::max(bestOurs, measure(runOurs, mouseSamples));
        bestLibsbc = std::max(bestLibsbc, measure(runLibsbc, standardSamples));
    }
    std::printf("mouse decoder (10 blocks):   %12.0f samples/s\n", bestOurs);
    std::printf("libsbc decoder (8 blocks):   %12.0f samples/s\n", bestLibsbc);
    // The goal is only printed; the exit code stays 0 whatever the ratio is.
    std::printf("ratio mouse/libsbc:          %12.2f  (goal: at least 1.50)\n",
                bestOurs / bestLibsbc);
    std::printf("(checksum %lld)\n", checksum);
    // The line scripts/bench collects (bench/README.md gives the form).
    std::printf("figure\tSBC decoding, beside libsbc\t%.0f\tsamples/s\t%.0f\t>=1.5x\n", bestOurs,
                bestLibsbc);
    return 0;
}

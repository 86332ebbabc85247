// The mouse's SBC decoder against libsbc, the reference decoder, and against the test encoder.
#include "device/sbc_decoder.h"
#include "tests/fakes/sbc_encoder/sbc_encoder.h"

#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sbc/sbc.h>

#include <cmath>

namespace {

using Pcm = QVector<int16_t>;

// Sums sine waves given as pairs of frequency in Hz and amplitude, sampled at 16 kHz, and adds
// uniform noise between -noise and +noise. The seed makes the noise repeatable.
Pcm tone(int samples, const QVector<QPair<double, double>>& parts, int noise, quint32 seed) {
    QRandomGenerator random(seed);
    Pcm pcm(samples);
    for (int i = 0; i < samples; ++i) {
        double value = 0.0;
        for (const auto& part : parts) {
            value += part.second * std::sin(2.0 * M_PI * part.first * i / 16000.0);
        }
        if (noise > 0) {
            // The upper bound is exclusive, hence the +1: for noise 500, bounded(1001) gives 0 to
            // 1000, which shifts to -500 to 500.
            value += random.bounded(2 * noise + 1) - noise;
        }
        // Clamped before the cast, because converting an out-of-range double to int16_t is
        // undefined.
        pcm[i] = static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
    }
    return pcm;
}

// A Sun audio file (16-bit big-endian linear PCM, 16 kHz, mono): what sbcenc reads.
bool writeAu(const QString& path, const Pcm& pcm) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QDataStream out(&file);
    out.setByteOrder(QDataStream::BigEndian);
    // Raw, because the stream operator for strings would put a length in front of the four
    // characters.
    out.writeRawData(".snd", 4);
    // The header is 24 bytes: the four characters and these five words, namely header size, data
    // size in bytes (two per sample), sample encoding, rate and channels.
    out << quint32(24) << quint32(pcm.size() * 2) << quint32(3) << quint32(16000) << quint32(1);
    for (int16_t s : pcm) {
        out << qint16(s);
    }
    return out.status() == QDataStream::Ok;
}

// Decodes whole frames with libsbc.
Pcm decodeWithLibsbc(const QList<QByteArray>& frames) {
    // One decoder state serves all frames, since the synthesis filter carries memory from frame to
    // frame. A refused frame ends the loop, and the short result then fails the callers' size
    // checks.
    sbc_t sbc;
    sbc_init(&sbc, 0);
    Pcm pcm;
    for (const QByteArray& frame : frames) {
        int16_t buffer[512];
        size_t written = 0;
        const ssize_t used = sbc_decode(&sbc, frame.constData(), static_cast<size_t>(frame.size()),
                                        buffer, sizeof(buffer), &written);
        if (used != frame.size()) {
            qWarning() << "libsbc refused a frame:" << used;
            break;
        }
        // libsbc reports the written size in bytes, two per sample.
        for (size_t i = 0; i < written / 2; ++i) {
            pcm.append(buffer[i]);
        }
    }
    sbc_finish(&sbc);
    return pcm;
}

// Decodes payloads (frames without their three header bytes) with the program's decoder.
Pcm decodeWithOurs(SbcDecoder& decoder, const QList<QByteArray>& payloads, int* failures) {
    // The failure count starts from zero on each call, while the decoder keeps its memory from
    // earlier calls. A failed payload adds no samples and the loop goes on.
    Pcm pcm;
    *failures = 0;
    for (const QByteArray& payload : payloads) {
        // Enough for either format: a mouse frame gives 160 bytes, a standard 8-block frame 128.
        char buffer[512];
        int outLen = -1;
        const int result =
            decoder.decode(payload.constData(), payload.size(), buffer, sizeof(buffer), &outLen);
        // Success returns the length of the full frame, header included, although the header was
        // not passed in: 23 for a 20-byte payload.
        if (result != decoder.frameLength()) {
            ++*failures;
            continue;
        }
        const auto* samples = reinterpret_cast<const int16_t*>(buffer);
        for (int i = 0; i < outLen / 2; ++i) {
            pcm.append(samples[i]);
        }
    }
    return pcm;
}

// Cuts the stream into frames of equal length; an incomplete rest at the end is dropped.
QList<QByteArray> splitFrames(const QByteArray& stream, int frameLength) {
    QList<QByteArray> frames;
    for (int pos = 0; pos + frameLength <= stream.size(); pos += frameLength) {
        frames.append(stream.mid(pos, frameLength));
    }
    return frames;
}

QList<QByteArray> stripHeaders(const QList<QByteArray>& frames) {
    QList<QByteArray> payloads;
    for (const QByteArray& frame : frames) {
        payloads.append(frame.mid(SbcDecoder::kHeaderBytes));
    }
    return payloads;
}

// Returns the index of the first differing sample, or -1 for equal sequences. If one is a prefix
// of the other the shorter length is returned: {1, 2} against {1, 2, 3} gives 2.
int firstDifference(const Pcm& a, const Pcm& b) {
    const int n = std::min(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return i;
        }
    }
    return a.size() == b.size() ? -1 : n;
}

// Signal-to-noise ratio of decoded against source, at the lag that fits best (the filter banks
// delay the signal by a fixed number of samples).
double bestSnrDb(const Pcm& source, const Pcm& decoded, int* lagOut) {
    double best = -1000.0;
    // Each lag from 0 to 199 is tried, comparing source sample i with decoded sample i + lag.
    for (int lag = 0; lag < 200; ++lag) {
        double signal = 0.0;
        double noise = 0.0;
        // Skip the start, where the filters fill.
        for (int i = 400; i + lag < decoded.size() && i < source.size(); ++i) {
            const double s = source[i];
            const double e = decoded[i + lag] - s;
            signal += s * s;
            noise += e * e;
        }
        // The floor on the noise avoids a division by zero for a perfect match. A silent source
        // gives minus infinity, which does not beat the start value, so -1000 is returned and the
        // lag is left as it was.
        const double snr = 10.0 * std::log10(signal / std::max(noise, 1e-9));
        if (snr > best) {
            best = snr;
            *lagOut = lag;
        }
    }
    return best;
}

// Encodes four frames and returns the last, so the payload comes from an encoder that has already
// seen signal. Different seeds change the noise and with it the payload.
QByteArray mousePayload(quint32 seed) {
    SbcEncoder encoder;
    const Pcm pcm =
        tone(encoder.samplesPerFrame() * 4, {{440.0, 9000.0}, {2500.0, 3000.0}}, 500, seed);
    return encoder.encodePayloads(pcm).last();
}

}  // namespace

class TestSbcDecoder : public QObject {
    Q_OBJECT

  private slots:
    void matchesLibsbcOnStandardFrames_data();
    void matchesLibsbcOnStandardFrames();
    void mouseFramesMatchStandardFramesOfTheSameSamples_data();
    void mouseFramesMatchStandardFramesOfTheSameSamples();
    void encodedSineComesBackClose();
    void badCrcLeavesTheSynthesisMemoryUntouched();
    void resetReproducesAFreshStart();
    void smallOutputBufferGetsWholeSamples();
    void longPayloadDecodesItsFirstTwentyBytes();
    void noPayloadAndUnpackOnly();
};

void TestSbcDecoder::matchesLibsbcOnStandardFrames_data() {
    QTest::addColumn<Pcm>("pcm");
    QTest::newRow("1 kHz sine") << tone(16000, {{1000.0, 12000.0}}, 0, 1);
    QTest::newRow("tones and noise") << tone(16000, {{300.0, 8000.0}, {3100.0, 6000.0}}, 3000, 2);
    // The amplitudes add up to 32700, just below the int16_t limit, so the source is not clipped.
    QTest::newRow("near full scale") << tone(8000, {{700.0, 30000.0}, {5100.0, 2700.0}}, 0, 3);
    QTest::newRow("white noise") << tone(8000, {}, 20000, 4);
    QTest::newRow("silence") << Pcm(4000, 0);
}

void TestSbcDecoder::matchesLibsbcOnStandardFrames() {
    QFETCH(Pcm, pcm);
    const QString sbcenc = QStandardPaths::findExecutable("sbcenc");
    // A missing tool fails the test instead of skipping it.
    QVERIFY2(!sbcenc.isEmpty(), "sbcenc (sbc-tools) is needed");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString au = dir.filePath("in.au");
    QVERIFY(writeAu(au, pcm));

    QProcess process;
    process.setStandardOutputFile(dir.filePath("out.sbc"));
    // Asks for 8 subbands, a bitpool of 12 and 8 blocks: the mouse's settings except for its 10
    // blocks. The header check below confirms it, 0x0C being the bitpool.
    process.start(sbcenc, {"-s", "8", "-b", "12", "-B", "8", au});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    QFile file(dir.filePath("out.sbc"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // With 8 blocks a frame has 20 bytes: 3 of header, 1 of CRC, 4 of scale factors and 8 x 12
    // bits of samples.
    const QList<QByteArray> frames = splitFrames(file.readAll(), SbcEncoder::frameLength(8));
    // Tolerates one frame fewer than the samples would fill.
    QVERIFY(frames.size() >= pcm.size() / 64 - 1);
    QCOMPARE(frames.first().left(3), QByteArray("\x9C\x11\x0C"));

    const Pcm reference = decodeWithLibsbc(frames);
    // Set to 8 blocks to match the standard frames; the default is the mouse format.
    SbcDecoder decoder(8);
    int failures = 0;
    const Pcm ours = decodeWithOurs(decoder, stripHeaders(frames), &failures);
    QCOMPARE(failures, 0);
    QCOMPARE(reference.size(), frames.size() * 64);
    // The decoders must agree in each sample, not just closely.
    QCOMPARE(firstDifference(ours, reference), -1);
}

void TestSbcDecoder::mouseFramesMatchStandardFramesOfTheSameSamples_data() {
    QTest::addColumn<QVector<int>>("scaleFactors");
    QTest::newRow("speech-like") << QVector<int>{9, 8, 6, 5, 4, 3, 2, 1};
    QTest::newRow("flat") << QVector<int>{7, 7, 7, 7, 7, 7, 7, 7};
    QTest::newRow("silent subbands") << QVector<int>{10, 0, 6, 0, 0, 3, 0, 0};
    QTest::newRow("high bands loud") << QVector<int>{1, 2, 3, 5, 8, 10, 12, 12};
    QTest::newRow("one loud band") << QVector<int>{0, 0, 0, 13, 0, 0, 0, 0};
    QTest::newRow("all quiet") << QVector<int>{1, 1, 1, 1, 1, 1, 1, 1};
}

// The mouse's 10-block frames cannot come out of a standard encoder, but the same subband
// samples with the same scale factors can be packed as 8-block frames: 40 blocks are four
// mouse frames or five standard ones, and both decoders must give the same PCM.
void TestSbcDecoder::mouseFramesMatchStandardFramesOfTheSameSamples() {
    QFETCH(QVector<int>, scaleFactors);
    std::array<int, 8> sf{};
    std::copy(scaleFactors.begin(), scaleFactors.end(), sf.begin());
    const std::array<int, 8> bits = SbcEncoder::allocateBits(sf);
    int total = 0;
    for (int b : bits) {
        total += b;
    }
    // The full bitpool has to be used. At 12 bits a block, a mouse frame carries 120 bits, or 15
    // bytes, of samples.
    QCOMPARE(total, 12);

    QRandomGenerator random(static_cast<quint32>(qHash(scaleFactors)));
    // 240 blocks divide evenly into 24 mouse frames or 30 standard ones, so the iterator ranges
    // below end within the vector. Another count must stay a multiple of 40.
    std::vector<SbcEncoder::Block> blocks(40 * 6);
    for (auto& block : blocks) {
        for (int sb = 0; sb < 8; ++sb) {
            // A subband without bits has to stay 0; otherwise the value uses the full range, for
            // example 0 to 7 with 3 bits.
            block[sb] = bits[sb] == 0 ? 0 : static_cast<uint16_t>(random.bounded(1u << bits[sb]));
        }
    }
    QList<QByteArray> mouseFrames;
    QList<QByteArray> standardFrames;
    for (size_t start = 0; start < blocks.size(); start += 10) {
        mouseFrames.append(SbcEncoder::packFrame(
            sf,
            std::vector<SbcEncoder::Block>(blocks.begin() + start, blocks.begin() + start + 10)));
    }
    for (size_t start = 0; start < blocks.size(); start += 8) {
        standardFrames.append(SbcEncoder::packFrame(
            sf,
            std::vector<SbcEncoder::Block>(blocks.begin() + start, blocks.begin() + start + 8)));
    }
    QCOMPARE(mouseFrames.first().size(), SbcDecoder::kMouseFrameLength);

    const Pcm reference = decodeWithLibsbc(standardFrames);
    // Each block yields 8 samples, so 1920 in all.
    QCOMPARE(reference.size(), static_cast<int>(blocks.size()) * 8);
    SbcDecoder decoder;
    int failures = 0;
    const Pcm ours = decodeWithOurs(decoder, stripHeaders(mouseFrames), &failures);
    QCOMPARE(failures, 0);
    QCOMPARE(firstDifference(ours, reference), -1);
}

void TestSbcDecoder::encodedSineComesBackClose() {
    const Pcm source = tone(16000, {{1000.0, 16000.0}}, 0, 0);
    SbcEncoder encoder;
    const QList<QByteArray> payloads = encoder.encodePayloads(source);
    QCOMPARE(payloads.first().size(), SbcDecoder::kMousePayloadLength);

    SbcDecoder decoder;
    int failures = 0;
    const Pcm decoded = decodeWithOurs(decoder, payloads, &failures);
    QCOMPARE(failures, 0);
    int lag = 0;
    // Closeness is measured at the best lag because encoder and decoder both delay the signal. At
    // 32 dB the noise energy is about 1/1600 of the signal's.
    const double snr = bestSnrDb(source, decoded, &lag);
    qInfo("1 kHz sine through the mouse format: SNR %.1f dB", snr);
    // Measured 38.5 dB.
    QVERIFY2(snr > 32.0, qPrintable(QString::number(snr)));

    // The encoder's standard frames, read by the reference decoder, come back as close: the
    // encoder itself is sound.
    SbcEncoder standardEncoder(8);
    const Pcm reference = decodeWithLibsbc(standardEncoder.encodeFrames(source));
    // 16000 samples are exactly 250 frames of 64, so no partial frame disturbs the sizes.
    QCOMPARE(reference.size(), source.size());
    const double referenceSnr = bestSnrDb(source, reference, &lag);
    qInfo("the same sine in standard frames through libsbc: SNR %.1f dB", referenceSnr);
    QVERIFY2(referenceSnr > 32.0, qPrintable(QString::number(referenceSnr)));
}

void TestSbcDecoder::badCrcLeavesTheSynthesisMemoryUntouched() {
    QList<QByteArray> payloads;
    for (quint32 seed = 10; seed < 14; ++seed) {
        payloads.append(mousePayload(seed));
    }
    SbcDecoder fresh;
    int failures = 0;
    const Pcm expected = decodeWithOurs(fresh, payloads, &failures);
    QCOMPARE(failures, 0);

    SbcDecoder decoder;
    QByteArray broken = payloads[2];
    // The payload starts with the CRC byte, as the three header bytes are stripped. XOR with a
    // non-zero value is sure to change it.
    broken[0] = static_cast<char>(broken[0] ^ 0x5A);
    Pcm actual = decodeWithOurs(decoder, payloads.mid(0, 2), &failures);
    char out[200];
    int outLen = -1;
    QCOMPARE(decoder.decode(broken.constData(), broken.size(), out, sizeof(out), &outLen),
             SbcDecoder::kErrorCrc);
    QCOMPARE(outLen, 0);
    // Goes on with the intact form of the payload that was just refused. The result equals the
    // undisturbed run only if the refused frame left no trace in the filter memory.
    actual += decodeWithOurs(decoder, payloads.mid(2), &failures);
    // Covers the second call alone, since the count is zeroed on each; a failure in the first
    // would shorten actual and show in the next comparison.
    QCOMPARE(failures, 0);
    QCOMPARE(actual, expected);
}

void TestSbcDecoder::resetReproducesAFreshStart() {
    QList<QByteArray> payloads;
    for (quint32 seed = 20; seed < 25; ++seed) {
        payloads.append(mousePayload(seed));
    }
    SbcDecoder decoder;
    decoder.init();
    int failures = 0;
    const Pcm first = decodeWithOurs(decoder, payloads, &failures);
    const Pcm carriedOver = decodeWithOurs(decoder, payloads, &failures);
    // Same payloads, different samples: the second pass starts with the filter memory left by the
    // first. Without this check the comparison after reset() would prove nothing.
    QVERIFY(first != carriedOver);  // the memory carries over between calls
    decoder.reset();
    QVERIFY(!decoder.isInitialised());
    // Decodes without another init(), so a decoder that is not initialised must set itself up on
    // the first payload.
    const Pcm again = decodeWithOurs(decoder, payloads, &failures);
    QCOMPARE(failures, 0);
    QCOMPARE(again, first);
}

void TestSbcDecoder::smallOutputBufferGetsWholeSamples() {
    const QByteArray payload = mousePayload(30);
    SbcDecoder full;
    char fullOut[160];
    int fullLen = 0;
    // 23 counts the three header bytes that are not in the 20-byte payload. The 160 bytes are 10
    // blocks of 8 samples at two bytes each.
    QCOMPARE(full.decode(payload.constData(), payload.size(), fullOut, sizeof(fullOut), &fullLen),
             23);
    QCOMPARE(fullLen, 160);

    SbcDecoder small;
    char out[160];
    // A known pattern, so that a write beyond the stated size becomes visible.
    memset(out, 0x77, sizeof(out));
    int outLen = 0;
    // Room for 50 of the 80 samples. The return value is still the full frame length; the cut
    // shows in outLen.
    QCOMPARE(small.decode(payload.constData(), payload.size(), out, 100, &outLen), 23);
    QCOMPARE(outLen, 100);
    QCOMPARE(QByteArray(out, 100), QByteArray(fullOut, 100));
    QCOMPARE(QByteArray(out + 100, 60), QByteArray(60, 0x77));
}

void TestSbcDecoder::longPayloadDecodesItsFirstTwentyBytes() {
    const QByteArray payload = mousePayload(40);
    const QByteArray longPayload = payload + mousePayload(41);
    QCOMPARE(longPayload.size(), 40);
    SbcDecoder a;
    SbcDecoder b;
    char outA[160];
    char outB[160];
    int lenA = 0;
    int lenB = 0;
    // Both calls return 23: the second payload in the long buffer is neither decoded nor counted,
    // so a caller has to pass payloads one by one.
    QCOMPARE(a.decode(payload.constData(), payload.size(), outA, sizeof(outA), &lenA), 23);
    QCOMPARE(b.decode(longPayload.constData(), longPayload.size(), outB, sizeof(outB), &lenB), 23);
    QCOMPARE(lenB, 160);
    QCOMPARE(QByteArray(outB, lenB), QByteArray(outA, lenA));
}

void TestSbcDecoder::noPayloadAndUnpackOnly() {
    SbcDecoder decoder;
    char out[160];
    int outLen = -1;
    // A missing pointer and a payload that is too short give the same error, and outLen is set to
    // 0 instead of keeping its old value.
    QCOMPARE(decoder.decode(nullptr, 20, out, sizeof(out), &outLen), SbcDecoder::kErrorNoData);
    QCOMPARE(outLen, 0);
    const QByteArray payload = mousePayload(50);
    QCOMPARE(decoder.decode(payload.constData(), 10, out, sizeof(out), &outLen),
             SbcDecoder::kErrorNoData);
    QCOMPARE(outLen, 0);
    // Without an output buffer and length pointer the frame is still accepted and its full length
    // returned.
    QCOMPARE(decoder.decode(payload.constData(), payload.size(), nullptr, 0, nullptr), 23);
}

QTEST_GUILESS_MAIN(TestSbcDecoder)
#include "test_sbc_decoder.moc"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "mp3_decode.h"
#include "speech/pcm_2_mp3_converter.h"
#include "tests/fixtures/full_disk.h"

// A tone as 16 kHz 16-bit little-endian mono PCM.
static QByteArray tone(int samples, double amplitude = 0.5, double hz = 440.0) {
    QByteArray pcm(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        const auto v = static_cast<qint16>(amplitude * 32767 * std::sin(2 * M_PI * hz * i / 16000));
        pcm[2 * i] = static_cast<char>(v & 0xff);
        pcm[2 * i + 1] = static_cast<char>((v >> 8) & 0xff);
    }
    return pcm;
}

static double rms(const QVector<float>& s, int from, int to) {
    double sum = 0;
    for (int i = from; i < to; ++i) {
        sum += double(s[i]) * s[i];
    }
    return to > from ? std::sqrt(sum / (to - from)) : 0;
}

class TestPcm2Mp3Converter : public QObject {
    Q_OBJECT

  private slots:
    void decodesBackToTheRightLength_data();
    void decodesBackToTheRightLength();
    void lastFrameIsPaddedWithSilence();
    void fileAndBufferGiveTheSameStream();
    void converterUsedTwiceGivesTheSameStream();
    void failures_data();
    void failures();
    void fullDiskKeepsThePreviousMp3();

  private:
    static int frameSize() {
        Pcm2Mp3Converter c(16000, 1);
        return c.initAvCodec() ? c.frameSize() : 0;
    }
};

// Frame-sized, one sample over, an odd byte count and a long input: each decodes to 16 kHz
// mono at least as long as the input and at most a few frames longer (encoder delay, padding).
void TestPcm2Mp3Converter::decodesBackToTheRightLength_data() {
    const int n = frameSize();
    QVERIFY(n > 0);
    QTest::addColumn<QByteArray>("pcm");
    QTest::newRow("one frame") << tone(n);
    QTest::newRow("one frame and a sample") << tone(n + 1);
    QTest::newRow("odd byte count") << tone(3 * n).append('\x01');
    QTest::newRow("half a byte only") << QByteArray("\x7f", 1);
    QTest::newRow("ten seconds") << tone(160000);
}

void TestPcm2Mp3Converter::decodesBackToTheRightLength() {
    QFETCH(QByteArray, pcm);
    Pcm2Mp3Converter converter(16000, 1);
    QByteArray mp3;
    QVERIFY(converter.encodeAudioData(pcm, mp3));
    QVERIFY(!mp3.isEmpty());
    const DecodedMp3 decoded = decodeMp3(mp3);
    QVERIFY(decoded.ok);
    QCOMPARE(decoded.sampleRate, 16000);
    QCOMPARE(decoded.channels, 1);
    const int inputSamples = (pcm.size() + 1) / 2;
    QVERIFY2(decoded.samples.size() >= inputSamples,
             qPrintable(QString::number(decoded.samples.size())));
    QVERIFY2(decoded.samples.size() <= inputSamples + 5 * converter.frameSize(),
             qPrintable(QString::number(decoded.samples.size())));
}

// A loud frame and then one more sample: the second frame must carry silence after that
// sample, not a repeat of the first frame's audio.
void TestPcm2Mp3Converter::lastFrameIsPaddedWithSilence() {
    const int n = frameSize();
    Pcm2Mp3Converter converter(16000, 1);
    QByteArray mp3;
    QVERIFY(converter.encodeAudioData(tone(4 * n + 1, 0.8), mp3));
    const DecodedMp3 decoded = decodeMp3(mp3);
    QVERIFY(decoded.ok);
    const int total = decoded.samples.size();
    const double loud = rms(decoded.samples, 2 * n, 3 * n);
    // Past the input the stream only rings out (repeated audio would stay as loud as before).
    const double tail = rms(decoded.samples, total - n / 2, total);
    QVERIFY2(loud > 0.3, qPrintable(QString::number(loud)));
    QVERIFY2(tail < loud / 4, qPrintable(QString("%1 vs %2").arg(tail).arg(loud)));
}

// The file road reads piece by piece; the pieces' edges fall inside frames and must not show.
void TestPcm2Mp3Converter::fileAndBufferGiveTheSameStream() {
    QTemporaryDir dir;
    const QByteArray pcm = tone(1700000).append('\x05');  // over three read pieces, odd length
    QFile in(dir.filePath("a.pcm"));
    QVERIFY(in.open(QIODevice::WriteOnly));
    in.write(pcm);
    in.close();
    Pcm2Mp3Converter converter(16000, 1);
    QVERIFY(converter.encodeAudio(dir.filePath("a.pcm"), dir.filePath("a.mp3")));
    QFile out(dir.filePath("a.mp3"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    QByteArray fromBuffer;
    QVERIFY(converter.encodeAudioData(pcm, fromBuffer));
    QCOMPARE(out.readAll(), fromBuffer);
}

void TestPcm2Mp3Converter::converterUsedTwiceGivesTheSameStream() {
    Pcm2Mp3Converter converter(16000, 1);
    QByteArray first;
    QByteArray second;
    QVERIFY(converter.encodeAudioData(tone(5000), first));
    QVERIFY(converter.encodeAudioData(tone(5000), second));
    QCOMPARE(second, first);
}

void TestPcm2Mp3Converter::failures_data() {
    QTest::addColumn<bool>("createInput");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("output");
    QTest::newRow("empty pcm") << true << QByteArray() << "a.mp3";
    QTest::newRow("missing pcm") << false << QByteArray() << "a.mp3";
    QTest::newRow("output folder missing") << true << tone(1000) << "no/such/a.mp3";
}

void TestPcm2Mp3Converter::failures() {
    QFETCH(bool, createInput);
    QFETCH(QByteArray, input);
    QFETCH(QString, output);
    QTemporaryDir dir;
    if (createInput) {
        QFile in(dir.filePath("a.pcm"));
        QVERIFY(in.open(QIODevice::WriteOnly));
        in.write(input);
    }
    Pcm2Mp3Converter converter(16000, 1);
    QVERIFY(!converter.encodeAudio(dir.filePath("a.pcm"), dir.filePath(output)));
    // No MP3 is left behind that would pass for a record's audio.
    QVERIFY(!QFileInfo::exists(dir.filePath(output)));
    QByteArray mp3;
    QVERIFY(!converter.encodeAudioData(QByteArray(), mp3));
    QVERIFY(mp3.isEmpty());
}

// A short recording's MP3 is smaller than the file buffer and reaches the disk only in the last
// flush: on a full disk the conversion must fail and leave the MP3 that was there.
void TestPcm2Mp3Converter::fullDiskKeepsThePreviousMp3() {
    QTemporaryDir dir;
    const QString pcmPath = dir.filePath("in.pcm");
    QFile pcm(pcmPath);
    QVERIFY(pcm.open(QIODevice::WriteOnly));
    pcm.write(tone(16000));
    pcm.close();

    FullDisk disk;
    QVERIFY(disk.isValid());
    const QString mp3Path = disk.filePath("out.mp3");
    Pcm2Mp3Converter converter(16000, 1);
    QVERIFY(converter.encodeAudio(pcmPath, mp3Path));
    QFile mp3(mp3Path);
    QVERIFY(mp3.open(QIODevice::ReadOnly));
    const QByteArray previous = mp3.readAll();
    mp3.close();
    QVERIFY(previous.size() > 1024 && previous.size() < 16384);

    disk.fill(1024);
    const bool encoded = converter.encodeAudio(pcmPath, mp3Path);
    disk.release();
    QVERIFY(!encoded);
    QVERIFY(mp3.open(QIODevice::ReadOnly));
    QCOMPARE(mp3.readAll(), previous);
    QCOMPARE(disk.files(), QStringList{"out.mp3"});
}

QTEST_GUILESS_MAIN(TestPcm2Mp3Converter)
#include "test_pcm_2_mp3_converter.moc"

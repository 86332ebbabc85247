// A record as the program writes it (the converter's bare MP3 stream), played in a local page of
// the loopback server under Chromium: its answers carry nosniff and a sandbox policy, and a seek
// far past what the page has loaded takes a byte range. The page must still play it from there.

#include <cmath>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEngineView>
#include <QtTest>

#include "kits/qcefview/qcefview.h"
#include "server/local_web_server.h"
#include "speech/pcm_2_mp3_converter.h"
#include "tests/fixtures/browser_test_main.h"
#include "tests/fixtures/event_loop_wait.h"

namespace {

constexpr int kSampleRate = 16000;
constexpr int kPieceSeconds = 20;
// Pieces of the record, back to back: a bare MP3 stream may be joined so. Long enough that the
// page, loading only what it needs to start, holds nothing near its end.
constexpr int kPieces = 60;

// A tone, as the mouse's recordings are: 16 kHz mono, 16-bit little-endian.
QByteArray tone(int seconds) {
    QByteArray pcm;
    pcm.reserve(seconds * kSampleRate * 2);
    for (int i = 0; i < seconds * kSampleRate; ++i) {
        const auto sample = qint16(8000 * std::sin(2 * M_PI * 440 * i / kSampleRate));
        pcm.append(char(sample & 0xff));
        pcm.append(char((sample >> 8) & 0xff));
    }
    return pcm;
}

// Loads the record with only its metadata and seeks to nine tenths of it; a click (playing
// needs a gesture of the user's) plays it from there. Each step is told in the title.
const char kPlayerPage[] = R"(<!DOCTYPE html>
<title>loading</title>
<style>button { position: fixed; inset: 0; width: 100%; height: 100%; }</style>
<audio id="record" preload="metadata" src="RECORD"></audio>
<button id="play">play</button>
<script>
const record = document.getElementById('record');
const say = (text) => { document.title = text; };
let from = -1;
record.addEventListener('error', () => say('error ' + (record.error && record.error.code)));
record.addEventListener('loadedmetadata', () => {
  record.addEventListener('seeked', () => {
    from = record.currentTime;
    say('sought ' + Math.round(from));
  }, {once: true});
  record.currentTime = record.duration * 0.9;
});
record.addEventListener('timeupdate', () => {
  if (from >= 0 && !record.paused && record.currentTime > from + 0.5) {
    say('played ' + Math.round(from) + ' ' + Math.round(record.duration));
  }
});
document.getElementById('play').addEventListener('click', () => {
  record.play().catch((e) => say('refused ' + e.name));
});
</script>
)";

}  // namespace

class TestRecordsInBrowser : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();

    void recordPlaysFromASeek();

  private:
    QTemporaryDir tmp_;
    QString recordUrl_;
};

void TestRecordsInBrowser::initTestCase() {
    QVERIFY(tmp_.isValid());
    const QString dist = tmp_.filePath("dist");
    const QString records = tmp_.filePath("records");
    const QString session = "2024-05/20240501120000";
    QVERIFY(QDir().mkpath(dist));
    QVERIFY(QDir().mkpath(records + "/" + session));

    Pcm2Mp3Converter converter(kSampleRate, 1);
    QByteArray piece;
    QVERIFY(converter.encodeAudioData(tone(kPieceSeconds), piece));
    QFile mp3(records + "/" + session + "/20240501120000.mp3");
    QVERIFY(mp3.open(QIODevice::WriteOnly));
    for (int i = 0; i < kPieces; ++i) {
        QCOMPARE(mp3.write(piece), qint64(piece.size()));
    }
    mp3.close();

    const quint16 port = LocalWebServer::instance().start(dist);
    QVERIFY(port != 0);
    QVERIFY(LocalWebServer::instance().mount(QStringLiteral("/records"), records));
    recordUrl_ = "/records/" + session + "/20240501120000.mp3";
    QFile page(dist + "/player.html");
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write(QByteArray(kPlayerPage).replace("RECORD", recordUrl_.toLatin1()));
}

void TestRecordsInBrowser::cleanupTestCase() {
    LocalWebServer::instance().stop();
}

void TestRecordsInBrowser::recordPlaysFromASeek() {
    QCefView view(LocalWebServer::instance().baseUrl() + "/player.html", nullptr);
    QSignalSpy titles(&view, &QCefView::titleChanged);
    view.resize(640, 480);
    view.show();
    const auto title = [&] {
        return titles.isEmpty() ? QString() : titles.last().at(0).toString();
    };
    const auto ended = [&] {
        return title().startsWith("played") || title().startsWith("error") ||
               title().startsWith("refused");
    };
    QVERIFY2(fixtures::waitFor([&] { return title().startsWith("sought") || ended(); }),
             qPrintable(title()));
    auto* web = view.findChild<QWebEngineView*>();
    QVERIFY(web && web->focusProxy());
    QTest::mouseClick(web->focusProxy(), Qt::LeftButton, Qt::NoModifier,
                      web->focusProxy()->rect().center());
    fixtures::waitFor(ended);
    const QStringList said = title().split(' ');
    QVERIFY2(said.value(0) == "played", qPrintable(title()));
    const int duration = kPieces * kPieceSeconds;
    // The length the page read from the stream is the record's, and it played from the seek.
    QVERIFY2(qAbs(said.value(2).toInt() - duration) <= duration / 50, qPrintable(title()));
    QVERIFY2(qAbs(said.value(1).toInt() - duration * 9 / 10) <= duration / 50, qPrintable(title()));
}

int main(int argc, char** argv) {
    return fixtures::runBrowserTest<TestRecordsInBrowser>(argc, argv);
}

#include "test_records_in_browser.moc"

// Characters per second and keymap changes per 100 characters when typing into a separate
// program, for dictated Chinese and for Latin text, by the program's typer and by `xdotool type`
// on the same text and the same receiver. Both sides are judged alike: what the receiver holds is
// compared with the text, and only the leading characters that are right count. `xdotool type`
// sends "\n" as a key the field does not take, so its line breaks go as "\r" (Return). Besides
// the single runs into a Qt text field: a dictation-length German line into the same field, and
// the Latin text into a bare X client that only decodes its key events, each in alternating
// rounds with the medians, and the Latin text on one long line, which shows how fast the field
// itself can take keys. Run it inside an X session with a window manager
// (tests/with-display 1 build/bench/bench_typing).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "kits/platform/key_typer.h"
#include "tests/fakes/typing_receiver/receiver_process.h"
#include "tests/fakes/typing_receiver/typing_texts.h"

namespace {

// The layout the German line is dictated under.
const char* const kDictationLayout = "de";

// Counts the keymap changes the server announces, whoever makes them.
class ChangeCounter {
  public:
    ChangeCounter() : display_(XOpenDisplay(nullptr)) {
        int opcode = 0;
        int error = 0;
        int major = XkbMajorVersion;
        int minor = XkbMinorVersion;
        if (display_ &&
            XkbQueryExtension(display_, &opcode, &event_base_, &error, &major, &minor)) {
            XkbSelectEvents(display_, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
            XSync(display_, False);
        }
    }
    ~ChangeCounter() {
        if (display_) {
            XCloseDisplay(display_);
        }
    }
    // The changes announced since the last call.
    int take() {
        int n = 0;
        if (!display_) {
            return -1;
        }
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent ev;
            XNextEvent(display_, &ev);
            const auto* xkbEv = reinterpret_cast<const XkbEvent*>(&ev);
            if (ev.type != event_base_ || xkbEv->any.xkb_type != XkbMapNotify) {
                continue;
            }
            // The core keyboard has the lowest device number; a change may come as more than
            // one notice of the same moment.
            if (!have_core_ || xkbEv->any.device < core_device_) {
                have_core_ = true;
                core_device_ = xkbEv->any.device;
            }
            if (xkbEv->any.device == core_device_ && xkbEv->any.time != last_time_) {
                last_time_ = xkbEv->any.time;
                ++n;
            }
        }
        return n;
    }

  private:
    Display* display_;
    int event_base_ = 0;
    // The server copies each change to every keyboard device and tells about each: only the
    // core keyboard's notices count.
    unsigned int core_device_ = 0;
    bool have_core_ = false;
    Time last_time_ = 0;
};

struct Result {
    int received = 0;  // characters the field holds
    int right = 0;     // leading characters that are right
    qint64 ms = 0;
    int changes = 0;
    QString wrongAt;  // where the received text first differs, when it does
};

int leadingSame(const QString& a, const QString& b) {
    int n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) {
        ++n;
    }
    return n;
}

// Waits until the field holds the text, or has not grown for quietMs, or capMs has passed.
Result collect(TypingReceiver& receiver, const QString& text, const QElapsedTimer& clock,
               qint64 capMs, qint64 quietMs, const std::function<bool()>& typing) {
    Result r;
    QString got;
    qint64 grewAt = clock.elapsed();
    while (clock.elapsed() < capMs) {
        QEventLoop loop;
        QTimer::singleShot(2, &loop, &QEventLoop::quit);
        loop.exec();
        const QString now = receiver.text();
        if (now.size() != got.size()) {
            grewAt = clock.elapsed();
            got = now;
            r.ms = grewAt;
        }
        if (got == text || (!typing() && clock.elapsed() - grewAt > quietMs)) {
            break;
        }
    }
    r.received = got.size();
    r.right = leadingSame(got, text);
    if (r.right < text.size()) {
        const int from = std::max(0, r.right - 10);
        r.wrongAt = QStringLiteral("at %1: expected \"%2\", got \"%3\"")
                        .arg(r.right)
                        .arg(text.mid(from, 20), got.mid(from, 20))
                        .replace('\n', QStringLiteral("\\n"));
    }
    return r;
}

Result viaTyper(const QString& text, ChangeCounter& counter,
                TypingReceiver::Kind kind = TypingReceiver::Kind::TextField) {
    TypingReceiver receiver(kind);
    if (!receiver.start()) {
        fprintf(stderr, "receiver did not start\n");
        return {};
    }
    counter.take();
    QElapsedTimer clock;
    clock.start();
    QVector<uint> cps;
    for (uint cp : text.toUcs4()) {
        cps.append(cp);
    }
    KeyTyper::instance().typeCodePoints(cps);
    Result r =
        collect(receiver, text, clock, 120000, 2000, [] { return KeyTyper::instance().busy(); });
    KeyTyper::instance().restoreSpareKeys();
    r.changes = counter.take();
    return r;
}

// xdotool's arguments for the text. `xdotool type` sends "\n" as a key the field drops,
// and "\r" as Return, which makes a line: line breaks go to it as "\r".
QStringList xdotoolArguments(QString text) {
    return {"type", "--delay", "0", text.replace(QLatin1Char('\n'), QLatin1Char('\r'))};
}

Result viaXdotool(const QString& text, ChangeCounter& counter, qint64 capMs,
                  TypingReceiver::Kind kind = TypingReceiver::Kind::TextField) {
    TypingReceiver receiver(kind);
    if (!receiver.start()) {
        fprintf(stderr, "receiver did not start\n");
        return {};
    }
    counter.take();
    QProcess xdotool;
    QElapsedTimer clock;
    clock.start();
    xdotool.start("xdotool", xdotoolArguments(text));
    Result r = collect(receiver, text, clock, capMs, 2000,
                       [&] { return xdotool.state() != QProcess::NotRunning; });
    // Once the receiver has the last press, xdotool still sends its releases (a Shift among
    // them): stopped before them, it would leave a key down for whoever types next.
    if (!xdotool.waitForFinished(int(std::max<qint64>(5000, capMs - clock.elapsed())))) {
        xdotool.kill();
        xdotool.waitForFinished(5000);
    }
    r.changes = counter.take();
    return r;
}

// Characters that reached the field right, per second until the last one arrived.
double rightPerSecond(const Result& r) {
    return r.ms > 0 ? r.right * 1000.0 / r.ms : 0.0;
}

double median(QVector<double> values) {
    if (values.isEmpty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// Median right characters per second of the typer and of xdotool over rounds on one text and
// receiver. The two take turns, each first in every other round (the first can warm the server
// and the caches for the second), and the load of other programs changes between rounds.
struct Medians {
    double ours = 0;
    double peer = 0;
};
Medians alternate(const char* what, const QString& text, int rounds, TypingReceiver::Kind kind,
                  ChangeCounter& counter, qint64 capMs) {
    QVector<double> ours;
    QVector<double> peer;
    for (int round = 0; round < rounds; ++round) {
        Result typer;
        Result xdotool;
        if (round % 2 == 0) {
            typer = viaTyper(text, counter, kind);
            xdotool = viaXdotool(text, counter, capMs, kind);
        } else {
            xdotool = viaXdotool(text, counter, capMs, kind);
            typer = viaTyper(text, counter, kind);
        }
        ours << rightPerSecond(typer);
        peer << rightPerSecond(xdotool);
        printf(
            "%-20s round %2d (%s first): typer %7.0f right chars/s (%d of %d right), xdotool "
            "%7.0f (%d right)\n",
            what, round + 1, round % 2 == 0 ? "typer" : "xdotool", ours.last(), typer.right,
            int(text.size()), peer.last(), xdotool.right);
        for (const Result* r : {&typer, &xdotool}) {
            if (!r->wrongAt.isEmpty()) {
                printf("    %s wrong %s\n", r == &typer ? "typer" : "xdotool",
                       qPrintable(r->wrongAt));
            }
        }
        fflush(stdout);
    }
    const Medians m{median(ours), median(peer)};
    printf("%-20s median of %d rounds: typer %.0f right chars/s, xdotool %.0f\n", what, rounds,
           m.ours, m.peer);
    fflush(stdout);
    return m;
}

void print(const char* who, const char* what, const QString& text, const Result& r) {
    const double seconds = r.ms / 1000.0;
    printf(
        "%-8s %-9s %6d chars  received %6d  right %6d  %8.2f s  %7.0f right chars/s  %5d "
        "keymap changes (%.1f per 100 received)\n",
        who, what, int(text.size()), r.received, r.right, seconds, rightPerSecond(r), r.changes,
        r.received ? 100.0 * r.changes / r.received : 0.0);
    if (!r.wrongAt.isEmpty()) {
        printf("    wrong %s\n", qPrintable(r.wrongAt));
    }
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int chinese = 2000;
    int latin = 20000;
    int oneLine = 5000;
    int dictation = 300;
    int dictationRounds = 11;
    int keyEventRounds = 5;
    int capSeconds = 60;
    QString layout = "us";
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--chinese") {
            chinese = args[i + 1].toInt();
        } else if (args[i] == "--latin") {
            latin = args[i + 1].toInt();
        } else if (args[i] == "--one-line") {
            oneLine = args[i + 1].toInt();
        } else if (args[i] == "--dictation") {
            dictation = args[i + 1].toInt();
        } else if (args[i] == "--rounds") {
            dictationRounds = std::max(1, args[i + 1].toInt());
        } else if (args[i] == "--key-event-rounds") {
            keyEventRounds = std::max(1, args[i + 1].toInt());
        } else if (args[i] == "--xdotool-cap") {
            capSeconds = args[i + 1].toInt();
        } else if (args[i] == "--layout") {
            layout = args[i + 1];
        }
    }
    const auto setLayout = [](const QString& name) {
        if (QProcess::execute("setxkbmap", {name}) != 0) {
            fprintf(stderr, "setxkbmap %s failed\n", qPrintable(name));
            return false;
        }
        return true;
    };
    if (!setLayout(layout)) {
        return 1;
    }
    ChangeCounter counter;
    const QString zh = chineseText(chinese);
    const QString en = latinText(latin);
    // A long single line slows the field's layout down at every key, whoever types it: shorter.
    // It shows the field's own ceiling.
    const QString line = latinText(oneLine).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString spoken = germanLine(dictation);
    printf("layout %s; xdotool type --delay 0 (line breaks as Return), stopped after %d s\n",
           qPrintable(layout), capSeconds);
    const Result ourZh = viaTyper(zh, counter);
    print("typer", "chinese", zh, ourZh);
    const Result ourEn = viaTyper(en, counter);
    print("typer", "lines", en, ourEn);
    const Result ourLine = viaTyper(line, counter);
    print("typer", "one line", line, ourLine);
    // Chinese last: its keymap changes keep the window manager busy long after.
    const Result peerEn = viaXdotool(en, counter, capSeconds * 1000);
    print("xdotool", "lines", en, peerEn);
    const Result peerLine = viaXdotool(line, counter, capSeconds * 1000);
    print("xdotool", "one line", line, peerLine);
    // The sender's own rate: a receiver that only decodes key events keeps up with either side.
    const Medians keyEvents =
        alternate("lines, key events", en, keyEventRounds, TypingReceiver::Kind::KeyEvents, counter,
                  capSeconds * 1000);
    // What a user dictates at a time, into the field, under the layout of its language: there
    // both find its letters on the keyboard. (Elsewhere xdotool maps a spare key per letter, and
    // the field decodes the first umlaut with the old map: its figure would be where it went
    // wrong, not its speed.)
    if (!setLayout(kDictationLayout)) {
        return 1;
    }
    const Medians dictated = alternate("dictated line", spoken, dictationRounds,
                                       TypingReceiver::Kind::TextField, counter, capSeconds * 1000);
    if (!setLayout(layout)) {
        return 1;
    }
    const Result peerZh = viaXdotool(zh, counter, capSeconds * 1000);
    print("xdotool", "chinese", zh, peerZh);

    // Figure lines for scripts/bench (see bench/README.md). The peer column holds xdotool's
    // figure, judged as ours.
    const QByteArray tag = layout.toLatin1();
    const auto missing = [](const QString& text, const Result& r) {
        return int(text.size()) - r.right;
    };
    // Per 100 characters of the text, so that a side that typed little is not let off.
    const auto per100 = [](const QString& text, const Result& r) {
        return text.isEmpty() ? 0.0 : 100.0 * r.changes / text.size();
    };
    // A time to type the text only for a side that typed all of it right.
    const auto wholeTextSeconds = [](const QString& text, const Result& r) {
        return r.right == text.size() ? QByteArray::number(r.ms / 1000.0, 'f', 2) : QByteArray("-");
    };
    printf("figure\ttyping %s: Chinese characters typed wrong or missing\t%d\tchars\t%d\t<=0\n",
           tag.constData(), missing(zh, ourZh), missing(zh, peerZh));
    printf("figure\ttyping %s: %d Chinese characters\t%.2f\ts\t%s\t<=4\n", tag.constData(),
           int(zh.size()), ourZh.ms / 1000.0, wholeTextSeconds(zh, peerZh).constData());
    printf(
        "figure\ttyping %s: keymap changes per 100 Chinese characters\t%.1f\tchanges\t%.1f\t<=10\n",
        tag.constData(), per100(zh, ourZh), per100(zh, peerZh));
    printf(
        "figure\ttyping %s: Latin text in lines, right characters per second\t%.0f\tchars/s\t%.0f\t"
        ">=5000\n",
        tag.constData(), rightPerSecond(ourEn), rightPerSecond(peerEn));
    printf(
        "figure\ttyping %s: Latin text in lines, characters typed wrong or missing\t%d\tchars\t%d"
        "\t<=0\n",
        tag.constData(), missing(en, ourEn), missing(en, peerEn));
    printf(
        "figure\ttyping %s: %d-character German line, median right chars/s\t%.0f\tchars/s\t%.0f\t"
        ">=3x\n",
        kDictationLayout, int(spoken.size()), dictated.ours, dictated.peer);
    printf(
        "figure\ttyping %s: Latin lines, key-event receiver, median right chars/s\t%.0f\tchars/s\t"
        "%.0f\t>=5x\n",
        tag.constData(), keyEvents.ours, keyEvents.peer);
    printf(
        "figure\ttyping %s: one line, the text field's ceiling, right chars/s\t%.0f\tchars/s\t%.0f"
        "\t-\n",
        tag.constData(), rightPerSecond(ourLine), rightPerSecond(peerLine));
    printf(
        "figure\ttyping %s: Latin text on one line, characters typed wrong or missing\t%d\tchars\t"
        "%d\t<=0\n",
        tag.constData(), missing(line, ourLine), missing(line, peerLine));
    return 0;
}

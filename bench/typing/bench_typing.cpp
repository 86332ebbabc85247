// Characters per second and keymap changes per 100 characters when typing into a text field of
// a separate program, for dictated Chinese and for Latin text, by the program's typer and by
// `xdotool type` on the same text and the same receiver. Run it inside an X session with a
// window manager (tests/with-display 1 build/bench/bench_typing).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <cstdio>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "kits/platform/key_typer.h"
#include "tests/fakes/typing_receiver/receiver_process.h"
#include "tests/fakes/typing_receiver/typing_texts.h"

namespace {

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
    return r;
}

Result viaTyper(const QString& text, ChangeCounter& counter) {
    TypingReceiver receiver;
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

Result viaXdotool(const QString& text, ChangeCounter& counter, qint64 capMs) {
    TypingReceiver receiver;
    if (!receiver.start()) {
        fprintf(stderr, "receiver did not start\n");
        return {};
    }
    counter.take();
    QProcess xdotool;
    QElapsedTimer clock;
    clock.start();
    xdotool.start("xdotool", {"type", "--delay", "0", text});
    Result r = collect(receiver, text, clock, capMs, 2000,
                       [&] { return xdotool.state() != QProcess::NotRunning; });
    xdotool.kill();
    xdotool.waitForFinished(5000);
    r.changes = counter.take();
    return r;
}

void print(const char* who, const char* what, const QString& text, const Result& r) {
    const double seconds = r.ms / 1000.0;
    printf(
        "%-8s %-8s %6d chars  received %6d  right %6d  %8.2f s  %7.0f chars/s  %5d keymap "
        "changes (%.1f per 100 received)\n",
        who, what, int(text.size()), r.received, r.right, seconds,
        seconds > 0 ? r.received / seconds : 0.0, r.changes,
        r.received ? 100.0 * r.changes / r.received : 0.0);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int chinese = 2000;
    int latin = 20000;
    int capSeconds = 60;
    QString layout = "us";
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--chinese") {
            chinese = args[i + 1].toInt();
        } else if (args[i] == "--latin") {
            latin = args[i + 1].toInt();
        } else if (args[i] == "--xdotool-cap") {
            capSeconds = args[i + 1].toInt();
        } else if (args[i] == "--layout") {
            layout = args[i + 1];
        }
    }
    if (QProcess::execute("setxkbmap", {layout}) != 0) {
        fprintf(stderr, "setxkbmap %s failed\n", qPrintable(layout));
        return 1;
    }
    ChangeCounter counter;
    const QString zh = chineseText(chinese);
    const QString en = latinText(latin);
    printf("layout %s; xdotool type --delay 0, stopped after %d s\n", qPrintable(layout),
           capSeconds);
    const Result ourZh = viaTyper(zh, counter);
    print("typer", "chinese", zh, ourZh);
    const Result ourEn = viaTyper(en, counter);
    print("typer", "latin", en, ourEn);
    // Chinese last: its keymap changes keep the window manager busy long after.
    const Result peerEn = viaXdotool(en, counter, capSeconds * 1000);
    print("xdotool", "latin", en, peerEn);
    const Result peerZh = viaXdotool(zh, counter, capSeconds * 1000);
    print("xdotool", "chinese", zh, peerZh);

    // Figure lines for scripts/bench (see bench/README.md).
    const auto rate = [](const Result& r) { return r.ms > 0 ? r.received * 1000.0 / r.ms : 0.0; };
    const QByteArray tag = layout.toLatin1();
    printf("figure\ttyping %s: Chinese characters typed wrong or missing\t%d\tchars\t-\t<=0\n",
           tag.constData(), int(zh.size()) - ourZh.right);
    printf("figure\ttyping %s: %d Chinese characters\t%.2f\ts\t-\t<=4\n", tag.constData(),
           int(zh.size()), ourZh.ms / 1000.0);
    printf("figure\ttyping %s: keymap changes per 100 Chinese characters\t%.1f\tchanges\t-\t<=10\n",
           tag.constData(), ourZh.received ? 100.0 * ourZh.changes / ourZh.received : 0.0);
    printf(
        "figure\ttyping %s: Latin characters per second (xdotool "
        "type)\t%.0f\tchars/s\t%.0f\t>=5000\n",
        tag.constData(), rate(ourEn), rate(peerEn));
    printf("figure\ttyping %s: Latin characters typed wrong or missing\t%d\tchars\t-\t<=0\n",
           tag.constData(), int(en.size()) - ourEn.right);
    return 0;
}

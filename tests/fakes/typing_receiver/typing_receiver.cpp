// Shows one text field with the keyboard focus and writes to standard output, as UTF-8, each
// piece of text it receives: first the line "ready <window id>", then the text as it grows. A
// change that is not an addition at the end is written as the byte 0x01 and the whole text.
#include <QApplication>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QPlainTextEdit edit;
    edit.resize(800, 300);
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    QString seen;
    QObject::connect(&edit, &QPlainTextEdit::textChanged, [&] {
        const QString now = edit.toPlainText();
        QByteArray out;
        if (now.startsWith(seen)) {
            out = now.mid(seen.size()).toUtf8();
        } else {
            out = "\x01" + now.toUtf8();
        }
        seen = now;
        fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
        fflush(stdout);
    });
    // Ready once the window is mapped and focused.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (edit.isActiveWindow() && edit.hasFocus()) {
            poll.stop();
            printf("ready %llu\n", static_cast<unsigned long long>(edit.winId()));
            fflush(stdout);
        }
    });
    poll.start(20);
    return app.exec();
}

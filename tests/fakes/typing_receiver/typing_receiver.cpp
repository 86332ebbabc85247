// Shows one text field with the keyboard focus and writes to standard output, as UTF-8, each
// piece of text it receives: first the line "ready <window id>", then the text as it grows. A
// change that is not an addition at the end is written as the byte 0x01 and the whole text.
#include <QApplication>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QPlainTextEdit edit;
    edit.resize(800, 300);
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    // Only the new part is read out, so that a long text costs no more per character than a
    // short one.
    int seen = 0;
    QObject::connect(edit.document(), &QTextDocument::contentsChange,
                     [&](int position, int removed, int added) {
                         QByteArray out;
                         if (removed == 0 && position == seen) {
                             QTextCursor cursor(edit.document());
                             cursor.setPosition(position);
                             cursor.setPosition(position + added, QTextCursor::KeepAnchor);
                             out = cursor.selectedText().replace(QChar(0x2029), '\n').toUtf8();
                         } else {
                             out = "\x01" + edit.toPlainText().toUtf8();
                         }
                         seen = edit.document()->characterCount() - 1;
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

#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>

#include "core/keyboard_typing.h"
#include "kits/platform/key_typer.h"
#include "tests/fakes/typing_receiver/receiver_process.h"
#include "tests/fakes/typing_receiver/typing_texts.h"

// Types for real, under a window manager, into the text field of a separate program, and reads
// back what it received: long dictated Chinese with many repeats and more distinct characters
// than there are spare keys, and a text mixing scripts, under two layouts.
class TestKeyboardTypingReceiver : public QObject {
    Q_OBJECT

  private slots:
    void typesExactlyIntoAnotherProgram_data();
    void typesExactlyIntoAnotherProgram();
};

void TestKeyboardTypingReceiver::typesExactlyIntoAnotherProgram_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("text");
    const QString chinese = chineseText(2000);
    for (const char* layout : {"us", "de"}) {
        QTest::addRow("%s, chinese", layout) << layout << chinese;
        QTest::addRow("%s, mixed", layout) << layout << mixedText();
    }
}

void TestKeyboardTypingReceiver::typesExactlyIntoAnotherProgram() {
    QFETCH(QString, layout);
    QFETCH(QString, text);
    QCOMPARE(QProcess::execute("setxkbmap", {layout}), 0);
    TypingReceiver receiver;
    QVERIFY(receiver.start());

    KeyTyper& typer = KeyTyper::instance();
    const int changesBefore = typer.keymapChanges();
    QElapsedTimer clock;
    clock.start();
    typeUnicodeText(text);
    const QString typed = receiver.waitFor(text, 60000);
    const qint64 ms = clock.elapsed();
    const int changes = typer.keymapChanges() - changesBefore;
    qInfo("%d characters in %lld ms, %d keymap changes", int(text.size()), ms, changes);
    // Nothing arrives late (a repeat or a stray key).
    QTest::qWait(200);
    const QString got = receiver.text();
    int same = 0;
    while (same < got.size() && same < text.size() && got[same] == text[same]) {
        ++same;
    }
    QVERIFY2(got == text, qPrintable(QString("%1 of %2 characters received, the first %3 right; "
                                             "then \"%4\" for \"%5\"")
                                         .arg(got.size())
                                         .arg(text.size())
                                         .arg(same)
                                         .arg(got.mid(same, 12), text.mid(same, 12))));
    Q_UNUSED(typed);
    typer.restoreSpareKeys();
    // Each change serves a run of characters, not one character.
    QVERIFY2(changes * 10 <= text.size(), qPrintable(QString::number(changes)));
}

QTEST_GUILESS_MAIN(TestKeyboardTypingReceiver)
#include "test_keyboard_typing_receiver.moc"

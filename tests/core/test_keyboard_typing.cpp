#include <QApplication>
#include <QPlainTextEdit>
#include <QProcess>
#include <QtTest>

#include "core/keyboard_typing.h"
#include "kits/platform/key_typer.h"

// Types for real into a focused text field of this test under its own X server, and reads back
// what the field received.
class TestKeyboardTyping : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    void codePoints_data();
    void codePoints();
    void typesTextExactly_data();
    void typesTextExactly();
    void utf8TextSkipsInvalidBytes();
    void emptyTextTypesNothing();
    void borrowedKeysAreGivenBack();

  private:
    void focusFreshEditor();
    static bool setLayout(const QString& layout);
    QPlainTextEdit* edit_ = nullptr;
    std::unique_ptr<QPlainTextEdit> owner_;
};

void TestKeyboardTyping::initTestCase() {
    // A lent key changes its symbol only once this program has surely read it, even under load.
    KeyTyper::instance().setSpareReuseDelay(500);
    owner_ = std::make_unique<QPlainTextEdit>();
    edit_ = owner_.get();
    edit_->resize(600, 200);
    edit_->show();
    QVERIFY(QTest::qWaitForWindowExposed(edit_));
}

void TestKeyboardTyping::focusFreshEditor() {
    edit_->clear();
    edit_->activateWindow();
    edit_->setFocus();
    QTRY_VERIFY_WITH_TIMEOUT(edit_->hasFocus(), 10000);
    // Give the window the X input focus as well: the typed keys go where the server sends them.
    QProcess::execute("xdotool", {"windowfocus", "--sync", QString::number(edit_->winId())});
}

bool TestKeyboardTyping::setLayout(const QString& layout) {
    return QProcess::execute("setxkbmap", {layout}) == 0;
}

void TestKeyboardTyping::codePoints_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QVector<uint>>("expected");
    QTest::newRow("ascii") << "ab" << QVector<uint>{'a', 'b'};
    QTest::newRow("pair") << QString::fromUtf8("x\xF0\x9F\x98\x80y")
                          << QVector<uint>{'x', 0x1F600, 'y'};
    QTest::newRow("lone high at end") << (QString("a") + QChar(0xD83D)) << QVector<uint>{'a'};
    QTest::newRow("lone low") << (QString("a") + QChar(0xDE00) + "b") << QVector<uint>{'a', 'b'};
    QTest::newRow("high then ascii") << (QString(QChar(0xD83D)) + "b") << QVector<uint>{'b'};
    QTest::newRow("empty") << QString() << QVector<uint>{};
}

void TestKeyboardTyping::codePoints() {
    QFETCH(QString, text);
    QTEST(codePointsOf(text), "expected");
}

// Upper case, punctuation, accented letters, a currency sign, CJK and an emoji, under layouts
// that place them differently (or not at all).
void TestKeyboardTyping::typesTextExactly_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<bool>("capsLock");
    QTest::addColumn<QString>("text");
    const QString mixed = QString::fromUtf8(
        "Hello, World! a\xC3\xA9\xE2\x82\xAC\xE4\xBD\xA0\xE5\xA5\xBD"
        "\xF0\x9F\x98\x80\nZz@#\"~|{}<>?_+ aa");
    QTest::newRow("us") << "us" << false << mixed;
    QTest::newRow("de") << "de" << false << mixed;
    QTest::newRow("fr") << "fr" << false << mixed;
    // The first letter after a borrowed key, and the borrowed letter itself, under Caps Lock.
    QTest::newRow("caps lock around a borrowed key")
        << "us" << true << QString::fromUtf8("\xC3\xA9 Zz Hh \xC3\x89");
    QTest::newRow("us, caps lock on") << "us" << true << mixed;
    QTest::newRow("de, caps lock on") << "de" << true << mixed;
    {
        // More characters the layout lacks than it has spare key codes.
        QString many;
        for (uint cp = 0x4E00; cp < 0x4E00 + 100; ++cp) {
            many += QChar(cp);
        }
        QTest::newRow("many borrowed") << "us" << false << many;
        // The same again with repeats: a character typed again after its key was lent to
        // others.
        QString repeats = many;
        for (int i = 0; i < many.size(); i += 7) {
            repeats += many.at(i);
        }
        QTest::newRow("many borrowed, with repeats") << "us" << false << repeats;
    }
    QTest::newRow("repeated letters") << "us" << false << QString("aaaa   bbbb\n\nCCCC");
}

void TestKeyboardTyping::typesTextExactly() {
    QFETCH(QString, layout);
    QFETCH(bool, capsLock);
    QFETCH(QString, text);
    QVERIFY(setLayout(layout));
    if (capsLock) {
        QCOMPARE(QProcess::execute("xdotool", {"key", "Caps_Lock"}), 0);
    }
    // Let this program see the new layout before keys arrive.
    QTest::qWait(300);
    focusFreshEditor();
    typeUnicodeText(text);
    const bool arrived = QTest::qWaitFor([&] { return edit_->toPlainText() == text; }, 60000);
    Q_UNUSED(arrived);  // the comparison below tells
    // Nothing arrives late (a repeat or a stray key).
    QTest::qWait(300);
    // Back to the plain state before checking, so a failure leaves the next case unaffected.
    const QString typed = edit_->toPlainText();
    if (capsLock) {
        QProcess::execute("xdotool", {"key", "Caps_Lock"});
    }
    setLayout("us");
    QCOMPARE(typed, text);
}

void TestKeyboardTyping::utf8TextSkipsInvalidBytes() {
    focusFreshEditor();
    typeUtf8Text(QByteArray("ok\xFF\xC3\xA9!\xF0\x9F\x98\x80"));
    const QString expected = QString::fromUtf8("ok\xC3\xA9!\xF0\x9F\x98\x80");
    QTRY_COMPARE_WITH_TIMEOUT(edit_->toPlainText(), expected, 15000);
}

void TestKeyboardTyping::emptyTextTypesNothing() {
    focusFreshEditor();
    typeUnicodeText(QString());
    typeUtf8Text(QByteArray());
    typeUnicodeText(QString(QChar(0xD83D)));  // a lone surrogate alone
    QTest::qWait(500);
    QCOMPARE(edit_->toPlainText(), QString());
}

// Characters the layout lacks go through spare key codes; once their time is up the codes carry
// no symbol again and the layout is as it was.
void TestKeyboardTyping::borrowedKeysAreGivenBack() {
    // The symbols of the server's keymap, keys without any symbol left out.
    auto symbols = [] {
        QProcess dump;
        dump.start("xkbcomp", {"-xkb", qEnvironmentVariable("DISPLAY"), "-"});
        dump.waitForFinished(10000);
        const QString text = QString::fromLocal8Bit(dump.readAllStandardOutput());
        QStringList keys;
        for (const QString& line : text.split('\n')) {
            const QString l = line.trimmed();
            if (l.startsWith("key <") && l.contains('[') && !l.contains("NoSymbol")) {
                keys << l;
            }
        }
        return keys;
    };
    KeyTyper::instance().restoreSpareKeys();  // what earlier cases borrowed
    const QStringList before = symbols();
    QVERIFY(before.size() > 40);

    // A borrowed capital letter, then a later call while its key is still lent: the key is still
    // known as borrowed and given back with the others.
    KeyTyper::instance().setRestoreDelay(60000);
    focusFreshEditor();
    const QString capital = QString::fromUtf8("\xC3\x89");
    typeUnicodeText(capital);
    QTRY_COMPARE_WITH_TIMEOUT(edit_->toPlainText(), capital, 15000);
    typeUnicodeText(QString::fromUtf8("\xE4\xBD\xA0"));
    QTRY_COMPARE_WITH_TIMEOUT(edit_->toPlainText(), capital + QString::fromUtf8("\xE4\xBD\xA0"),
                              15000);
    KeyTyper::instance().restoreSpareKeys();
    QCOMPARE(symbols(), before);

    // Given back by the timer once its time is up.
    KeyTyper::instance().setRestoreDelay(200);
    focusFreshEditor();
    const QString text = QString::fromUtf8("\xE4\xBD\xA0");
    typeUnicodeText(text);
    QTRY_COMPARE_WITH_TIMEOUT(edit_->toPlainText(), text, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(symbols(), before, 15000);
}

QTEST_MAIN(TestKeyboardTyping)
#include "test_keyboard_typing.moc"

#include <xkbcommon/xkbcommon.h>
#include <QtTest>

#include "kits/platform/key_planner.h"
#include "tests/fakes/typing_receiver/typing_texts.h"

// Plans typing on canned keyboard maps and replays the plan the way a receiver decodes it: every
// key event through the map of the latest change before it, and also through the map of the
// change after it (a receiver may fetch its map only after the next change), unless that change
// waits for the keys to rest.
class TestKeyPlanner : public QObject {
    Q_OBJECT

  private slots:
    void typesExactly_data();
    void typesExactly();
    void givesLentKeysBack();
};

namespace {

constexpr unsigned int kShift = 1u << 0;
constexpr unsigned int kLock = 1u << 1;
constexpr unsigned int kMod5 = 1u << 7;
constexpr int kShiftKey = 50;
constexpr int kCapsKey = 66;
constexpr int kAltGrKey = 92;
constexpr int kFirstSpare = 200;

// A small map: letters, digits with shifted signs, space and Return, an AltGr key and a
// four-level type; in the "de" kind, q and e carry AltGr levels (@, euro sign) and y/z swap.
// spares empty key codes from 200 on.
KeyboardLayout cannedLayout(const QString& kind, int spares, bool capsLock) {
    KeyboardLayout l;
    l.types = {
        {0, {}},                                                           // one level
        {kShift, {{kShift, 1}}},                                           // two levels
        {kShift | kLock, {{kShift, 1}, {kLock, 1}}},                       // alphabetic
        {kShift, {{kShift, 1}}},                                           // keypad (unused)
        {kShift | kMod5, {{kShift, 1}, {kMod5, 2}, {kShift | kMod5, 3}}},  // four levels
    };
    auto key = [&l](int code, int type, QVector<quint32> syms) {
        l.keys[code].groups = {KeyboardLayout::Group{type, syms}};
    };
    const QString letters =
        kind == "de" ? "qwertzuiopasdfghjklyxcvbnm" : "qwertyuiopasdfghjklzxcvbnm";
    const int codes[] = {24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 38, 39, 40,
                         41, 42, 43, 44, 45, 46, 52, 53, 54, 55, 56, 57, 58};
    for (int i = 0; i < 26; ++i) {
        const quint32 c = letters[i].unicode();
        key(codes[i], KeyboardLayout::Alphabetic, {c, c - 32});
    }
    if (kind == "de") {
        key(24, 4, {'q', 'Q', '@', 0x7d9});  // q Q @ Omega
        key(26, 4, {'e', 'E', 0x20ac, 0x20ac});
    }
    const char* shifted = "!\"#$%&/()=";
    for (int d = 0; d < 10; ++d) {
        key(10 + d, KeyboardLayout::TwoLevel, {quint32('0' + (d + 1) % 10), quint32(shifted[d])});
    }
    key(65, KeyboardLayout::OneLevel, {' '});
    key(36, KeyboardLayout::OneLevel, {0xff0d});
    key(kShiftKey, KeyboardLayout::OneLevel, {0xffe1});
    key(kCapsKey, KeyboardLayout::OneLevel, {0xffe5});
    key(kAltGrKey, KeyboardLayout::OneLevel, {0xfe03});
    l.modifierKeys[0] = {kShiftKey};
    l.modifierKeys[1] = {kCapsKey};
    l.modifierKeys[7] = {kAltGrKey};
    // Every other code carries some symbol, as on a real map, except the spare ones.
    for (int code = 8; code <= 255; ++code) {
        if (l.keys[code].groups.isEmpty() &&
            !(code >= kFirstSpare && code < kFirstSpare + spares)) {
            key(code, KeyboardLayout::OneLevel, {quint32(0x1008ff00 + code)});
        }
    }
    l.fourLevelType = 4;
    l.mods = capsLock ? kLock : 0;
    return l;
}

void applyTo(KeyboardLayout* l, const QVector<KeyAssignment>& change) {
    for (const KeyAssignment& a : change) {
        l->keys[a.code].groups.clear();
        if (!a.syms.isEmpty()) {
            l->keys[a.code].groups = {KeyboardLayout::Group{a.type, a.syms}};
        }
    }
}

QString decode(const KeyboardLayout& l, const KeyStroke& s) {
    unsigned int mods = 0;
    for (quint8 m : s.modifiers) {
        for (int bit = 0; bit < 8; ++bit) {
            if (l.modifierKeys[bit].contains(m)) {
                mods |= 1u << bit;
            }
        }
    }
    const quint32 sym = l.symbolFor(s.code, mods);
    if (sym == 0xff0d) {
        return "\n";
    }
    const uint cp = xkb_keysym_to_utf32(sym);
    return cp ? QString::fromUcs4(&cp, 1) : QString("<%1>").arg(sym, 0, 16);
}

struct Replay {
    QString early;  // each key through the map of the change before it
    QString late;   // through the map of the change after it, where that change does not rest
    int changes = 0;
};

Replay planAndReplay(KeyPlanner* planner, const KeyboardLayout& start, const QVector<uint>& text) {
    QVector<TypingRun> runs;
    for (int pos = 0; pos < text.size();) {
        runs.append(planner->nextRun(text, pos));
        if (runs.last().end <= pos) {
            break;  // no progress: a fault, shown by the comparison
        }
        pos = runs.last().end;
    }
    Replay r;
    KeyboardLayout now = start;
    for (int i = 0; i < runs.size(); ++i) {
        if (!runs[i].change.isEmpty()) {
            ++r.changes;
        }
        applyTo(&now, runs[i].change);
        KeyboardLayout next = now;
        // The next change that is made, unless it waits for rest.
        for (int j = i + 1; j < runs.size(); ++j) {
            if (!runs[j].change.isEmpty()) {
                if (!runs[j].restFirst) {
                    applyTo(&next, runs[j].change);
                }
                break;
            }
        }
        for (const KeyStroke& s : runs[i].strokes) {
            r.early += decode(now, s);
            r.late += decode(next, s);
        }
    }
    return r;
}

QVector<uint> cjk(std::initializer_list<int> offsets) {
    QVector<uint> out;
    for (int o : offsets) {
        out.append(0x4E00 + o);
    }
    return out;
}

}  // namespace

void TestKeyPlanner::typesExactly_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("spares");
    QTest::addColumn<bool>("capsLock");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");  // empty: the text itself
    QTest::addColumn<int>("maxChanges");    // -1: not checked

    const QString manyThenRepeats = QString::fromUcs4(
        cjk({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 1, 3, 5, 12, 2, 4, 13, 1}).constData(), 21);
    QTest::newRow("repeats after more distinct characters than spare keys")
        << "us" << 3 << false << manyThenRepeats << QString() << -1;
    // The first character's key is lent to others (two keys, eight places), then it comes back.
    const QString away =
        QString(QChar(0x4E2D)) + "ab" +
        QString::fromUcs4(cjk({20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}).constData(), 11) +
        QChar(0x4E2D) + "c" + QChar(0x4E2D);
    QTest::newRow("a character whose key was lent away comes back")
        << "us" << 2 << false << away << QString() << -1;
    QTest::newRow("shift and AltGr levels")
        << "de" << 2 << false
        << QString::fromUtf8("Qq@\xE2\x82\xAC\xCE\xA9 zZy 2\" \xC3\xA9\xC3\x89") << QString() << 1;
    QTest::newRow("caps lock, own and lent letters")
        << "us" << 2 << true << QString::fromUtf8("aA \xC3\xA9\xC3\x89 \xE4\xB8\xAD!") << QString()
        << 1;
    QTest::newRow("no spare keys") << "us" << 0 << false
                                   << QString::fromUtf8(
                                          "a\xE4\xB8\xAD"
                                          "b\n")
                                   << QString("ab\n") << 0;
    QTest::newRow("one change maps all a run needs")
        << "us" << 19 << false
        << QString::fromUcs4(cjk({1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                                  16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30})
                                 .constData(),
                             30)
        << QString() << 1;
    QTest::newRow("control characters, line breaks and tabs")
        << "us" << 1 << false << QString("a\r\nb\x01\tc") << QString("a\nb\tc") << -1;
    QTest::newRow("2,000 dictated characters")
        << "us" << 19 << false << chineseText(2000) << QString() << 200;
}

void TestKeyPlanner::typesExactly() {
    QFETCH(QString, kind);
    QFETCH(int, spares);
    QFETCH(bool, capsLock);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(int, maxChanges);
    if (expected.isEmpty()) {
        expected = text;
    }
    const KeyboardLayout layout = cannedLayout(kind, spares, capsLock);
    KeyPlanner planner;
    planner.setLayout(layout);
    const Replay r = planAndReplay(&planner, layout, text.toUcs4());
    QCOMPARE(r.early, expected);
    QCOMPARE(r.late, expected);
    if (maxChanges >= 0) {
        QVERIFY2(r.changes <= maxChanges, qPrintable(QString::number(r.changes)));
    }
}

// Lent keys keep what they carry into the next text (the map read again still shows it), and
// are all given back empty in one change.
void TestKeyPlanner::givesLentKeysBack() {
    const KeyboardLayout layout = cannedLayout("us", 4, false);
    KeyPlanner planner;
    planner.setLayout(layout);
    const QVector<uint> first = cjk({1, 2, 3});
    const TypingRun run = planner.nextRun(first, 0);
    QCOMPARE(run.change.size(), 1);  // three places on one key

    // The same map read back from the server: the lent keys stay lent, the next text needs no
    // change for what they carry.
    planner.setLayout(planner.layout());
    const QVector<uint> again = cjk({3, 1});
    QVERIFY(planner.nextRun(again, 0).change.isEmpty());

    const QVector<KeyAssignment> back = planner.releaseAll();
    QCOMPARE(back.size(), 1);
    for (const KeyAssignment& a : back) {
        QVERIFY(a.syms.isEmpty());
        QVERIFY(planner.layout().isEmpty(a.code));
    }
    QVERIFY(!planner.hasLent());
}

QTEST_APPLESS_MAIN(TestKeyPlanner)
#include "test_key_planner.moc"

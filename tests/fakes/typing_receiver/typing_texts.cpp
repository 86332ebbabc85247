/*
 * Builds sample texts to type. The generators with a length seed their own std::mt19937 on each
 * call and use its raw output, whose sequence the C++ standard fixes, so no call affects another.
 * They count length in QChars and return exactly that many; mixedText() is a constant.
 */
#include "tests/fakes/typing_receiver/typing_texts.h"

#include <QVector>
#include <algorithm>
#include <random>

QString chineseText(int length) {
    // Zipf-like weights over 1500 characters: in 2,000 characters about a third are distinct.
    constexpr int kRanks = 1500;
    // Running totals of 1/(rank + 1): 1, 1.5, 1.833 and so on. A rank's share of the range up to
    // sum is its weight.
    QVector<double> cumulative(kRanks);
    double sum = 0;
    for (int r = 0; r < kRanks; ++r) {
        sum += 1.0 / (r + 1);
        cumulative[r] = sum;
    }
    std::mt19937 rng(20231);
    // Dividing by 2^32 gives a value from 0 up to but not including 1, so u stays below sum and
    // lower_bound always finds a rank.
    auto uniform = [&rng] { return rng() / 4294967296.0; };
    QString out;
    while (out.size() < length) {
        const double u = uniform() * sum;
        // The first total not below u: u = 1.2 gives rank 1, as 1 < 1.2 <= 1.5.
        const int rank = static_cast<int>(
            std::lower_bound(cumulative.begin(), cumulative.end(), u) - cumulative.begin());
        // 7919 and 20000 share no factor, so different ranks give different characters, scattered
        // over the CJK block: rank 3 gives offset 23757 % 20000 = 3757.
        out += QChar(0x4E00 + (rank * 7919) % 20000);
        // One draw decides both marks: 4% full stop, 11% comma. The size checks keep a mark from
        // exceeding length.
        const double p = uniform();
        if (out.size() < length && p < 0.04) {
            out += QChar(0x3002);  // full stop
        } else if (out.size() < length && p < 0.15) {
            out += QChar(0xFF0C);  // comma
        }
    }
    return out;
}

QString latinText(int length) {
    const QString words[] = {"the",  "quick", "Brown",  "fox,",   "jumps", "over", "lazy",
                             "dog.", "Hello", "World!", "(test)", "a+b=c", "x_y",  "42;"};
    std::mt19937 rng(7);
    QString out;
    while (out.size() < length) {
        // The 14 must match the number of words.
        out += words[rng() % 14];
        out += (rng() % 12 == 0) ? QChar('\n') : QChar(' ');
    }
    // The last word or separator can overshoot, so the text may end inside a word.
    out.truncate(length);
    return out;
}

QString germanLine(int length) {
    // Some literals are split because a hex escape takes in every hex digit after it: the "e"
    // after \x9F would join the escape.
    const QString words[] = {QString::fromUtf8("Gr\xC3\xBC\xC3\x9F"
                                               "e"),
                             QString::fromUtf8("Stra\xC3\x9F"
                                               "e"),
                             QString::fromUtf8("sch\xC3\xB6n"),
                             QString::fromUtf8("M\xC3\xA4"
                                               "dchen"),
                             QString::fromUtf8("\xC3\xBC"
                                               "ber"),
                             QString::fromUtf8("\xC3\x84pfel,"),
                             QString::fromUtf8("\xC3\x96l"),
                             QString::fromUtf8("\xC3\x9C"
                                               "bung."),
                             QString::fromUtf8("hei\xC3\x9Ft"),
                             QStringLiteral("wir"),
                             QStringLiteral("haben"),
                             QStringLiteral("morgen"),
                             QStringLiteral("Termin"),
                             QStringLiteral("um"),
                             QStringLiteral("zehn"),
                             QStringLiteral("Uhr,"),
                             QStringLiteral("bitte"),
                             QStringLiteral("das"),
                             QStringLiteral("Protokoll"),
                             QStringLiteral("senden!")};
    std::mt19937 rng(49);
    QString out;
    while (out.size() < length) {
        out += words[rng() % 20];
        out += QChar(' ');
    }
    out.truncate(length);
    return out;
}

QString mixedText() {
    // The emoji lie beyond U+FFFF and take two QChars each, so size() exceeds the number of
    // characters.
    return QString::fromUtf8(
        "Hello, World! Gr\xC3\xBC\xC3\x9F"
        "e aus K\xC3\xB6ln, na\xC3\xAFve caf\xC3\xA9 \xC3\x80 "
        "\xC3\x89t\xC3\xA9 \xC3\x86\xC3\x98\xC3\x85 \xC5\x93 \xE2\x80\x9C"
        "quoted\xE2\x80\x9D "
        "\xE2\x82\xAC"
        "5 \xC2\xBD \xC2\xBF"
        "Qu\xC3\xA9?\t"
        "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C\xE3\x80\x82"
        "\xF0\x9F\x98\x80\xF0\x9F\x8E\x89\n"
        "Zz@#\"~|{}<>?_+`^ $%&*()[]\\/ 1234567890 \xC3\xA9\xC3\xA9 \xE4\xBD\xA0 "
        "\xF0\x9F\x98\x80 caf\xC3\xA9");
}

/*
 * Turns text into a list of Unicode code points and hands it to the KeyTyper singleton. UTF-16
 * text goes straight through codePointsOf(); UTF-8 bytes are first decoded and stripped of nulls,
 * then take the same path.
 */
#include "core/keyboard_typing.h"

#include <QTextCodec>
#include <QVector>

#include "kits/platform/key_typer.h"

QVector<uint> codePointsOf(const QString& text) {
    QVector<uint> out;
    out.reserve(text.size());
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 < n && text.at(i + 1).isLowSurrogate()) {
                // Example: the units D83D and DE00 give the one code point 1F600, and the index
                // steps over both.
                out.append(QChar::surrogateToUcs4(c, text.at(i + 1)));
                ++i;
            }
            continue;
        }
        if (c.isLowSurrogate()) {
            continue;
        }
        out.append(c.unicode());
    }
    return out;
}

void typeUnicodeText(const QString& text) {
    if (text.isEmpty()) {
        return;
    }
    KeyTyper::instance().typeCodePoints(codePointsOf(text));
}

void typeUtf8Text(const QByteArray& text) {
    if (text.isEmpty()) {
        return;
    }
    // Decoding that skips invalid bytes instead of typing replacement characters.
    QTextCodec* codec = QTextCodec::codecForName("UTF-8");
    // Invalid bytes decode to U+0000, which the loop below drops; a real null character in the
    // text goes with them.
    QTextCodec::ConverterState state(QTextCodec::ConvertInvalidToNull);
    const QString decoded = codec->toUnicode(text.constData(), text.size(), &state);
    QString clean;
    clean.reserve(decoded.size());
    for (const QChar c : decoded) {
        if (!c.isNull()) {
            clean.append(c);
        }
    }
    KeyTyper::instance().typeCodePoints(codePointsOf(clean));
}

#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// Types text into the window that has the keyboard focus, as if the user typed it. Each
// character is one key press and release; a character beyond U+FFFF (a surrogate pair in UTF-16)
// is one character. A lone surrogate is skipped. Line breaks arrive as the Return key. Both
// return at once on the calling thread (the GUI thread); an empty text types nothing.
void typeUnicodeText(const QString& text);
// The same for UTF-8 text; bytes that are not valid UTF-8 are skipped.
void typeUtf8Text(const QByteArray& text);

// The code points of a UTF-16 text: pairs joined, lone surrogates dropped, never a read past the
// end of the text.
QVector<uint> codePointsOf(const QString& text);

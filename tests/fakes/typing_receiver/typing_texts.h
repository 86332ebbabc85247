#pragma once

#include <QString>

// Dictation-like Chinese: characters drawn with the skew of real text (a few very frequent, a
// long tail of rare ones) from a fixed seed, with commas and full stops. Same text every call.
QString chineseText(int length);
// Latin text with punctuation, spaces and line breaks; same text every call.
QString latinText(int length);
// A dictated German sentence run: words with umlauts and sharp s among plain ones, with
// punctuation, on one line, as long as one dictation; same text every call.
QString germanLine(int length);
// Latin, accented letters, punctuation, CJK and emoji.
QString mixedText();

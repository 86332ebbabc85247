/*
 * Turns a conversion pattern into a list of tokens once, then formats each event by walking that
 * list. A token is either literal text, marked by a null conversion, or a conversion letter with
 * its widths and option. Setting a new pattern rebuilds the list from scratch.
 */
#include "kits/log4qt/pattern_layout.h"

#include <QFileInfo>

namespace Log4Qt {

PatternLayout::PatternLayout(const QString& pattern) {
    setConversionPattern(pattern);
}

void PatternLayout::setConversionPattern(const QString& pattern) {
    pattern_ = pattern;
    tokens_.clear();
    QString literal;
    const int n = pattern.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = pattern.at(i);
        // A percent sign that ends the pattern is plain text.
        if (c != '%' || i + 1 >= n) {
            literal += c;
            continue;
        }
        ++i;
        if (pattern.at(i) == '%') {
            literal += '%';
            continue;
        }
        Token token;
        if (pattern.at(i) == '-') {
            token.leftAlign = true;
            ++i;
        }
        while (i < n && pattern.at(i).isDigit()) {
            token.minWidth = token.minWidth * 10 + pattern.at(i).digitValue();
            ++i;
        }
        if (i < n && pattern.at(i) == '.') {
            ++i;
            // The limit goes from -1, meaning none, to 0 so that digits can be added to it; ".25"
            // gives 2, then 25.
            token.maxWidth = 0;
            while (i < n && pattern.at(i).isDigit()) {
                token.maxWidth = token.maxWidth * 10 + pattern.at(i).digitValue();
                ++i;
            }
        }
        // The pattern ended inside the modifiers: this token is dropped, but literal text
        // collected before it is still added below.
        if (i >= n) {
            break;
        }
        token.conversion = pattern.at(i);
        if (i + 1 < n && pattern.at(i + 1) == '{') {
            const int close = pattern.indexOf('}', i + 2);
            // For "%d{HH:mm}" the letter is at 1 and the closing brace at 8, so five characters
            // from 3 are taken: "HH:mm". Moving i to the brace lets the loop go on after it.
            // Without a closing brace, the opening one stays literal text.
            if (close > 0) {
                token.text = pattern.mid(i + 2, close - i - 2);
                i = close;
            }
        }
        // Pending text must be stored before the conversion, or the output would lose the
        // pattern's order.
        if (!literal.isEmpty()) {
            tokens_.append(Token{QChar(), literal});
            literal.clear();
        }
        tokens_.append(token);
    }
    if (!literal.isEmpty()) {
        tokens_.append(Token{QChar(), literal});
    }
}

QString PatternLayout::format(const LoggingEvent& event) const {
    QString out;
    for (const Token& token : tokens_) {
        if (token.conversion.isNull()) {
            out += token.text;
            continue;
        }
        QString value;
        switch (token.conversion.toLatin1()) {
            case 'd':
                value = event.timestamp.toString(
                    token.text.isEmpty() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz") : token.text);
                break;
            case 't':
                value = event.threadName;
                break;
            case 'l':
                value = QStringLiteral("%1 (%2:%3)")
                            .arg(event.function, QFileInfo(event.file).fileName())
                            .arg(event.line);
                break;
            case 'F':
                value = QFileInfo(event.file).fileName();
                break;
            case 'L':
                value = QString::number(event.line);
                break;
            case 'M':
                value = event.function;
                break;
            case 'p':
                value = Level::toString(event.level);
                break;
            case 'm':
                value = event.message;
                break;
            case 'c':
                value = event.loggerName;
                break;
            case 'r':
                value = QString::number(event.msecsSinceStart);
                break;
            case 'n':
                value = QStringLiteral("\n");
                break;
            default:
                // An unknown letter is printed back with its percent sign, so "%x" shows up as
                // "%x" in the log.
                value = QStringLiteral("%") + token.conversion;
                break;
        }
        // Cutting keeps the end of the value and comes before padding: "%5.3p" turns ERROR into
        // ROR and then puts two spaces in front.
        if (token.maxWidth >= 0 && value.size() > token.maxWidth) {
            value = value.right(token.maxWidth);
        }
        if (value.size() < token.minWidth) {
            value = token.leftAlign ? value.leftJustified(token.minWidth)
                                    : value.rightJustified(token.minWidth);
        }
        out += value;
    }
    return out;
}

}  // namespace Log4Qt

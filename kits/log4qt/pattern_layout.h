#pragma once

#include <QString>
#include <QVector>

#include "kits/log4qt/logging_event.h"

namespace Log4Qt {

// Formats events by a log4j conversion pattern. Understood: %d{format} (Qt date-time format),
// %t thread, %l location "function (file:line)", %F file, %L line, %M function, %p level,
// %m message, %c logger, %r milliseconds since start, %n line break, %% percent; each with the
// optional "-" (left align), minimum width and ".max" width modifiers.
class PatternLayout {
  public:
    explicit PatternLayout(const QString& pattern = QStringLiteral("%m%n"));

    void setConversionPattern(const QString& pattern);
    QString conversionPattern() const { return pattern_; }
    QString format(const LoggingEvent& event) const;

  private:
    struct Token {
        QChar conversion;  // null for literal text
        QString text;      // literal text or the %d option
        bool leftAlign = false;
        int minWidth = 0;
        int maxWidth = -1;
    };

    QString pattern_;
    QVector<Token> tokens_;
};

}  // namespace Log4Qt

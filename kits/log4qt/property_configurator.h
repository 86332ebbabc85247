#pragma once

#include <QHash>
#include <QString>

namespace Log4Qt {

// Configures the root logger from a log4j properties file: "log4j.rootLogger" (level and
// appender names), "log4j.threshold", "log4j.handleQtMessages", and per appender its class
// (ConsoleAppender or DailyFileAppender), threshold, target, file, appendFile, datePattern,
// keepDays and PatternLayout with ConversionPattern. ${name} refers to another property.
class PropertyConfigurator {
  public:
    // Returns false when the file cannot be read; the previous configuration then stays.
    static bool configure(const QString& path);
    static bool configure(const QHash<QString, QString>& properties);

    // Parses properties text ("key=value" or "key: value", # and ! comments, \ continuation)
    // and resolves ${...} references.
    static QHash<QString, QString> parse(const QString& text);
};

}  // namespace Log4Qt

#pragma once

#include <QString>

namespace Log4Qt {

// Severity of a logging event, ordered so that a threshold compares with >=.
class Level {
  public:
    enum Value { Null = -1, All = 0, Trace, Debug, Info, Warn, Error, Fatal, Off };

    // "ALL", "debug", ... ; "NULL" and unknown names give Null (no threshold).
    static Value fromString(const QString& name);
    // The name as the layout prints it ("DEBUG", "INFO", ...).
    static QString toString(Value level);
    // Whether an event of `level` passes a threshold (Null lets everything pass).
    static bool passes(Value level, Value threshold) {
        return threshold == Null || level >= threshold;
    }
};

}  // namespace Log4Qt

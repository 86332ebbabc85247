/*
 * Converts severities to and from their names, for the configuration and the layout. Reading
 * ignores case and surrounding blanks; printing gives the upper-case name.
 */
#include "kits/log4qt/level.h"

namespace Log4Qt {

Level::Value Level::fromString(const QString& name) {
    const QString n = name.trimmed().toUpper();
    if (n == QLatin1String("ALL"))
        return All;
    if (n == QLatin1String("TRACE"))
        return Trace;
    if (n == QLatin1String("DEBUG"))
        return Debug;
    if (n == QLatin1String("INFO"))
        return Info;
    if (n == QLatin1String("WARN"))
        return Warn;
    if (n == QLatin1String("ERROR"))
        return Error;
    if (n == QLatin1String("FATAL"))
        return Fatal;
    if (n == QLatin1String("OFF"))
        return Off;
    // Null works as a threshold that lets everything pass, so a misspelt name filters nothing out.
    return Null;
}

QString Level::toString(Value level) {
    switch (level) {
        case All:
            return QStringLiteral("ALL");
        case Trace:
            return QStringLiteral("TRACE");
        case Debug:
            return QStringLiteral("DEBUG");
        case Info:
            return QStringLiteral("INFO");
        case Warn:
            return QStringLiteral("WARN");
        case Error:
            return QStringLiteral("ERROR");
        case Fatal:
            return QStringLiteral("FATAL");
        case Off:
            return QStringLiteral("OFF");
        // Null leaves the switch and shares the final return with values outside the enum, so a
        // string is returned in every case.
        case Null:
            break;
    }
    return QStringLiteral("NULL");
}

}  // namespace Log4Qt

/*
 * Writes formatted log text as UTF-8 to a standard stream and flushes it at once; a target name
 * other than STDERR_TARGET, an empty one included, selects standard output.
 */
#include "kits/log4qt/console_appender.h"

#include <cstdio>

namespace Log4Qt {

void ConsoleAppender::setTarget(const QString& target) {
    toStdErr_ = target.trimmed().compare(QLatin1String("STDERR_TARGET"), Qt::CaseInsensitive) == 0;
}

void ConsoleAppender::append(const QString& formatted) {
    const QByteArray bytes = formatted.toUtf8();
    FILE* stream = toStdErr_ ? stderr : stdout;
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

}  // namespace Log4Qt

#pragma once

#include <QDateTime>
#include <QString>

#include "kits/log4qt/level.h"

namespace Log4Qt {

// One message on its way to the appenders.
struct LoggingEvent {
    Level::Value level = Level::Debug;
    QString message;
    QDateTime timestamp;
    QString threadName;
    QString file;
    int line = 0;
    QString function;
    QString loggerName = QStringLiteral("root");
    qint64 msecsSinceStart = 0;
};

}  // namespace Log4Qt

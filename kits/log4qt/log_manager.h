#pragma once

#include <QtGlobal>

namespace Log4Qt {

// Process-wide switches of the logging library.
class LogManager {
  public:
    // With true, every Qt message (qDebug, qInfo, qWarning, ...) goes to the root logger with
    // its file, line and function; with false, the handler that was installed before comes back.
    static void setHandleQtMessages(bool handle);
};

}  // namespace Log4Qt

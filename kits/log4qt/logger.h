#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <memory>
#include <vector>

#include "kits/log4qt/appender.h"
#include "kits/log4qt/level.h"
#include "kits/log4qt/logging_event.h"

namespace Log4Qt {

// The root logger: a level, a repository threshold and the appenders. Safe to call from any
// thread; events are handed to the appenders one at a time.
class Logger {
  public:
    static Logger& root();

    void setLevel(Level::Value level);
    void setRepositoryThreshold(Level::Value threshold);
    void addAppender(std::unique_ptr<Appender> appender);
    void removeAllAppenders();

    // Fills in time stamp, thread and start offset when the caller left them empty.
    void log(LoggingEvent event);

  private:
    Logger();
    ~Logger();

    mutable QMutex mutex_;
    Level::Value level_ = Level::Debug;
    Level::Value threshold_ = Level::Null;
    std::vector<std::unique_ptr<Appender>> appenders_;
    QElapsedTimer sinceStart_;
};

}  // namespace Log4Qt

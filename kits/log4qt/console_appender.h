#pragma once

#include "kits/log4qt/appender.h"

namespace Log4Qt {

// Writes to standard output or standard error ("STDOUT_TARGET" / "STDERR_TARGET").
class ConsoleAppender : public Appender {
  public:
    explicit ConsoleAppender(const QString& name) : Appender(name) {}
    void setTarget(const QString& target);

  protected:
    void append(const QString& formatted) override;

  private:
    bool toStdErr_ = false;
};

}  // namespace Log4Qt

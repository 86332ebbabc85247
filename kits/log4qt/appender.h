#pragma once

#include <QString>

#include "kits/log4qt/level.h"
#include "kits/log4qt/logging_event.h"
#include "kits/log4qt/pattern_layout.h"

namespace Log4Qt {

// Base of the outputs: a name, a threshold and a layout. The root logger serialises calls, so
// appenders need no lock of their own.
class Appender {
  public:
    explicit Appender(const QString& name) : name_(name) {}
    virtual ~Appender() = default;

    QString name() const { return name_; }
    void setThreshold(Level::Value threshold) { threshold_ = threshold; }
    Level::Value threshold() const { return threshold_; }
    PatternLayout& layout() { return layout_; }

    void doAppend(const LoggingEvent& event) {
        if (Level::passes(event.level, threshold_)) {
            append(layout_.format(event));
        }
    }

  protected:
    virtual void append(const QString& formatted) = 0;

  private:
    QString name_;
    Level::Value threshold_ = Level::Null;
    PatternLayout layout_;
};

}  // namespace Log4Qt

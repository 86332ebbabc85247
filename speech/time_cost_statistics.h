#pragma once

#include <QElapsedTimer>
#include <QString>

// Logs how long a scope took, in whole seconds, when it ends: "<name> cost <n>s.".
class TimeCostStatistics {
  public:
    explicit TimeCostStatistics(const QString& name);
    ~TimeCostStatistics();
    TimeCostStatistics(const TimeCostStatistics&) = delete;
    TimeCostStatistics& operator=(const TimeCostStatistics&) = delete;

  private:
    QString name_;
    QElapsedTimer timer_;
};

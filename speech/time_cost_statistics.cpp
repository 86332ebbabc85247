/*
 * Times an object's life from constructor to destructor; integer division logs 1999 ms as 1s.
 */
#include "speech/time_cost_statistics.h"

#include <QDebug>

TimeCostStatistics::TimeCostStatistics(const QString& name) : name_(name) {
    timer_.start();
}

TimeCostStatistics::~TimeCostStatistics() {
    qDebug().noquote() << name_ << "cost" << QStringLiteral("%1s.").arg(timer_.elapsed() / 1000);
}

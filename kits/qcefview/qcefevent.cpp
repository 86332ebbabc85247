/*
 * Holds an event's name and arguments as plain values; a default-constructed event has an empty
 * name and no arguments.
 */
#include "kits/qcefview/qcefevent.h"

QCefEvent::QCefEvent(const QString& name) : name_(name) {}

void QCefEvent::setEventName(const QString& name) {
    name_ = name;
}

QString QCefEvent::eventName() const {
    return name_;
}

void QCefEvent::setArguments(const QVariantList& arguments) {
    arguments_ = arguments;
}

QVariantList QCefEvent::arguments() const {
    return arguments_;
}

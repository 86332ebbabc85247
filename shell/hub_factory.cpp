#include "shell/hub_factory.h"

#include <QProcess>

#include "kits/platform/session_activity.h"

SessionActivity* HubFactory::createSessionActivity(QObject* parent) {
    return new SessionActivity(parent);
}

QDateTime HubFactory::now() const {
    return QDateTime::currentDateTime();
}

bool HubFactory::startDetached(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

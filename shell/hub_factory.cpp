/*
 * Supplies the current local time and starts programs that outlive the calling process.
 */
#include "shell/hub_factory.h"

#include <QProcess>

QDateTime HubFactory::now() const {
    return QDateTime::currentDateTime();
}

bool HubFactory::startDetached(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}

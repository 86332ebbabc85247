/*
 * Runs a dbusmock process that takes the logind name on a given bus and steers it with blocking
 * D-Bus calls. start() launches the process, opens a connection of its own and polls until the
 * service name appears; addSession(), mapProcess() and setActive() then go through call(), which
 * finds that connection again by its name. They therefore work only between a successful start()
 * and stop().
 */
#include "tests/fakes/logind/simulated_logind.h"

#include "tests/fakes/system_bus/child_process.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDebug>
#include <QThread>
#include <QUuid>

#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kMainPath = QStringLiteral("/org/freedesktop/login1");
const QString kMockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

}  // namespace

// Qt keeps connections in a table by name for the whole process; the UUID keeps two instances from
// sharing, or closing, each other's connection.
SimulatedLogind::SimulatedLogind()
    : connection_name_(QStringLiteral("simulated-logind-") +
                       QUuid::createUuid().toString(QUuid::WithoutBraces)) {}

SimulatedLogind::~SimulatedLogind() {
    stop();
}

bool SimulatedLogind::start(const QString& busAddress, QString* error) {
    auto fail = [error](const QString& text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    bus_address_ = busAddress;
    if (!ChildProcess::startDbusmock(process_, busAddress, QStringLiteral(ZEPHRIN_LOGIND_TEMPLATE),
                                     error)) {
        return false;
    }
    QDBusConnection connection = QDBusConnection::connectToBus(busAddress, connection_name_);
    if (!connection.isConnected()) {
        return fail(QStringLiteral("no connection to the bus ") + busAddress);
    }
    QDeadlineTimer deadline(20000);
    // The child is running before it owns its name, so this polls every 50 ms for up to 20
    // seconds, and gives up early if the process has already exited.
    while (!connection.interface()->isServiceRegistered(kService)) {
        if (deadline.hasExpired() || process_->state() == QProcess::NotRunning) {
            return fail(QStringLiteral("the simulated logind did not come up"));
        }
        QThread::msleep(50);
    }
    return true;
}

void SimulatedLogind::stop() {
    if (!process_) {
        return;
    }
    ChildProcess::end(process_);
    // Gone from the bus before this returns: a program that asks next finds no logind.
    QDBusConnection connection(connection_name_);
    QDeadlineTimer deadline(10000);
    // isConnected() comes first because a name that start() never opened has no interface object
    // to ask. The wait ends after 10 seconds even if the name is still registered.
    while (connection.isConnected() && connection.interface()->isServiceRegistered(kService) &&
           !deadline.hasExpired()) {
        QThread::msleep(50);
    }
    QDBusConnection::disconnectFromBus(connection_name_);
}

bool SimulatedLogind::call(const QString& method, const QVariantList& arguments,
                           QVariantList* results) {
    QDBusConnection connection(connection_name_);
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kMainPath, kMockInterface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = connection.call(message, QDBus::Block, 10000);
    // A D-Bus error and a timeout after 10 seconds both arrive as an error message, so this one
    // test covers them.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qWarning().noquote() << "simulated logind:" << method << "failed:" << reply.errorName()
                             << reply.errorMessage();
        return false;
    }
    if (results) {
        *results = reply.arguments();
    }
    return true;
}

QString SimulatedLogind::addSession(const QString& id, bool active) {
    QVariantList results;
    // Qt picks the D-Bus type from the type in the variant: the cast makes the user id an unsigned
    // 32-bit value. An answer without a value counts as a failure like a failed call.
    if (!call(QStringLiteral("AddSession"),
              {id, QStringLiteral("seat0"), static_cast<uint>(getuid()),
               QStringLiteral("zephrin-test"), active},
              &results) ||
        results.isEmpty()) {
        return {};
    }
    return results.constFirst().toString();
}

bool SimulatedLogind::mapProcess(qint64 pid, const QString& id) {
    // Without the cast the qint64 would travel as a 64-bit integer, a different D-Bus signature.
    return call(QStringLiteral("MapProcess"), {static_cast<uint>(pid), id});
}

bool SimulatedLogind::setActive(const QString& id, bool active, bool invalidated) {
    return call(QStringLiteral("SetSessionActive"), {id, active, invalidated});
}

/*
 * Runs a dbus-daemon as a child process and points DBUS_SYSTEM_BUS_ADDRESS of this process at it.
 * start() writes the daemon's configuration into the temporary folder, launches it and takes its
 * address from the first line it prints; address_ stays empty until then. The destructor goes
 * through stop(), so an explicit stop() is optional.
 */
#include "tests/fakes/system_bus/private_system_bus.h"

#include "tests/fakes/system_bus/child_process.h"

#include <QElapsedTimer>
#include <QFile>

PrivateSystemBus::PrivateSystemBus() = default;

PrivateSystemBus::~PrivateSystemBus() {
    stop();
}

bool PrivateSystemBus::start(QString* error) {
    auto fail = [error](const QString& text) {
        if (error) {
            *error = text;
        }
        return false;
    };
    if (!dir_.isValid()) {
        return fail(QStringLiteral("no temporary folder"));
    }
    const QString socket = dir_.filePath(QStringLiteral("system_bus_socket"));
    // Set ahead of the file and process steps, so that a failure in one of them leaves the
    // variable on this socket.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", (QStringLiteral("unix:path=") + socket).toUtf8());
    const QString configPath = dir_.filePath(QStringLiteral("system-bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return fail(QStringLiteral("cannot write the bus configuration"));
    }
    config.write(
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                       "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                       "busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>system</type>\n"
                       "  <listen>unix:path=%1</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow user=\"*\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow receive_sender=\"*\"/>\n"
                       "    <allow send_type=\"method_call\"/>\n"
                       "    <allow send_type=\"signal\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n")
            .arg(socket)
            .toUtf8());
    // Closing flushes QFile's buffer, so the daemon finds the whole configuration when it reads
    // it.
    config.close();

    daemon_ = std::make_unique<ChildProcess>();
    // The daemon's complaints about limits it may not raise go to a file beside its socket.
    daemon_->setStandardErrorFile(dir_.filePath(QStringLiteral("bus-daemon.log")));
    // With --nofork the daemon stays the direct child that terminate() and the parent-death signal
    // act on; --print-address=1 sends its address to standard output, read below.
    daemon_->start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    if (!daemon_->waitForStarted(10000)) {
        return fail(QStringLiteral("dbus-daemon did not start: ") + daemon_->errorString());
    }
    QElapsedTimer clock;
    clock.start();
    while (!daemon_->canReadLine() && clock.elapsed() < 10000) {
        daemon_->waitForReadyRead(200);
    }
    address_ = QString::fromUtf8(daemon_->readLine()).trimmed();
    if (address_.isEmpty()) {
        return fail(QStringLiteral("dbus-daemon gave no address"));
    }
    // The daemon's own form of the address replaces the bare path set above; it can carry more,
    // such as a guid.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
    return true;
}

void PrivateSystemBus::stop() {
    // end() returns at once on a null pointer and leaves one behind, so this may run before
    // start() or twice. address_ and the environment variable keep their values.
    ChildProcess::end(daemon_);
}

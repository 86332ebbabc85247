/*
 * Counts the method calls each D-Bus client sends to org.bluez, by running dbus-monitor as a child
 * process and reading its tab-separated output. start() returns once the monitor is listening.
 * callsFrom() and clear() first go through readLines(), which adds the sender of each complete
 * line to senders_ and leaves a partial line in pending_ for the next read.
 */
#include "tests/fakes/mouse/bus_call_monitor.h"

#include <QElapsedTimer>
#include <QList>
#include <QProcess>

BusCallMonitor::BusCallMonitor() = default;

BusCallMonitor::~BusCallMonitor() {
    stop();
}

bool BusCallMonitor::start(const QString& busAddress) {
    stop();
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::SeparateChannels);
    process_->start(QStringLiteral("dbus-monitor"),
                    {QStringLiteral("--address"), busAddress, QStringLiteral("--profile"),
                     QStringLiteral("type='method_call',destination='org.bluez'")});
    if (!process_->waitForStarted(10000)) {
        return false;
    }
    // The monitor has taken over its connection once the bus tells it that it lost its name.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 10000) {
        process_->waitForReadyRead(100);
        pending_ += process_->readAllStandardOutput();
        if (pending_.contains("NameLost")) {
            // What was printed so far belongs to the monitor's own start, so counting begins from
            // nothing.
            pending_.clear();
            senders_.clear();
            return true;
        }
        if (process_->state() == QProcess::NotRunning) {
            return false;
        }
    }
    return false;
}

void BusCallMonitor::stop() {
    if (!process_) {
        return;
    }
    process_->kill();
    process_->waitForFinished(5000);
    process_.reset();
}

void BusCallMonitor::readLines() {
    if (!process_) {
        return;
    }
    // Give the monitor a moment to print what it has seen.
    process_->waitForReadyRead(200);
    pending_ += process_->readAllStandardOutput();
    int end = -1;
    while ((end = pending_.indexOf('\n')) >= 0) {
        const QByteArray line = pending_.left(end);
        pending_.remove(0, end + 1);
        // "mc <time> <serial> <sender> <destination> <path> <interface> <member>"
        const QList<QByteArray> fields = line.split('\t');
        // The size check covers index 4, the destination; other record types and shorter lines are
        // passed over.
        if (fields.size() >= 5 && fields.at(0) == "mc" && fields.at(4) == "org.bluez") {
            senders_.append(fields.at(3));
        }
    }
}

int BusCallMonitor::callsFrom(const QString& sender) {
    readLines();
    // The bus marks messages with the sender's unique name, such as ":1.42", so that is the form
    // to pass.
    return static_cast<int>(senders_.count(sender.toUtf8()));
}

void BusCallMonitor::clear() {
    // Reads first, so calls already printed are dropped too and do not turn up in the next count.
    readLines();
    senders_.clear();
}

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class QProcess;

// Counts the method calls that one client makes to bluetoothd on a private bus, by running
// dbus-monitor on it: what a real bluetoothd would have to answer, whoever serves the bus.
class BusCallMonitor {
  public:
    BusCallMonitor();
    ~BusCallMonitor();
    BusCallMonitor(const BusCallMonitor&) = delete;
    BusCallMonitor& operator=(const BusCallMonitor&) = delete;

    // Starts watching the bus at busAddress; true once the monitor sees every call.
    bool start(const QString& busAddress);
    void stop();

    // Calls to org.bluez sent by the connection with the unique name sender since start() or
    // the last clear().
    int callsFrom(const QString& sender);
    void clear();

  private:
    void readLines();

    std::unique_ptr<QProcess> process_;
    QByteArray pending_;
    QList<QByteArray> senders_;
};

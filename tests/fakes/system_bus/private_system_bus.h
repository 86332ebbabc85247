#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

class QProcess;

// A system bus of the test's own: a dbus-daemon of type system with an allow-all policy on a
// socket in a temporary folder. start() points this process's DBUS_SYSTEM_BUS_ADDRESS at it
// (even when it fails: nothing of a test may reach the machine's own bus), so call it before
// anything in the process touches the system bus; simulated daemons are started on its address.
// The daemon ends with this object, and with the test process if it dies.
class PrivateSystemBus {
  public:
    PrivateSystemBus();
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    bool start(QString* error = nullptr);
    void stop();
    QString address() const { return address_; }

  private:
    QTemporaryDir dir_;
    QString address_;
    std::unique_ptr<QProcess> daemon_;
};

#pragma once

#include <QString>
#include <QVariantList>

#include <memory>

class QProcess;

// systemd-logind behind python3-dbusmock (logind_template.py) on a private system bus, for
// tests of what the program does while its login session is or is not at the screen.
//
// start() runs the simulated logind on the given bus; add sessions, tell it which process
// belongs to which (mapProcess(), or kProcessSessionVariable in a started program's
// environment) and move them to the screen and away. stop() takes the service off the bus
// (what a computer without logind looks like). The process ends with this object, and with the
// test process if it dies.
class SimulatedLogind {
  public:
    // A program started with this variable set to a session id belongs to that session.
    static constexpr const char* kProcessSessionVariable = "LOGIND_MOCK_SESSION";

    SimulatedLogind();
    ~SimulatedLogind();
    SimulatedLogind(const SimulatedLogind&) = delete;
    SimulatedLogind& operator=(const SimulatedLogind&) = delete;

    bool start(const QString& busAddress, QString* error = nullptr);
    void stop();

    // A session on seat0 of this user; returns its object path, empty on failure.
    QString addSession(const QString& id, bool active);
    // GetSessionByPID(pid) answers this session.
    bool mapProcess(qint64 pid, const QString& id);
    // The session comes to the screen or leaves it; with invalidated the signal names "Active"
    // only as changed, without its value.
    bool setActive(const QString& id, bool active, bool invalidated = false);

  private:
    bool call(const QString& method, const QVariantList& arguments,
              QVariantList* results = nullptr);

    QString bus_address_;
    QString connection_name_;
    std::unique_ptr<QProcess> process_;
};

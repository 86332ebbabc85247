#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/prctl.h>
#include <csignal>
#include <memory>

// A child process of a test that gets SIGTERM when the test process dies, so that a crashed
// test leaves no bus or simulated daemon behind.
class ChildProcess : public QProcess {
  public:
    // Terminates a running process (killed after 5 s) and releases it.
    static void end(std::unique_ptr<QProcess>& process) {
        if (!process) {
            return;
        }
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
        process.reset();
    }

    // A simulated system daemon in process: python3-dbusmock serving the template at templatePath
    // on the bus at busAddress, its errors in the test's output. False, with the reason in error,
    // when it does not start; whether it is up on the bus is for the caller to find out.
    static bool startDbusmock(std::unique_ptr<QProcess>& process, const QString& busAddress,
                              const QString& templatePath, QString* error) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), busAddress);
        process = std::make_unique<ChildProcess>();
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        // Debian's interpreter: the dbusmock module lives in its dist-packages.
        process->start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                        QStringLiteral("--system"), QStringLiteral("-t"), templatePath});
        if (!process->waitForStarted(10000)) {
            if (error) {
                *error = QStringLiteral("dbusmock did not start: ") + process->errorString();
            }
            return false;
        }
        return true;
    }

  protected:
    void setupChildProcess() override { prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

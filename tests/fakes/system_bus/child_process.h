#pragma once

#include <QProcess>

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

  protected:
    void setupChildProcess() override { prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

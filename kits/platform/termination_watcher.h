#pragma once

#include <signal.h>

#include <QObject>
#include <memory>
#include <utility>
#include <vector>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (session logout, a service manager, Ctrl+C or the terminal
// closed) into a Qt signal on the GUI thread, so the program leaves through its normal exit path
// and nothing being recorded is cut off. The handler only writes a byte to a pipe. A hang-up that
// is ignored when we start (nohup) stays ignored.
class TerminationWatcher : public QObject {
    Q_OBJECT
  public:
    explicit TerminationWatcher(QObject* parent = nullptr);
    ~TerminationWatcher() override;

  signals:
    void terminationRequested();

  private:
    void onReadable();

    std::unique_ptr<QSocketNotifier> notifier_;
    // The signals we handle, so the destructor gives each back its previous disposition.
    std::vector<std::pair<int, struct sigaction>> previous_;
};

#pragma once

#include <QObject>
#include <memory>

class QSocketNotifier;

// Turns SIGTERM and SIGINT (session logout, a service manager, Ctrl+C in a terminal) into a Qt
// signal on the GUI thread, so the program leaves through its normal exit path and nothing
// being recorded is cut off. The handler only writes a byte to a pipe.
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
};

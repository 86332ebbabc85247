#include "core/connect_thread.h"

ConnectThread::ConnectThread() = default;

ConnectThread::~ConnectThread() {
    // run() uses the members, so it must end before they go. It may first finish a probe and a
    // sleep.
    requestInterruption();
    wait();
}

bool ConnectThread::isConnected() const {
    QMutexLocker locker(&mutex_);
    return counter_.isConnected();
}

void ConnectThread::run() {
    while (!isInterruptionRequested()) {
        // The probe runs without the lock: a slow lookup must not hold up isConnected().
        const bool success = probe_.probe();
        {
            QMutexLocker locker(&mutex_);
            counter_.record(success);
        }
        msleep(static_cast<unsigned long>(interval_ms_));
    }
}

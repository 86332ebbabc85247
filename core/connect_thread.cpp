/*
 * Repeats a probe on its own thread and feeds each result to a failure counter, which
 * isConnected() reads under the same mutex.
 */
#include "core/connect_thread.h"

#include "core/endpoints.h"
#include "kits/platform/connection_state.h"
#include "kits/platform/name_lookup.h"

ConnectThread::ConnectThread()
    : state_check_(&connection_state::hasActiveInterface),
      lookup_(&ConnectThread::lookupProbeHost) {}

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

bool ConnectThread::probe(const StateCheck& stateCheck, const Lookup& lookup) {
    // An unset function counts as a failed probe; calling it would throw.
    return stateCheck && stateCheck() && lookup && lookup();
}

bool ConnectThread::lookupProbeHost() {
    return name_lookup::resolves(Endpoints::instance().probeHost());
}

void ConnectThread::run() {
    while (!isInterruptionRequested()) {
        // The probe runs without the lock: a slow lookup must not hold up isConnected().
        const bool success = probe(state_check_, lookup_);
        {
            QMutexLocker locker(&mutex_);
            counter_.record(success);
        }
        msleep(static_cast<unsigned long>(interval_ms_));
    }
}

#pragma once

#include <QMutex>
#include <QThread>
#include <functional>

#include "core/connect_fail_counter.h"

// Whether the internet is reachable, from a probe every 256 ms on a thread of its own: the
// system must report a connected interface, and then a name lookup of the configured probe host
// must succeed. Offline only after five failed probes in a row; online again at the first
// success. isConnected() may be called from any thread.
class ConnectThread : public QThread {
    Q_OBJECT

  public:
    // The two halves of a probe, replaceable before start() (tests).
    using StateCheck = std::function<bool()>;
    using Lookup = std::function<bool()>;

    static constexpr int kProbeIntervalMs = 256;

    ConnectThread();
    ~ConnectThread() override;

    bool isConnected() const;

    void setStateCheck(StateCheck check) { state_check_ = std::move(check); }
    void setLookup(Lookup lookup) { lookup_ = std::move(lookup); }
    void setProbeInterval(int ms) { interval_ms_ = ms; }

    // One probe: the lookup is made only when the system reports a connection.
    static bool probe(const StateCheck& stateCheck, const Lookup& lookup);
    // A thread-safe name lookup (the system resolver) of the probe host of the endpoints
    // configuration.
    static bool lookupProbeHost();

  protected:
    void run() override;

  private:
    mutable QMutex mutex_;
    ConnectFailCounter counter_{4};
    StateCheck state_check_;
    Lookup lookup_;
    int interval_ms_ = kProbeIntervalMs;
};

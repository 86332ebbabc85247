#pragma once

#include <QMutex>
#include <QThread>

#include "core/connect_fail_counter.h"
#include "core/reachability_probe.h"

// Whether the internet is reachable, from a probe every 256 ms on a thread of its own (see
// ReachabilityProbe: the system must report a connected interface, and the configured probe
// host must resolve, a successful lookup standing for a minute). Offline only after five failed
// probes in a row; online again at the first success. isConnected() may be called from any
// thread.
class ConnectThread : public QThread {
    Q_OBJECT

  public:
    using StateCheck = ReachabilityProbe::StateCheck;
    using Lookup = ReachabilityProbe::Lookup;

    static constexpr int kProbeIntervalMs = 256;

    ConnectThread();
    ~ConnectThread() override;

    bool isConnected() const;

    // The parts of a probe, replaceable before start() (tests).
    void setStateCheck(StateCheck check) { probe_.setStateCheck(std::move(check)); }
    void setLookup(Lookup lookup) { probe_.setLookup(std::move(lookup)); }
    void setProbeInterval(int ms) { interval_ms_ = ms; }

  protected:
    void run() override;

  private:
    mutable QMutex mutex_;
    ConnectFailCounter counter_{4};
    ReachabilityProbe probe_;
    int interval_ms_ = kProbeIntervalMs;
};

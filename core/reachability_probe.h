#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

#include "kits/platform/name_lookup.h"

// One reachability probe: the system must report a connected interface, and then the probe
// host must resolve. A successful lookup stands for a minute while the connection state holds,
// as a system resolver's cache would answer it, so that a probe every 256 ms does not put a
// query on the wire each time (this system has no resolver cache of its own). A probe that
// finds no connection forgets the standing answer: the first probe with the connection back
// looks the host up again at once. Used on one thread only.
class ReachabilityProbe {
  public:
    // The parts of a probe, replaceable (tests).
    using StateCheck = std::function<bool()>;
    using Lookup = std::function<bool(const QString& host, name_lookup::AddressFamily family)>;
    // Milliseconds on a clock that never goes back.
    using Clock = std::function<qint64()>;

    // How long a successful lookup stands.
    static constexpr qint64 kAnswerStandsMs = 60000;

    // The system's connection state, the system resolver and a steady clock.
    ReachabilityProbe();

    void setStateCheck(StateCheck check) { state_check_ = std::move(check); }
    void setLookup(Lookup lookup) { lookup_ = std::move(lookup); }
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // Probes once; true when reachable. Looks the probe host of the endpoints configuration up
    // (IPv4 addresses only) unless a successful lookup stands.
    bool probe();

  private:
    StateCheck state_check_;
    Lookup lookup_;
    Clock clock_;
    bool answer_stands_ = false;
    qint64 answered_at_ms_ = 0;
};

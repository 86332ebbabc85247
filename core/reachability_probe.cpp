#include "core/reachability_probe.h"

#include <chrono>

#include "core/endpoints.h"
#include "kits/platform/connection_state.h"

namespace {

qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

ReachabilityProbe::ReachabilityProbe()
    : state_check_(&connection_state::hasActiveInterface),
      lookup_(&name_lookup::resolves),
      clock_(&steadyMs) {}

bool ReachabilityProbe::probe() {
    if (!state_check_ || !state_check_()) {
        answer_stands_ = false;
        return false;
    }
    if (answer_stands_ && clock_() - answered_at_ms_ < kAnswerStandsMs) {
        return true;
    }
    // IPv4 addresses alone prove the name resolves, with one query where any family takes two
    // (an A and an AAAA query).
    answer_stands_ =
        lookup_ && lookup_(Endpoints::instance().probeHost(), name_lookup::AddressFamily::IPv4);
    if (answer_stands_) {
        // From the answer, not the question: a slow answer stands its full minute.
        answered_at_ms_ = clock_();
    }
    return answer_stands_;
}

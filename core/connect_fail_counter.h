#pragma once

// Failed reachability probes in a row. The program counts as offline only once more than
// threshold probes in a row have failed, so that one lost probe does not flip the state. The
// count never passes threshold + 1, so a single success always restores the online state.
class ConnectFailCounter {
  public:
    explicit ConnectFailCounter(int threshold = 4) : threshold_(threshold) {}

    void record(bool success) {
        if (success) {
            failures_ = 0;
        } else if (failures_ <= threshold_) {
            ++failures_;
        }
    }
    bool isConnected() const { return failures_ <= threshold_; }
    int failures() const { return failures_; }
    int threshold() const { return threshold_; }

  private:
    int threshold_;
    int failures_ = 0;
};

#pragma once
// A power-off delay that records the calls made to it.

#include <memory>
#include <mutex>
#include <vector>

#include "lumenwick/platform/power_off_delay.h"

namespace lumenwick::testing {

// Thread-safe (the test reads while the driver thread calls). Its holds may outlive it.
class RecordingPowerOffDelay final : public platform::PowerOffDelay {
 public:
  enum class Call { Take, Release };

  RecordingPowerOffDelay();
  std::unique_ptr<Hold> take() override;

  // Every take and every release of a hold, in order.
  std::vector<Call> calls() const;
  // How many holds are kept now.
  int holds() const;

 private:
  struct Record {
    mutable std::mutex mutex;
    std::vector<Call> calls;
    int holds = 0;
    void add(Call call);
  };
  class RecordedHold;

  std::shared_ptr<Record> record_;
};

}  // namespace lumenwick::testing

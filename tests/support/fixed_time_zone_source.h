#pragma once
// A time-zone source whose zone name the test sets.

#include <mutex>
#include <string>

#include "lumenwick/time/zone_source.h"

namespace lumenwick::testing {

// Thread-safe.
class FixedTimeZoneSource final : public time::TimeZoneSource {
 public:
  explicit FixedTimeZoneSource(std::string name = "UTC");
  void set(std::string name);
  std::string current_zone_name() const override;

 private:
  mutable std::mutex mutex_;
  std::string name_;
};

}  // namespace lumenwick::testing

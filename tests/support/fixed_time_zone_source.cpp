#include "support/fixed_time_zone_source.h"

#include <utility>

namespace lumenwick::testing {

FixedTimeZoneSource::FixedTimeZoneSource(std::string name) : name_(std::move(name)) {}

void FixedTimeZoneSource::set(std::string name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

std::string FixedTimeZoneSource::current_zone_name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

}  // namespace lumenwick::testing

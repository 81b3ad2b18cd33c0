#pragma once
// A device-name source with a fixed raw name.

#include <string>
#include <utility>

#include "lumenwick/platform/device_name.h"

namespace lumenwick::testing {

// Answers the raw name made fit, as the real source does.
class FixedDeviceName final : public platform::DeviceNameSource {
 public:
  explicit FixedDeviceName(std::string raw) : raw_(std::move(raw)) {}
  std::string device_name() override { return platform::clamp_device_name(raw_); }

 private:
  std::string raw_;
};

}  // namespace lumenwick::testing

#pragma once
// The power-off delay of a Linux desktop: logind's delay inhibitor for "shutdown", taken over the
// system bus with Inhibit in "delay" mode. A hold keeps the descriptor that Inhibit answers;
// closing it lets the power-off go on.

#include <memory>
#include <optional>
#include <string>

#include "lumenwick/platform/diagnostics.h"
#include "lumenwick/platform/power_off_delay.h"

namespace lumenwick::linux_impl {

// Threads: the driver thread calls take and drops the holds (see PowerOffDelay). Each take makes
// a bus connection of its own for the one call and closes it again; the hold outlives it.
class LogindPowerOffDelay final : public platform::PowerOffDelay {
 public:
  // `system_bus_address`: none for the system bus. A refusal is written to `diagnostics` (may be
  // empty) as one line.
  explicit LogindPowerOffDelay(std::shared_ptr<platform::Diagnostics> diagnostics,
                               std::optional<std::string> system_bus_address = std::nullopt);

  // None when there is no system bus or logind refuses or does not answer within 2 s.
  std::unique_ptr<Hold> take() override;

 private:
  std::shared_ptr<platform::Diagnostics> diagnostics_;
  std::optional<std::string> system_bus_address_;
};

}  // namespace lumenwick::linux_impl

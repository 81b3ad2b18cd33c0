#include "lumenwick/linux/logind_power_off_delay.h"

#include <utility>

#include <fmt/format.h>

#include "logind.h"

namespace lumenwick::linux_impl {
namespace {

// The driver thread waits at most this long for logind when its loop starts.
constexpr int kInhibitTimeoutMs = 2000;

class InhibitorHold final : public platform::PowerOffDelay::Hold {
 public:
  explicit InhibitorHold(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;  // closing it releases the inhibitor
};

}  // namespace

LogindPowerOffDelay::LogindPowerOffDelay(std::shared_ptr<platform::Diagnostics> diagnostics,
                                         std::optional<std::string> system_bus_address)
    : diagnostics_(std::move(diagnostics)), system_bus_address_(std::move(system_bus_address)) {}

std::unique_ptr<platform::PowerOffDelay::Hold> LogindPowerOffDelay::take() {
  try {
    auto refused = [this](const std::string& why) -> std::unique_ptr<Hold> {
      if (diagnostics_) {
        diagnostics_->line(fmt::format("Power-off delay: logind gave no inhibitor ({})", why));
      }
      return nullptr;
    };
    auto bus = connect_bus(G_BUS_TYPE_SYSTEM, system_bus_address_);
    if (!bus) return refused(bus.error());
    auto fd =
        take_delay_inhibitor(bus->get(), "shutdown",
                             "Saving the night's last events before power-off", kInhibitTimeoutMs);
    g_dbus_connection_close_sync(bus->get(), nullptr, nullptr);
    if (!fd) return refused(fd.error());
    return std::make_unique<InhibitorHold>(std::move(*fd));
  } catch (...) {
    return nullptr;
  }
}

}  // namespace lumenwick::linux_impl

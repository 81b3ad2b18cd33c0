#pragma once
// The instant the computer last started, on Linux: the "btime" line of /proc/stat (whole
// seconds since the Unix epoch, written by the kernel).

#include <filesystem>
#include <optional>
#include <string_view>

#include "lumenwick/platform/system_clock.h"
#include "lumenwick/time/instant.h"

namespace lumenwick::linux_impl {

// The boot instant of a /proc/stat text: the value of its first "btime" line. None when there is
// no such line, or its value is not a whole number of seconds after the epoch that an instant
// can hold.
std::optional<time::Instant> boot_instant_from_proc_stat(std::string_view text);

// Reads the file afresh on every call; the Unix epoch when it cannot be read or holds no usable
// "btime" line (so that no gap is ever taken for a restart then).
class LinuxSystemClock final : public platform::SystemClock {
 public:
  explicit LinuxSystemClock(std::filesystem::path proc_stat = "/proc/stat");
  time::Instant boot_or_session_start() const override;

 private:
  std::filesystem::path proc_stat_;
};

}  // namespace lumenwick::linux_impl

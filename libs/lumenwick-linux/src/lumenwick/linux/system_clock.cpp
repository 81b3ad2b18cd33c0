#include "lumenwick/linux/system_clock.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "lumenwick/util/file.h"

namespace lumenwick::linux_impl {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Seconds after the epoch that an instant (nanoseconds in 64 bits) can hold.
std::optional<time::Instant> instant_of_seconds(std::string_view digits) {
  std::int64_t seconds = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  if (seconds <= 0 || seconds > kMaxSeconds) return std::nullopt;
  return time::from_unix_seconds(seconds);
}

}  // namespace

std::optional<time::Instant> boot_instant_from_proc_stat(std::string_view text) {
  constexpr std::string_view kKey = "btime";
  while (!text.empty()) {
    const auto newline = text.find('\n');
    const std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    if (!line.starts_with(kKey) || line.size() == kKey.size() || !is_blank(line[kKey.size()])) {
      continue;
    }
    return instant_of_seconds(trim_blanks(line.substr(kKey.size())));
  }
  return std::nullopt;
}

LinuxSystemClock::LinuxSystemClock(std::filesystem::path proc_stat)
    : proc_stat_(std::move(proc_stat)) {}

time::Instant LinuxSystemClock::boot_or_session_start() const {
  const auto text = util::read_file(proc_stat_);
  if (!text) return time::from_unix_seconds(0);
  return boot_instant_from_proc_stat(*text).value_or(time::from_unix_seconds(0));
}

}  // namespace lumenwick::linux_impl

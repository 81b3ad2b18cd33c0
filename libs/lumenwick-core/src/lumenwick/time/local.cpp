#include "lumenwick/time/local.h"

#include "lumenwick/time/digits.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

namespace lumenwick::time {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Reads `width` digits at a fixed position.
bool read_digits(std::string_view text, std::size_t pos, std::size_t width, int& out) {
  return detail::read_digits(text, pos, width, out);
}

// Seconds since the epoch to an Instant, held inside the representable range.
Instant instant_from_seconds(std::int64_t secs, nanoseconds sub = nanoseconds{0}) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min() / 1'000'000'000 + 1;
  if (secs > kMax) secs = kMax;
  if (secs < kMin) secs = kMin;
  return Instant{nanoseconds{secs * 1'000'000'000} + sub};
}

}  // namespace

std::string format_date(date::year_month_day d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()),
                     static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
}

std::optional<date::year_month_day> parse_date(std::string_view text) {
  int y = 0, m = 0, d = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !read_digits(text, 0, 4, y) ||
      !read_digits(text, 5, 2, m) || !read_digits(text, 8, 2, d)) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)},
                                 date::day{static_cast<unsigned>(d)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::string month_key(date::year_month_day d) {
  return fmt::format("{:04}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()));
}

std::optional<date::year_month> parse_month_key(std::string_view text) {
  int y = 0, m = 0;
  if (text.size() != 7 || text[4] != '-' || !read_digits(text, 0, 4, y) ||
      !read_digits(text, 5, 2, m)) {
    return std::nullopt;
  }
  const date::year_month ym{date::year{y}, date::month{static_cast<unsigned>(m)}};
  if (!ym.ok()) return std::nullopt;
  return ym;
}

int weekday_monday0(date::year_month_day d) {
  return static_cast<int>(date::weekday{date::sys_days{d}}.iso_encoding()) - 1;
}

std::expected<Zone, std::string> Zone::find(std::string_view iana_name) {
  const auto unknown = [&] {
    return std::unexpected(fmt::format("Unknown time zone: {}", iana_name));
  };
  if (iana_name.empty()) return unknown();
  try {
    const date::time_zone* zone = date::locate_zone(std::string(iana_name));
    if (zone == nullptr) return unknown();
    return Zone(zone);
  } catch (...) {
    return unknown();
  }
}

Zone Zone::utc() {
  // A missing tz database leaves the built-in UTC (a null zone pointer).
  static const date::time_zone* const zone = []() -> const date::time_zone* {
    for (const char* name : {"UTC", "Etc/UTC"}) {
      try {
        if (const auto* z = date::locate_zone(name)) return z;
      } catch (...) {
      }
    }
    return nullptr;
  }();
  return Zone(zone);
}

std::string_view Zone::name() const {
  if (zone_ == nullptr) return "UTC";
  return zone_->name();
}

std::chrono::seconds Zone::utc_offset(Instant t) const {
  if (zone_ == nullptr) return seconds{0};
  try {
    return zone_->get_info(std::chrono::floor<seconds>(t)).offset;
  } catch (...) {
    return seconds{0};
  }
}

LocalDateTime Zone::to_local(Instant t) const {
  const auto local = t + utc_offset(t);  // wall time, carried on the system clock's epoch
  const auto day = std::chrono::floor<date::days>(local);
  const auto since_midnight = local - day;
  LocalDateTime out;
  out.date = date::year_month_day{day};
  out.hour = std::chrono::floor<std::chrono::hours>(since_midnight);
  out.minute = std::chrono::floor<std::chrono::minutes>(since_midnight - out.hour);
  out.second = std::chrono::floor<seconds>(since_midnight - out.hour - out.minute);
  out.subsecond = since_midnight - out.hour - out.minute - out.second;
  return out;
}

date::year_month_day Zone::local_date(Instant t) const { return to_local(t).date; }

unsigned Zone::local_hour(Instant t) const {
  return static_cast<unsigned>(to_local(t).hour.count());
}

Instant Zone::from_local(date::year_month_day d, std::chrono::seconds since_midnight) const {
  const std::int64_t local_secs =
      date::sys_days{d}.time_since_epoch().count() * 86400 + since_midnight.count();
  if (zone_ == nullptr) return instant_from_seconds(local_secs);
  seconds offset{0};
  try {
    const date::local_seconds local{seconds{local_secs}};
    const date::local_info info = zone_->get_info(local);
    // unique: the one offset. ambiguous: `first` is the offset before the clocks went back, which
    // gives the earlier instant. nonexistent: `first` is the offset before the gap, so the wall
    // time lands as far after the gap's start as it is after the gap's local start.
    offset = info.first.offset;
  } catch (...) {
    offset = seconds{0};
  }
  return instant_from_seconds(local_secs - offset.count());
}

}  // namespace lumenwick::time

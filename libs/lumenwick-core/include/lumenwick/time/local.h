#pragma once

// Local dates, month keys and IANA time zones.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <date/date.h>

#include "lumenwick/time/instant.h"

namespace lumenwick::time {

// "2025-03-01"
std::string format_date(date::year_month_day d);
// Strict YYYY-MM-DD with a valid day of the month.
std::optional<date::year_month_day> parse_date(std::string_view text);
// "2025-03"
std::string month_key(date::year_month_day d);
// Strict YYYY-MM.
std::optional<date::year_month> parse_month_key(std::string_view text);

// 0 = Monday .. 6 = Sunday.
int weekday_monday0(date::year_month_day d);

// Wall-clock reading of an instant in one zone.
struct LocalDateTime {
  date::year_month_day date;
  std::chrono::hours hour{0};
  std::chrono::minutes minute{0};
  std::chrono::seconds second{0};
  std::chrono::nanoseconds subsecond{0};
};

// An IANA time zone of the system's tz database (the zone files under /usr/share/zoneinfo).
// Offsets follow the zone file's transitions and, past the last one it lists, the zone's
// daylight-saving rule, for any year. Cheap to copy; any thread may use it.
class Zone {
 public:
  // The zone of that name, or "Unknown time zone: {name}". Only the database's zone names count
  // (e.g. "Europe/Berlin", "UTC"); paths, the database's other files and its "posix" and "right"
  // trees do not. Never throws.
  static std::expected<Zone, std::string> find(std::string_view iana_name);
  // "UTC"; offset 0 also when the database is missing.
  static Zone utc();

  std::string_view name() const;

  LocalDateTime to_local(Instant t) const;
  date::year_month_day local_date(Instant t) const;
  unsigned local_hour(Instant t) const;
  std::chrono::seconds utc_offset(Instant t) const;
  // The first instant after `t` whose offset may differ from the offset at `t`: the zone's next
  // transition, Instant::max() for a zone that has none after `t`.
  Instant next_offset_change(Instant t) const;

  // Local wall time (date plus seconds since local midnight) to UTC. An ambiguous wall time (the
  // clocks were set back) gives the earlier instant; a wall time inside a gap (the clocks were set
  // forward) is shifted forward by the length of the gap. Never throws.
  Instant from_local(date::year_month_day d, std::chrono::seconds since_midnight) const;

  friend bool operator==(const Zone& a, const Zone& b) { return a.entry_ == b.entry_; }

  // One loaded zone, kept for the life of the process (defined in local.cpp).
  struct Entry;

 private:
  explicit Zone(const Entry* entry) : entry_(entry) {}
  const Entry* entry_;
};

// The first instant after `t` at which the local time of day in `zone` reaches one of `marks`
// (seconds after local midnight, below 86,400) or the zone's offset changes, whichever comes
// first. Anything decided by the local date and the local time of day to the second (a daily
// window, today's date, this month) reads the same at every instant from `t` up to that one
// when midnight (0) and its own times of day are among the marks.
Instant next_local_mark(const Zone& zone, Instant t, std::span<const std::uint32_t> marks);

}  // namespace lumenwick::time

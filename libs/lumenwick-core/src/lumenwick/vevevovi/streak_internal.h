#pragma once

// Pieces shared by the two halves of the streak pipeline. Not part of the module's interface.
//
// The rules run on the compact table of StreakRows. The windows are cut once into index ranges
// over it (no copies of rows or payloads); the verdicts, the pardons and the per-night facts of
// the timeline all read that one cut, and the public segment_events_into_windows builds its owned
// copies from it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/time/local.h"
#include "lumenwick/vevevovi/streak.h"
#include "lumenwick/vevevovi/streak_rows.h"

namespace lumenwick::vevevovi::streak::detail {

inline constexpr std::string_view kWindowStarted = "window_started";
inline constexpr std::string_view kWindowCompleted = "window_completed";
inline constexpr std::string_view kMonitoringGap = "monitoring_gap";
inline constexpr std::string_view kPauseUsed = "pause_used";
inline constexpr std::string_view kViolation = "violation";
inline constexpr std::string_view kClockJump = "clock_jump";

// One window as the positions [begin, end) of Segmentation::order.
struct WindowSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  LocalDate night{};
  bool completed = false;
};

struct Segmentation {
  // Row indices, device group after device group, each group in time order.
  std::vector<std::uint32_t> order;
  std::vector<WindowSpan> windows;
};

// The zones of a table's rows, each looked up in the tz database once.
class ZoneCache {
 public:
  explicit ZoneCache(const StreakRows& rows) : rows_(rows), zones_(rows.zone_count()) {}
  // The local date of `at` in the zone of `row`; none when the database has no such zone.
  std::optional<LocalDate> local_date(time::Instant at, const StreakRow& row);

 private:
  const StreakRows& rows_;
  std::vector<std::optional<std::optional<time::Zone>>> zones_;  // outer: looked up yet
};

// The calendar date of `at` in `zone`, computed on whole seconds so that no instant of the
// representable range overflows when the offset is added.
LocalDate local_date_in(const time::Zone& zone, time::Instant at);
// The UTC calendar date of `at`.
LocalDate utc_date(time::Instant at);

// A date in the form of "%Y-%m-%d": year of 1 to 4 digits, month and day of 1 or 2 digits, joined
// by hyphens, nothing else, and a real calendar day.
std::optional<LocalDate> parse_night(std::string_view text);

// The kind of a gap row's `kind` text.
GapKind gap_kind_of(std::string_view kind);

// Members of a payload, each only when it has the JSON type the rules need; a payload that is not
// an object has no members.
const nlohmann::json* member(const nlohmann::json& payload, const char* key);
std::optional<bool> bool_member(const nlohmann::json& payload, const char* key);
std::optional<std::string_view> text_member(const nlohmann::json& payload, const char* key);
std::optional<LocalDate> night_member(const nlohmann::json& payload);
// An RFC 3339 time with any offset as a UTC instant; a time beyond the representable range is held
// at its nearer end.
std::optional<time::Instant> parse_time(std::string_view text);
std::optional<time::Instant> instant_member(const nlohmann::json& payload, const char* key);

// A UUID in one letter case, so that identifiers compare as values.
std::string uuid_key(std::string_view id);

Segmentation segment(const StreakRows& rows);

// The verdict of one window of `seg`.
DayVerdict judge_window(const StreakRows& rows, const Segmentation& seg, const WindowSpan& window);

}  // namespace lumenwick::vevevovi::streak::detail

#pragma once

// vevevovi is this system's name for its streak pipeline, from logged rows to the streak.
//
// The first half of the streak pipeline: the rows it reads, the cutting of rows into downtime
// windows, the local-date rule and the dark-night breaks.
//
// Everything here is a pure function of its arguments: no file, database, clock or thread is
// touched, nothing throws, and any input (unknown zones, payloads of any JSON shape) is accepted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <date/date.h>
#include <nlohmann/json.hpp>

#include "lumenwick/time/instant.h"

namespace lumenwick::vevevovi {

// A calendar date in some local zone ("2025-03-01").
using LocalDate = date::year_month_day;

// The date `n` days after `d` (before it for a negative `n`).
inline LocalDate add_days(LocalDate d, int n) {
  return LocalDate{date::sys_days{d} + date::days{n}};
}

// One logged event as the pipeline reads it.
struct EventRow {
  std::string type;        // the event type, compared byte for byte
  std::string local_tz;    // IANA zone name recorded with the row
  nlohmann::json payload;  // any JSON value; null when the log held an unreadable payload
  std::string device_key;  // UUID of the computer that wrote the row (nil UUID on the desktop)
  std::string event_id;    // UUID of the event, matched against a pardon set
  std::int64_t seq = 0;    // sequence number in the log; carried, read by no rule
  time::Instant occurred_at{};

  friend bool operator==(const EventRow&, const EventRow&) = default;
};

// The verdict of a window or a night. The order is the severity: a later value is worse.
enum class DayVerdict { Clean, Unverified, Fall };

// The worse of two verdicts (Fall above Unverified above Clean).
constexpr DayVerdict worse(DayVerdict a, DayVerdict b) { return a < b ? b : a; }

// (night, verdict), as the night verdicts and the series list them.
using NightVerdict = std::pair<LocalDate, DayVerdict>;

}  // namespace lumenwick::vevevovi

namespace lumenwick::vevevovi::streak {

// One downtime window cut from one device's rows.
struct Window {
  // Copies of the window's rows in time order. The first is the "window_started" row that opened
  // it; when `completed`, the last is the "window_completed" row that closed it.
  std::vector<EventRow> events;
  LocalDate night{};       // the night the window belongs to
  bool completed = false;  // true only when a "window_completed" row closed it

  friend bool operator==(const Window&, const Window&) = default;
};

// The calendar date of `at` in the IANA zone `zone` (the zone's standard plus daylight-saving
// offset at that instant added to `at`); none when the zone database has no such zone.
std::optional<LocalDate> get_local_date(time::Instant at, std::string_view zone);

// Cuts rows into windows, per device key (keys are UUIDs: letter case is not significant). Inside
// one device the rows are taken in the order of `occurred_at`, rows of equal instants in input
// order. A "window_started" row opens a window (closing an open one, which stays incomplete); its
// night is the payload's text `night` in the form 2025-03-01, else the row's local date in its
// zone, and with neither the row is dropped and no window opens. A "window_completed" row closes
// the open window; every other row joins the open window. Rows outside a window are dropped.
// Windows are listed device after device (devices in the order of their first row).
std::vector<Window> segment_events_into_windows(const std::vector<EventRow>& rows);

// Inserts the dark-night breaks into nights in ascending date order: between two nights that lie
// 5 or more days apart, and after the last night when `today` lies 5 or more days after it, a Fall
// dated 4 days after the earlier night. An empty list stays empty.
std::vector<NightVerdict> inject_dark_night_breaks(const std::vector<NightVerdict>& nights,
                                                   LocalDate today);

}  // namespace lumenwick::vevevovi::streak

#pragma once

// The second half of the streak pipeline: night verdicts with the pause and pardon adjustments,
// today, the series with its dark-night breaks, and the streak timeline counted over it.
//
// Pure functions of their arguments: no file, database, clock or thread is touched, the current
// time comes in as an argument, nothing throws and no input is refused.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lumenwick/time/instant.h"
#include "lumenwick/vevevovi/streak.h"
#include "lumenwick/vevevovi/streak_rows.h"

namespace lumenwick::vevevovi::timeline {

// Event identifiers (UUIDs) whose nights are pardoned. Letter case is not significant.
using PardonSet = std::unordered_set<std::string>;

struct PipelineVerdicts {
  // One entry per night with at least one window, ascending: the worst verdict of its windows,
  // before the pause and pardon adjustments.
  std::vector<NightVerdict> night_verdicts;
  // night_verdicts after the adjustments (a paused Clean night is Unverified, a pardoned Fall
  // night is Clean), with the dark-night breaks inserted; the streak is counted over it.
  std::vector<NightVerdict> series;
  // The pardoned nights whose entry in night_verdicts is Fall.
  std::set<LocalDate> pardoned_falls;
  // The date of `now` in the zone of the latest row (UTC without rows or with an unknown zone).
  LocalDate today{};

  friend bool operator==(const PipelineVerdicts&, const PipelineVerdicts&) = default;
};

// The nights of every "pause_used" row: its payload's `night` (2025-03-01), else the row's local
// date in its zone; a row with neither adds nothing.
std::set<LocalDate> pause_nights(const std::vector<EventRow>& rows);

PipelineVerdicts streak_pipeline_verdicts(const std::vector<EventRow>& rows,
                                          const PardonSet& pardons, time::Instant now);

// The status of one listed night.
enum class NightSeriesStatus { Clean, Fall, Pardoned, Unverified, Paused };

// "clean", "fall", "pardoned", "unverified", "paused": the words the reports show.
std::string_view to_string(NightSeriesStatus status);

struct NightSeriesEntry {
  LocalDate date{};
  NightSeriesStatus status = NightSeriesStatus::Unverified;
  std::int32_t streak_at_night = 0;  // the running streak after this night
  bool monitored = false;            // the night has at least one window
  bool dark_break = false;           // a Fall of the series on a night without any window
  // Per window of the night: its first "violation" row's identifier, else that of its completion
  // when the completion says `clean` false.
  std::vector<std::string> fall_event_ids;

  friend bool operator==(const NightSeriesEntry&, const NightSeriesEntry&) = default;
};

struct StreakTimeline {
  // Ascending, from first_night to the later of first_night and yesterday; tonight, and a
  // yesterday whose windows are all still open, are left out.
  std::vector<NightSeriesEntry> nights;
  std::int32_t current_days = 0;
  std::int32_t longest_days = 0;
  std::optional<LocalDate> last_counted_night;  // the last Clean entry of the series
  // Unverified series entries dated after the last series date minus 30 days.
  std::int32_t recent_unverified = 0;
  LocalDate today{};
  // The earlier of the first row's local date and the first night with a window.
  std::optional<LocalDate> first_night;

  friend bool operator==(const StreakTimeline&, const StreakTimeline&) = default;
};

StreakTimeline compute_streak_timeline(const std::vector<EventRow>& rows, const PardonSet& pardons,
                                       time::Instant now);
// The same over the compact table (the rows in the same order give the same timeline).
StreakTimeline compute_streak_timeline(const StreakRows& rows, const PardonSet& pardons,
                                       time::Instant now);

}  // namespace lumenwick::vevevovi::timeline

#pragma once

// The per-night rules of the streak timeline, written once: the whole-log computation and the
// cache that continues a kept head both call them, so that the two cannot tell a night apart.
// Not part of the module's interface.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lumenwick/time/instant.h"
#include "lumenwick/vevevovi/streak.h"
#include "lumenwick/vevevovi/streak_rows.h"
#include "lumenwick/vevevovi/timeline.h"
#include "streak_internal.h"

namespace lumenwick::vevevovi::timeline::night_rules {

// What the windows of one night say.
struct NightJudgement {
  DayVerdict verdict = DayVerdict::Clean;  // the worst verdict of its windows
  bool completed = false;                  // any of its windows completed
  // Per window with a fall: its first "violation" row's identifier, else that of its completion
  // when the completion says `clean` false.
  std::vector<std::string> fall_event_ids;
};
using NightJudgements = std::map<LocalDate, NightJudgement>;

// The fall judgement of every night with a window in `seg`.
NightJudgements judge_nights(const StreakRows& rows, const streak::detail::Segmentation& seg);

// The nights with a window that holds a row whose identifier is in `pardons`.
std::set<LocalDate> pardoned_nights(const StreakRows& rows, const streak::detail::Segmentation& seg,
                                    const PardonSet& pardons);

// The night a "pause_used" row names: its payload's `night`, else the row's local date.
std::optional<LocalDate> pause_night(const StreakRows& rows, const StreakRow& row,
                                     streak::detail::ZoneCache& zones);

// A night's verdict in the series: a paused Clean night cannot be vouched for (Unverified), a
// pardoned Fall night counts as Clean.
DayVerdict series_verdict(DayVerdict verdict, bool paused, bool pardoned);

// The date of `now` in the zone of the latest row (the last of equal instants); UTC without rows
// or with an unknown zone.
LocalDate today_of(const StreakRows& rows, streak::detail::ZoneCache& zones, time::Instant now);

// The running counts of a series.
struct SeriesCounts {
  std::int32_t running = 0;  // the running streak
  std::int32_t longest = 0;
  std::optional<LocalDate> last_counted;  // the last Clean entry
};

// Continues `counts` over `series`; answers the running streak after each entry.
std::vector<std::int32_t> count_series(const std::vector<NightVerdict>& series,
                                       SeriesCounts& counts);

// What the listing of nights reads.
struct Listing {
  const std::vector<NightVerdict>& series;
  const std::vector<std::int32_t>& streak_after;  // per series entry
  const NightJudgements& nights;
  const std::set<LocalDate>& pardoned_falls;  // pardoned nights whose own verdict is Fall
  const std::set<LocalDate>& pauses;
  LocalDate yesterday{};
};

// Appends the listed nights from `first` to `last` to `out`: a night of the series with its
// status and running streak (a yesterday or later whose windows are all still open is left
// out), a night outside it up to yesterday as unmonitored. `carried` is the running streak
// before `first`.
void list_nights(const Listing& in, LocalDate first, LocalDate last, std::int32_t carried,
                 std::vector<NightSeriesEntry>& out);

}  // namespace lumenwick::vevevovi::timeline::night_rules

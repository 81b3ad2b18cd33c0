#include "lumenwick/vevevovi/timeline.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "lumenwick/time/local.h"
#include "night_rules.h"
#include "streak_internal.h"

namespace lumenwick::vevevovi::timeline {
namespace {

namespace detail = streak::detail;

// The verdicts together with the one cut of the rows into windows, the night judgements and the
// pause set, so that the timeline reads them without working them out again.
struct Pipeline {
  PipelineVerdicts verdicts;
  detail::Segmentation seg;
  night_rules::NightJudgements nights;
  std::set<LocalDate> pauses;
};

std::set<LocalDate> collect_pause_nights(const StreakRows& rows, detail::ZoneCache& zones) {
  std::set<LocalDate> out;
  for (const StreakRow& row : rows.rows()) {
    if (row.kind != RowKind::PauseUsed) continue;
    if (const auto night = night_rules::pause_night(rows, row, zones)) out.insert(*night);
  }
  return out;
}

Pipeline run_pipeline(const StreakRows& rows, const PardonSet& pardons, time::Instant now) {
  Pipeline p;
  detail::ZoneCache zones(rows);

  p.seg = detail::segment(rows);
  p.nights = night_rules::judge_nights(rows, p.seg);
  p.verdicts.night_verdicts.reserve(p.nights.size());
  for (const auto& [night, judgement] : p.nights) {
    p.verdicts.night_verdicts.emplace_back(night, judgement.verdict);
  }

  p.pauses = collect_pause_nights(rows, zones);
  const std::set<LocalDate> pardoned = night_rules::pardoned_nights(rows, p.seg, pardons);
  std::vector<NightVerdict> adjusted = p.verdicts.night_verdicts;
  for (auto& [night, verdict] : adjusted) {
    if (verdict == DayVerdict::Fall && pardoned.contains(night)) {
      p.verdicts.pardoned_falls.insert(night);
    }
    verdict =
        night_rules::series_verdict(verdict, p.pauses.contains(night), pardoned.contains(night));
  }
  p.verdicts.today = night_rules::today_of(rows, zones, now);
  p.verdicts.series = streak::inject_dark_night_breaks(adjusted, p.verdicts.today);
  return p;
}

}  // namespace

std::set<LocalDate> pause_nights(const std::vector<EventRow>& rows) {
  const StreakRows table = streak_rows_of(rows);
  detail::ZoneCache zones(table);
  return collect_pause_nights(table, zones);
}

PipelineVerdicts streak_pipeline_verdicts(const std::vector<EventRow>& rows,
                                          const PardonSet& pardons, time::Instant now) {
  return run_pipeline(streak_rows_of(rows), pardons, now).verdicts;
}

std::string_view to_string(NightSeriesStatus status) {
  switch (status) {
    case NightSeriesStatus::Clean: return "clean";
    case NightSeriesStatus::Fall: return "fall";
    case NightSeriesStatus::Pardoned: return "pardoned";
    case NightSeriesStatus::Unverified: return "unverified";
    case NightSeriesStatus::Paused: return "paused";
  }
  return "unverified";
}

StreakTimeline compute_streak_timeline(const std::vector<EventRow>& rows, const PardonSet& pardons,
                                       time::Instant now) {
  return compute_streak_timeline(streak_rows_of(rows), pardons, now);
}

StreakTimeline compute_streak_timeline(const StreakRows& rows, const PardonSet& pardons,
                                       time::Instant now) {
  Pipeline p = run_pipeline(rows, pardons, now);
  const PipelineVerdicts& v = p.verdicts;
  StreakTimeline out;
  out.today = v.today;

  // Counts over the whole series, and the running streak after each entry.
  night_rules::SeriesCounts counts;
  const std::vector<std::int32_t> streak_after = night_rules::count_series(v.series, counts);
  out.current_days = counts.running;
  out.longest_days = counts.longest;
  out.last_counted_night = counts.last_counted;
  if (!v.series.empty()) {
    const LocalDate cutoff = add_days(v.series.back().first, -30);
    for (const auto& [night, verdict] : v.series) {
      if (verdict == DayVerdict::Unverified && night > cutoff) ++out.recent_unverified;
    }
  }

  // First night: the earlier of the first row's local date and the first night with a window.
  std::optional<LocalDate> first_row_date;
  if (const auto earliest = rows.earliest()) {
    const StreakRow& row = rows[*earliest];
    first_row_date = streak::get_local_date(row.occurred_at, rows.zone_name(row));
  }
  if (first_row_date && !v.night_verdicts.empty()) {
    out.first_night = std::min(*first_row_date, v.night_verdicts.front().first);
  } else if (first_row_date) {
    out.first_night = first_row_date;
  } else if (!v.night_verdicts.empty()) {
    out.first_night = v.night_verdicts.front().first;
  }
  if (!out.first_night) return out;

  // The listed nights.
  const LocalDate yesterday = add_days(out.today, -1);
  const LocalDate last = std::max(*out.first_night, yesterday);
  out.nights.reserve(
      static_cast<std::size_t>((date::sys_days{last} - date::sys_days{*out.first_night}).count()) +
      1);
  night_rules::list_nights({.series = v.series,
                            .streak_after = streak_after,
                            .nights = p.nights,
                            .pardoned_falls = v.pardoned_falls,
                            .pauses = p.pauses,
                            .yesterday = yesterday},
                           *out.first_night, last, 0, out.nights);
  return out;
}

}  // namespace lumenwick::vevevovi::timeline

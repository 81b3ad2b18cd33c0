#include "lumenwick/vevevovi/timeline.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <utility>

#include "lumenwick/time/local.h"
#include "streak_internal.h"

namespace lumenwick::vevevovi::timeline {
namespace {

namespace detail = streak::detail;

// The verdicts together with the one cut of the rows into windows and the pause set, so that the
// timeline reads them without cutting the rows again.
struct Pipeline {
  PipelineVerdicts verdicts;
  detail::Segmentation seg;
  std::set<LocalDate> pauses;
};

std::set<LocalDate> collect_pause_nights(const StreakRows& rows, detail::ZoneCache& zones) {
  std::set<LocalDate> out;
  for (const StreakRow& row : rows.rows()) {
    if (row.kind != RowKind::PauseUsed) continue;
    auto night = rows.facts(row).night;
    if (!night) night = zones.local_date(row.occurred_at, row);
    if (night) out.insert(*night);
  }
  return out;
}

// Nights with a window holding a row whose identifier is in the pardon set.
std::set<LocalDate> pardoned_nights(const StreakRows& rows, const detail::Segmentation& seg,
                                    const PardonSet& pardons) {
  std::set<LocalDate> out;
  if (pardons.empty()) return out;
  std::unordered_set<std::string> keys;
  for (const auto& id : pardons) keys.insert(detail::uuid_key(id));
  for (const auto& window : seg.windows) {
    if (out.contains(window.night)) continue;
    for (std::size_t pos = window.begin; pos < window.end; ++pos) {
      if (keys.contains(detail::uuid_key(rows.event_id(rows[seg.order[pos]])))) {
        out.insert(window.night);
        break;
      }
    }
  }
  return out;
}

Pipeline run_pipeline(const StreakRows& rows, const PardonSet& pardons, time::Instant now) {
  Pipeline p;
  detail::ZoneCache zones(rows);

  // Windows and their verdicts, merged per night, worst first.
  p.seg = detail::segment(rows);
  std::map<LocalDate, DayVerdict> by_night;
  for (const auto& window : p.seg.windows) {
    const DayVerdict v = detail::judge_window(rows, p.seg, window);
    const auto [it, added] = by_night.try_emplace(window.night, v);
    if (!added) it->second = worse(it->second, v);
  }
  p.verdicts.night_verdicts.assign(by_night.begin(), by_night.end());

  // A paused Clean night cannot be vouched for; then a pardoned Fall night counts as Clean.
  p.pauses = collect_pause_nights(rows, zones);
  const std::set<LocalDate> pardoned = pardoned_nights(rows, p.seg, pardons);
  std::vector<NightVerdict> adjusted = p.verdicts.night_verdicts;
  for (auto& [night, verdict] : adjusted) {
    if (verdict == DayVerdict::Clean && p.pauses.contains(night)) verdict = DayVerdict::Unverified;
    if (verdict == DayVerdict::Fall && pardoned.contains(night)) verdict = DayVerdict::Clean;
  }

  // Today: the date of now in the zone of the latest row (the last of equal instants).
  std::optional<LocalDate> today;
  if (const auto latest = rows.latest()) today = zones.local_date(now, rows[*latest]);
  p.verdicts.today = today ? *today : detail::utc_date(now);

  p.verdicts.series = streak::inject_dark_night_breaks(adjusted, p.verdicts.today);

  for (const auto& [night, verdict] : p.verdicts.night_verdicts) {
    if (verdict == DayVerdict::Fall && pardoned.contains(night))
      p.verdicts.pardoned_falls.insert(night);
  }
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
  std::vector<std::int32_t> streak_after;
  streak_after.reserve(v.series.size());
  {
    std::int32_t running = 0;
    const std::optional<LocalDate> cutoff =
        v.series.empty() ? std::nullopt : std::optional(add_days(v.series.back().first, -30));
    for (const auto& [night, verdict] : v.series) {
      switch (verdict) {
        case DayVerdict::Clean:
          ++running;
          out.longest_days = std::max(out.longest_days, running);
          out.last_counted_night = night;
          break;
        case DayVerdict::Unverified:
          if (night > *cutoff) ++out.recent_unverified;
          break;
        case DayVerdict::Fall: running = 0; break;
      }
      streak_after.push_back(running);
    }
    out.current_days = running;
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

  // Per night: whether any of its windows completed, and the identifiers of its falls.
  std::map<LocalDate, bool> completed;  // every night with a window has an entry
  std::map<LocalDate, std::vector<std::string>> fall_ids;
  for (const auto& window : p.seg.windows) {
    bool& any = completed[window.night];
    any = any || window.completed;
    const StreakRow* violation = nullptr;
    const StreakRow* unclean_completion = nullptr;
    for (std::size_t pos = window.begin; pos < window.end && violation == nullptr; ++pos) {
      const StreakRow& row = rows[p.seg.order[pos]];
      if (row.kind == RowKind::Violation) {
        violation = &row;
      } else if (unclean_completion == nullptr && row.kind == RowKind::WindowCompleted &&
                 rows.facts(row).clean == false) {
        unclean_completion = &row;
      }
    }
    if (const StreakRow* fall = violation != nullptr ? violation : unclean_completion) {
      fall_ids[window.night].emplace_back(rows.event_id(*fall));
    }
  }

  // The listed nights.
  const LocalDate yesterday = add_days(out.today, -1);
  const LocalDate last = std::max(*out.first_night, yesterday);
  out.nights.reserve(
      static_cast<std::size_t>((date::sys_days{last} - date::sys_days{*out.first_night}).count()) +
      1);
  std::int32_t carried = 0;
  std::size_t next = 0;  // the first series entry not before the current date
  for (date::sys_days day{*out.first_night}; day <= date::sys_days{last}; day += date::days{1}) {
    const LocalDate d{day};
    while (next < v.series.size() && v.series[next].first < d) ++next;
    const auto window_it = completed.find(d);
    const bool has_window = window_it != completed.end();
    NightSeriesEntry entry;
    entry.date = d;
    entry.monitored = has_window;
    if (next < v.series.size() && v.series[next].first == d) {
      const DayVerdict verdict = v.series[next].second;
      carried = streak_after[next];
      if (d >= yesterday && has_window && !window_it->second) continue;  // still under way
      entry.streak_at_night = carried;
      entry.dark_break = !has_window && verdict == DayVerdict::Fall;
      if (auto ids = fall_ids.find(d); ids != fall_ids.end()) entry.fall_event_ids = ids->second;
      if (!has_window) {
        entry.status = NightSeriesStatus::Unverified;
      } else if (verdict == DayVerdict::Clean) {
        entry.status =
            v.pardoned_falls.contains(d) ? NightSeriesStatus::Pardoned : NightSeriesStatus::Clean;
      } else if (verdict == DayVerdict::Fall) {
        entry.status = NightSeriesStatus::Fall;
      } else {
        entry.status =
            p.pauses.contains(d) ? NightSeriesStatus::Paused : NightSeriesStatus::Unverified;
      }
    } else {
      if (d > yesterday) continue;
      entry.streak_at_night = carried;
      entry.monitored = false;
      entry.status =
          p.pauses.contains(d) ? NightSeriesStatus::Paused : NightSeriesStatus::Unverified;
    }
    out.nights.push_back(std::move(entry));
  }
  return out;
}

}  // namespace lumenwick::vevevovi::timeline

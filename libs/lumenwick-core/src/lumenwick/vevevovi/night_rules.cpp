#include "night_rules.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

namespace lumenwick::vevevovi::timeline::night_rules {

namespace detail = streak::detail;

NightJudgements judge_nights(const StreakRows& rows, const detail::Segmentation& seg) {
  NightJudgements out;
  for (const auto& window : seg.windows) {
    const DayVerdict v = detail::judge_window(rows, seg, window);
    const auto [it, added] = out.try_emplace(window.night);
    NightJudgement& night = it->second;
    night.verdict = added ? v : worse(night.verdict, v);
    night.completed = night.completed || window.completed;
    const StreakRow* violation = nullptr;
    const StreakRow* unclean_completion = nullptr;
    for (std::size_t pos = window.begin; pos < window.end && violation == nullptr; ++pos) {
      const StreakRow& row = rows[seg.order[pos]];
      if (row.kind == RowKind::Violation) {
        violation = &row;
      } else if (unclean_completion == nullptr && row.kind == RowKind::WindowCompleted &&
                 rows.facts(row).clean == false) {
        unclean_completion = &row;
      }
    }
    if (const StreakRow* fall = violation != nullptr ? violation : unclean_completion) {
      night.fall_event_ids.emplace_back(rows.event_id(*fall));
    }
  }
  return out;
}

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

std::optional<LocalDate> pause_night(const StreakRows& rows, const StreakRow& row,
                                     detail::ZoneCache& zones) {
  auto night = rows.facts(row).night;
  if (!night) night = zones.local_date(row.occurred_at, row);
  return night;
}

DayVerdict series_verdict(DayVerdict verdict, bool paused, bool pardoned) {
  if (verdict == DayVerdict::Clean && paused) return DayVerdict::Unverified;
  if (verdict == DayVerdict::Fall && pardoned) return DayVerdict::Clean;
  return verdict;
}

LocalDate today_of(const StreakRows& rows, detail::ZoneCache& zones, time::Instant now) {
  std::optional<LocalDate> today;
  if (const auto latest = rows.latest()) today = zones.local_date(now, rows[*latest]);
  return today ? *today : detail::utc_date(now);
}

std::vector<std::int32_t> count_series(const std::vector<NightVerdict>& series,
                                       SeriesCounts& counts) {
  std::vector<std::int32_t> streak_after;
  streak_after.reserve(series.size());
  for (const auto& [night, verdict] : series) {
    switch (verdict) {
      case DayVerdict::Clean:
        ++counts.running;
        counts.longest = std::max(counts.longest, counts.running);
        counts.last_counted = night;
        break;
      case DayVerdict::Unverified: break;
      case DayVerdict::Fall: counts.running = 0; break;
    }
    streak_after.push_back(counts.running);
  }
  return streak_after;
}

void list_nights(const Listing& in, LocalDate first, LocalDate last, std::int32_t carried,
                 std::vector<NightSeriesEntry>& out) {
  const auto unverified_or_paused = [&](LocalDate d) {
    return in.pauses.contains(d) ? NightSeriesStatus::Paused : NightSeriesStatus::Unverified;
  };
  std::size_t next = 0;  // the first series entry not before the current date
  for (date::sys_days day{first}; day <= date::sys_days{last}; day += date::days{1}) {
    const LocalDate d{day};
    while (next < in.series.size() && in.series[next].first < d) ++next;
    const auto night_it = in.nights.find(d);
    const bool has_window = night_it != in.nights.end();
    NightSeriesEntry entry;
    entry.date = d;
    entry.monitored = has_window;
    if (next < in.series.size() && in.series[next].first == d) {
      const DayVerdict verdict = in.series[next].second;
      carried = in.streak_after[next];
      if (d >= in.yesterday && has_window && !night_it->second.completed) continue;  // under way
      entry.streak_at_night = carried;
      entry.dark_break = !has_window && verdict == DayVerdict::Fall;
      if (has_window) entry.fall_event_ids = night_it->second.fall_event_ids;
      if (!has_window) {
        entry.status = NightSeriesStatus::Unverified;
      } else if (verdict == DayVerdict::Clean) {
        entry.status =
            in.pardoned_falls.contains(d) ? NightSeriesStatus::Pardoned : NightSeriesStatus::Clean;
      } else if (verdict == DayVerdict::Fall) {
        entry.status = NightSeriesStatus::Fall;
      } else {
        entry.status = unverified_or_paused(d);
      }
    } else {
      if (d > in.yesterday) continue;
      entry.streak_at_night = carried;
      entry.monitored = false;
      entry.status = unverified_or_paused(d);
    }
    out.push_back(std::move(entry));
  }
}

}  // namespace lumenwick::vevevovi::timeline::night_rules

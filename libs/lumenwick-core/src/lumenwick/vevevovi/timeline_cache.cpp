#include "lumenwick/vevevovi/timeline_cache.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "lumenwick/vevevovi/log_rows.h"
#include "streak_internal.h"

namespace lumenwick::vevevovi::timeline {
namespace {

namespace detail = streak::detail;

constexpr std::string_view kSelectRowsAfter =
    "SELECT seq, event_id, occurred_at, local_tz, type, payload FROM events WHERE seq > ?1 "
    "ORDER BY seq ASC";

// The recent count looks back 30 days from the last series entry, which is never before the
// boundary; one day more is kept.
constexpr date::days kRecentDays{31};

std::int32_t days_between(LocalDate from, LocalDate to) {
  return static_cast<std::int32_t>((date::sys_days{to} - date::sys_days{from}).count());
}

// The night a "pause_used" row names: its payload's, else the row's local date.
std::optional<LocalDate> pause_night(const StreakRows& rows, const StreakRow& row,
                                     detail::ZoneCache& zones) {
  auto night = rows.facts(row).night;
  if (!night) night = zones.local_date(row.occurred_at, row);
  return night;
}

// The verdict a listed night stands for in the series; none for a night outside it.
std::optional<DayVerdict> series_verdict(const NightSeriesEntry& entry) {
  if (entry.dark_break) return DayVerdict::Fall;
  if (!entry.monitored) return std::nullopt;
  switch (entry.status) {
    case NightSeriesStatus::Clean:
    case NightSeriesStatus::Pardoned: return DayVerdict::Clean;
    case NightSeriesStatus::Fall: return DayVerdict::Fall;
    case NightSeriesStatus::Unverified:
    case NightSeriesStatus::Paused: return DayVerdict::Unverified;
  }
  return DayVerdict::Unverified;
}

}  // namespace

std::size_t TimelineView::first_on_or_after(LocalDate date) const {
  std::size_t lo = 0;
  std::size_t hi = size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if ((*this)[mid].date < date) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

StreakTimeline TimelineView::materialize() const {
  StreakTimeline out;
  out.nights.reserve(size());
  if (head) out.nights.insert(out.nights.end(), head->begin(), head->end());
  out.nights.insert(out.nights.end(), tail.begin(), tail.end());
  out.current_days = current_days;
  out.longest_days = longest_days;
  out.last_counted_night = last_counted_night;
  out.recent_unverified = recent_unverified;
  out.today = today;
  out.first_night = first_night;
  return out;
}

void TimelineCache::clear() {
  head_.reset();
  tail_rows_ = StreakRows{};
  last_seq_ = 0;
  row_count_ = 0;
}

event_log::EventLogResult<TimelineView> TimelineCache::compute(
    event_log::EventLog& log, time::Instant now, std::optional<std::uint64_t> event_count) {
  last_incremental_ = false;
  if (!head_) return whole(log, now, event_count);

  if (!event_count) {
    auto counted = log.count_events();
    if (!counted) {
      clear();
      return std::unexpected(std::move(counted.error()));
    }
    event_count = *counted;
  }
  if (*event_count < row_count_) return whole(log, now, event_count);

  // The rows appended since the last computation.
  const std::size_t kept = tail_rows_.size();
  if (*event_count > row_count_) {
    auto stmt = log.connection().prepare(kSelectRowsAfter);
    if (!stmt) {
      clear();
      return std::unexpected(event_log::EventLogError(std::move(stmt.error())));
    }
    if (auto bound = stmt->bind_int64(1, last_seq_); !bound) {
      clear();
      return std::unexpected(event_log::EventLogError(std::move(bound.error())));
    }
    std::size_t unreadable = 0;
    if (auto read = append_log_rows(*stmt, now, tail_rows_, unreadable); !read) {
      clear();
      return std::unexpected(std::move(read.error()));
    }
    const std::size_t added = tail_rows_.size() - kept;
    bool fits = unreadable == 0 && row_count_ + added == *event_count;
    for (std::size_t i = kept; fits && i < tail_rows_.size(); ++i) {
      fits = tail_rows_[i].occurred_at >= head_->tail_from;
    }
    if (!fits) return whole(log, now, event_count);
    if (added > 0) last_seq_ = tail_rows_[tail_rows_.size() - 1].seq;
    row_count_ += added;
  }

  auto view = continue_head(now);
  if (!view) return whole(log, now, event_count);
  last_incremental_ = true;
  // Move the boundary on when the rows allow it (once a day, as nights close); the view gives up
  // its share of the head first, so that the head grows in place.
  view->head.reset();
  const std::size_t moved = cut(tail_rows_, view->tail, view->today, view->first_night);
  view->tail.erase(view->tail.begin(), view->tail.begin() + static_cast<std::ptrdiff_t>(moved));
  view->head = head_->nights;
  return std::move(*view);
}

event_log::EventLogResult<TimelineView> TimelineCache::whole(
    event_log::EventLog& log, time::Instant now, std::optional<std::uint64_t> event_count) {
  clear();
  if (!event_count) event_count = log.count_events().value_or(0);
  auto stmt = log.connection().prepare(kSelectLogRows);
  if (!stmt) return std::unexpected(event_log::EventLogError(std::move(stmt.error())));
  StreakRows rows;
  rows.reserve(*event_count);
  std::size_t unreadable = 0;
  if (auto read = append_log_rows(*stmt, now, rows, unreadable); !read) {
    return std::unexpected(std::move(read.error()));
  }
  StreakTimeline timeline = compute_streak_timeline(rows, pardons_, now);
  TimelineView view;
  view.current_days = timeline.current_days;
  view.longest_days = timeline.longest_days;
  view.last_counted_night = timeline.last_counted_night;
  view.recent_unverified = timeline.recent_unverified;
  view.today = timeline.today;
  view.first_night = timeline.first_night;
  view.tail = std::move(timeline.nights);
  // A row whose time does not read stands at `now`, which moves: no part of such a log is final.
  if (unreadable != 0 || rows.empty()) return view;
  last_seq_ = rows[rows.size() - 1].seq;
  row_count_ = rows.size();
  const std::size_t moved = cut(rows, view.tail, view.today, view.first_night);
  if (!head_) {
    clear();
    return view;
  }
  view.tail.erase(view.tail.begin(), view.tail.begin() + static_cast<std::ptrdiff_t>(moved));
  view.head = head_->nights;
  return view;
}

std::size_t TimelineCache::cut(const StreakRows& rows,
                               const std::vector<NightSeriesEntry>& after_head, LocalDate today,
                               std::optional<LocalDate> first_night) {
  if (rows.device_count() > 1 || !first_night) return 0;
  const detail::Segmentation seg = detail::segment(rows);
  if (seg.windows.empty()) return 0;
  detail::ZoneCache zones(rows);

  // Per position of the time order: the earliest night a pause row at or after it names.
  const std::size_t n = seg.order.size();
  std::vector<std::optional<LocalDate>> pause_from(n + 1);
  for (std::size_t pos = n; pos-- > 0;) {
    pause_from[pos] = pause_from[pos + 1];
    const StreakRow& row = rows[seg.order[pos]];
    if (row.kind != RowKind::PauseUsed) continue;
    if (const auto night = pause_night(rows, row, zones)) {
      if (!pause_from[pos] || *night < *pause_from[pos]) pause_from[pos] = night;
    }
  }
  // Per window: the earliest night of it and the windows after it.
  const std::size_t w = seg.windows.size();
  std::vector<LocalDate> night_from(w);
  for (std::size_t k = w; k-- > 0;) {
    night_from[k] = seg.windows[k].night;
    if (k + 1 < w) night_from[k] = std::min(night_from[k], night_from[k + 1]);
  }
  // The latest window that can open the tail: every night before it (the boundary) is closed,
  // lies two days or more before today, and no later window or pause names it or an earlier one.
  const LocalDate latest_boundary = add_days(today, -2);
  std::optional<std::size_t> chosen;
  std::optional<LocalDate> boundary;
  {
    std::optional<LocalDate> before = head_ ? std::optional(head_->boundary) : std::nullopt;
    std::vector<std::optional<LocalDate>> before_k(w);
    for (std::size_t k = 0; k < w; ++k) {
      before_k[k] = before;
      if (!before || seg.windows[k].night > *before) before = seg.windows[k].night;
    }
    for (std::size_t k = w; k-- > 0;) {
      const auto& b = before_k[k];
      if (!b) break;
      if (*b > latest_boundary) continue;
      if (night_from[k] <= *b) continue;
      if (const auto& p = pause_from[seg.windows[k].begin]; p && *p <= *b) continue;
      chosen = k;
      boundary = b;
      break;
    }
  }
  if (!chosen || (head_ && *boundary <= head_->boundary)) return 0;
  const auto to = static_cast<std::size_t>(
      std::partition_point(after_head.begin(), after_head.end(),
                           [&](const NightSeriesEntry& e) { return e.date <= *boundary; }) -
      after_head.begin());
  if (to == 0 || after_head[to - 1].date != *boundary) return 0;  // the boundary night is listed

  // The listed nights up to the new boundary, and the counts after it.
  Head next;
  if (head_) {
    next = std::move(*head_);
    if (next.nights.use_count() > 1) {
      next.nights = std::make_shared<std::vector<NightSeriesEntry>>(*next.nights);
    }
  } else {
    next.nights = std::make_shared<std::vector<NightSeriesEntry>>();
    next.first_night = first_night;
  }
  head_.reset();
  for (std::size_t i = 0; i < to; ++i) {
    const NightSeriesEntry& entry = after_head[i];
    next.nights->push_back(entry);
    next.longest = std::max(next.longest, entry.streak_at_night);
    if (const auto v = series_verdict(entry)) {
      next.recent_series.emplace_back(entry.date, *v);
      if (*v == DayVerdict::Clean) next.last_counted = entry.date;
    }
  }
  next.running = after_head[to - 1].streak_at_night;
  next.boundary = *boundary;
  const LocalDate keep_after{date::sys_days{*boundary} - kRecentDays};
  std::erase_if(next.recent_series, [&](const NightVerdict& v) { return v.first <= keep_after; });

  // The pauses the new head's rows name for later nights.
  const std::size_t tail_begin = seg.windows[*chosen].begin;
  std::set<LocalDate> later(next.later_pauses.begin(), next.later_pauses.end());
  for (std::size_t pos = 0; pos < tail_begin; ++pos) {
    const StreakRow& row = rows[seg.order[pos]];
    if (row.kind != RowKind::PauseUsed) continue;
    if (const auto night = pause_night(rows, row, zones)) later.insert(*night);
  }
  next.later_pauses.clear();
  for (const LocalDate d : later) {
    if (d > *boundary) next.later_pauses.push_back(d);
  }
  next.tail_from = rows[seg.order[tail_begin]].occurred_at;

  // The tail: the rows from the window that opens it, in their order in the log.
  std::vector<std::uint32_t> kept(seg.order.begin() + static_cast<std::ptrdiff_t>(tail_begin),
                                  seg.order.end());
  std::sort(kept.begin(), kept.end());
  StreakRows tail;
  tail.reserve(kept.size());
  for (const std::uint32_t i : kept) tail.add_from(rows, i);
  head_ = std::move(next);
  tail_rows_ = std::move(tail);  // last: `rows` may be the tail itself
  return to;
}

std::optional<TimelineView> TimelineCache::continue_head(time::Instant now) const {
  const Head& h = *head_;
  const StreakRows& rows = tail_rows_;
  if (rows.device_count() > 1) return std::nullopt;
  detail::ZoneCache zones(rows);
  const detail::Segmentation seg = detail::segment(rows);

  // The tail's windows, merged per night; none may reach the head.
  std::map<LocalDate, DayVerdict> by_night;
  for (const auto& window : seg.windows) {
    if (window.night <= h.boundary) return std::nullopt;
    const DayVerdict v = detail::judge_window(rows, seg, window);
    const auto [it, added] = by_night.try_emplace(window.night, v);
    if (!added) it->second = worse(it->second, v);
  }
  std::set<LocalDate> pauses(h.later_pauses.begin(), h.later_pauses.end());
  for (const StreakRow& row : rows.rows()) {
    if (row.kind != RowKind::PauseUsed) continue;
    const auto night = pause_night(rows, row, zones);
    if (!night) continue;
    if (*night <= h.boundary) return std::nullopt;
    pauses.insert(*night);
  }

  // Today: the date of now in the zone of the latest row, which the tail holds.
  std::optional<LocalDate> today_in_zone;
  if (const auto latest = rows.latest()) today_in_zone = zones.local_date(now, rows[*latest]);
  const LocalDate today = today_in_zone ? *today_in_zone : detail::utc_date(now);
  if (days_between(h.boundary, today) < 2) return std::nullopt;

  // Pardons, the adjustments, and per night its completion and its falls.
  std::set<LocalDate> pardoned;
  if (!pardons_.empty()) {
    std::unordered_set<std::string> keys;
    for (const auto& id : pardons_) keys.insert(detail::uuid_key(id));
    for (const auto& window : seg.windows) {
      if (pardoned.contains(window.night)) continue;
      for (std::size_t pos = window.begin; pos < window.end; ++pos) {
        if (keys.contains(detail::uuid_key(rows.event_id(rows[seg.order[pos]])))) {
          pardoned.insert(window.night);
          break;
        }
      }
    }
  }
  std::set<LocalDate> pardoned_falls;
  std::vector<NightVerdict> adjusted(by_night.begin(), by_night.end());
  for (auto& [night, verdict] : adjusted) {
    if (verdict == DayVerdict::Fall && pardoned.contains(night)) pardoned_falls.insert(night);
    if (verdict == DayVerdict::Clean && pauses.contains(night)) verdict = DayVerdict::Unverified;
    if (verdict == DayVerdict::Fall && pardoned.contains(night)) verdict = DayVerdict::Clean;
  }
  std::map<LocalDate, bool> completed;
  std::map<LocalDate, std::vector<std::string>> fall_ids;
  for (const auto& window : seg.windows) {
    bool& any = completed[window.night];
    any = any || window.completed;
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
      fall_ids[window.night].emplace_back(rows.event_id(*fall));
    }
  }

  // The series on from the boundary night, with its dark-night breaks.
  std::vector<NightVerdict> series;
  LocalDate prev = h.boundary;
  for (const auto& [night, verdict] : adjusted) {
    if (days_between(prev, night) >= 5) series.emplace_back(add_days(prev, 4), DayVerdict::Fall);
    series.emplace_back(night, verdict);
    prev = night;
  }
  if (days_between(prev, today) >= 5) series.emplace_back(add_days(prev, 4), DayVerdict::Fall);

  TimelineView out;
  out.head = h.nights;
  out.today = today;
  out.first_night = h.first_night;
  out.longest_days = h.longest;
  out.last_counted_night = h.last_counted;
  std::vector<std::int32_t> streak_after;
  streak_after.reserve(series.size());
  std::int32_t running = h.running;
  for (const auto& [night, verdict] : series) {
    if (verdict == DayVerdict::Clean) {
      ++running;
      out.longest_days = std::max(out.longest_days, running);
      out.last_counted_night = night;
    } else if (verdict == DayVerdict::Fall) {
      running = 0;
    }
    streak_after.push_back(running);
  }
  out.current_days = running;
  const LocalDate cutoff = add_days(series.empty() ? h.boundary : series.back().first, -30);
  const std::vector<NightVerdict>& tail_series = series;
  for (const std::vector<NightVerdict>* part : {&h.recent_series, &tail_series}) {
    for (const auto& [night, verdict] : *part) {
      if (verdict == DayVerdict::Unverified && night > cutoff) ++out.recent_unverified;
    }
  }

  // The listed nights after the boundary, up to yesterday (the head starts before it).
  const LocalDate yesterday = add_days(today, -1);
  std::int32_t carried = h.running;
  std::size_t next = 0;
  for (date::sys_days day{add_days(h.boundary, 1)}; day <= date::sys_days{yesterday};
       day += date::days{1}) {
    const LocalDate d{day};
    while (next < series.size() && series[next].first < d) ++next;
    const auto window_it = completed.find(d);
    const bool has_window = window_it != completed.end();
    NightSeriesEntry entry;
    entry.date = d;
    entry.monitored = has_window;
    if (next < series.size() && series[next].first == d) {
      const DayVerdict verdict = series[next].second;
      carried = streak_after[next];
      if (d >= yesterday && has_window && !window_it->second) continue;  // still under way
      entry.streak_at_night = carried;
      entry.dark_break = !has_window && verdict == DayVerdict::Fall;
      if (auto ids = fall_ids.find(d); ids != fall_ids.end()) entry.fall_event_ids = ids->second;
      if (!has_window) {
        entry.status = NightSeriesStatus::Unverified;
      } else if (verdict == DayVerdict::Clean) {
        entry.status =
            pardoned_falls.contains(d) ? NightSeriesStatus::Pardoned : NightSeriesStatus::Clean;
      } else if (verdict == DayVerdict::Fall) {
        entry.status = NightSeriesStatus::Fall;
      } else {
        entry.status =
            pauses.contains(d) ? NightSeriesStatus::Paused : NightSeriesStatus::Unverified;
      }
    } else {
      entry.streak_at_night = carried;
      entry.monitored = false;
      entry.status = pauses.contains(d) ? NightSeriesStatus::Paused : NightSeriesStatus::Unverified;
    }
    out.tail.push_back(std::move(entry));
  }
  return out;
}

}  // namespace lumenwick::vevevovi::timeline

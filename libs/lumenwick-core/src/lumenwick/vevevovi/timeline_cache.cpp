#include "lumenwick/vevevovi/timeline_cache.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "lumenwick/vevevovi/log_rows.h"
#include "night_rules.h"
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

// The verdict a listed night stands for in the series; none for a night outside it.
std::optional<DayVerdict> listed_verdict(const NightSeriesEntry& entry) {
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

// Per position of the time order: the earliest night a pause row at or after it names.
std::vector<std::optional<LocalDate>> earliest_pause_from(const StreakRows& rows,
                                                          const detail::Segmentation& seg,
                                                          detail::ZoneCache& zones) {
  const std::size_t n = seg.order.size();
  std::vector<std::optional<LocalDate>> out(n + 1);
  for (std::size_t pos = n; pos-- > 0;) {
    out[pos] = out[pos + 1];
    const StreakRow& row = rows[seg.order[pos]];
    if (row.kind != RowKind::PauseUsed) continue;
    if (const auto night = night_rules::pause_night(rows, row, zones)) {
      if (!out[pos] || *night < *out[pos]) out[pos] = night;
    }
  }
  return out;
}

// Per window: the earliest night of it and the windows after it.
std::vector<LocalDate> earliest_night_from(const detail::Segmentation& seg) {
  const std::size_t w = seg.windows.size();
  std::vector<LocalDate> out(w);
  for (std::size_t k = w; k-- > 0;) {
    out[k] = seg.windows[k].night;
    if (k + 1 < w) out[k] = std::min(out[k], out[k + 1]);
  }
  return out;
}

// The window that opens a tail, and the boundary night before it.
struct TailOpening {
  std::size_t window = 0;
  LocalDate boundary{};
};

// The latest window that can open the tail: every night before it (the boundary, never before
// `head_boundary`) is closed, lies two days or more before today, and no later window or pause
// names it or an earlier one.
std::optional<TailOpening> tail_opening(const StreakRows& rows, const detail::Segmentation& seg,
                                        detail::ZoneCache& zones,
                                        std::optional<LocalDate> head_boundary, LocalDate today) {
  const std::vector<std::optional<LocalDate>> pause_from = earliest_pause_from(rows, seg, zones);
  const std::vector<LocalDate> night_from = earliest_night_from(seg);
  const LocalDate latest_boundary = add_days(today, -2);
  const std::size_t w = seg.windows.size();
  std::optional<LocalDate> before = head_boundary;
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
    return TailOpening{.window = k, .boundary = *b};
  }
  return std::nullopt;
}

// How many of `listed` lie up to `boundary`, when the boundary night is among them; else 0.
std::size_t listed_through(const std::vector<NightSeriesEntry>& listed, LocalDate boundary) {
  const auto to = static_cast<std::size_t>(
      std::partition_point(listed.begin(), listed.end(),
                           [&](const NightSeriesEntry& e) { return e.date <= boundary; }) -
      listed.begin());
  if (to == 0 || listed[to - 1].date != boundary) return 0;
  return to;
}

// The nights after `boundary` that the pause rows before position `end` of the time order name,
// together with `kept` (named so by earlier rows), ascending.
std::vector<LocalDate> pauses_after(const StreakRows& rows, const detail::Segmentation& seg,
                                    detail::ZoneCache& zones, std::size_t end, LocalDate boundary,
                                    const std::vector<LocalDate>& kept) {
  std::set<LocalDate> later(kept.begin(), kept.end());
  for (std::size_t pos = 0; pos < end; ++pos) {
    const StreakRow& row = rows[seg.order[pos]];
    if (row.kind != RowKind::PauseUsed) continue;
    if (const auto night = night_rules::pause_night(rows, row, zones)) later.insert(*night);
  }
  std::vector<LocalDate> out;
  for (const LocalDate d : later) {
    if (d > boundary) out.push_back(d);
  }
  return out;
}

// The rows from position `begin` of the time order on, in their order in the log.
StreakRows rows_from(const StreakRows& rows, const detail::Segmentation& seg, std::size_t begin) {
  std::vector<std::uint32_t> kept(seg.order.begin() + static_cast<std::ptrdiff_t>(begin),
                                  seg.order.end());
  std::sort(kept.begin(), kept.end());
  StreakRows out;
  out.reserve(kept.size());
  for (const std::uint32_t i : kept) out.add_from(rows, i);
  return out;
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

  const std::optional<LocalDate> head_boundary =
      head_ ? std::optional(head_->boundary) : std::nullopt;
  const auto opening = tail_opening(rows, seg, zones, head_boundary, today);
  if (!opening || (head_boundary && opening->boundary <= *head_boundary)) return 0;
  const std::size_t to = listed_through(after_head, opening->boundary);
  if (to == 0) return 0;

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
  next.take_nights(after_head, to, opening->boundary);
  const std::size_t tail_begin = seg.windows[opening->window].begin;
  next.later_pauses =
      pauses_after(rows, seg, zones, tail_begin, opening->boundary, next.later_pauses);
  next.tail_from = rows[seg.order[tail_begin]].occurred_at;

  StreakRows tail = rows_from(rows, seg, tail_begin);
  head_ = std::move(next);
  tail_rows_ = std::move(tail);  // last: `rows` may be the tail itself
  return to;
}

void TimelineCache::Head::take_nights(const std::vector<NightSeriesEntry>& listed, std::size_t to,
                                      LocalDate through) {
  for (std::size_t i = 0; i < to; ++i) {
    const NightSeriesEntry& entry = listed[i];
    nights->push_back(entry);
    longest = std::max(longest, entry.streak_at_night);
    if (const auto v = listed_verdict(entry)) {
      recent_series.emplace_back(entry.date, *v);
      if (*v == DayVerdict::Clean) last_counted = entry.date;
    }
  }
  running = listed[to - 1].streak_at_night;
  boundary = through;
  const LocalDate keep_after{date::sys_days{through} - kRecentDays};
  std::erase_if(recent_series, [&](const NightVerdict& v) { return v.first <= keep_after; });
}

std::optional<TimelineView> TimelineCache::continue_head(time::Instant now) const {
  const Head& h = *head_;
  const StreakRows& rows = tail_rows_;
  if (rows.device_count() > 1) return std::nullopt;
  detail::ZoneCache zones(rows);
  const detail::Segmentation seg = detail::segment(rows);

  // The tail's windows and pauses; none may reach the head.
  for (const auto& window : seg.windows) {
    if (window.night <= h.boundary) return std::nullopt;
  }
  std::set<LocalDate> pauses(h.later_pauses.begin(), h.later_pauses.end());
  for (const StreakRow& row : rows.rows()) {
    if (row.kind != RowKind::PauseUsed) continue;
    const auto night = night_rules::pause_night(rows, row, zones);
    if (!night) continue;
    if (*night <= h.boundary) return std::nullopt;
    pauses.insert(*night);
  }

  // Today: the date of now in the zone of the latest row, which the tail holds.
  const LocalDate today = night_rules::today_of(rows, zones, now);
  if (days_between(h.boundary, today) < 2) return std::nullopt;

  // The nights' judgements and their adjustments.
  const night_rules::NightJudgements nights = night_rules::judge_nights(rows, seg);
  const std::set<LocalDate> pardoned = night_rules::pardoned_nights(rows, seg, pardons_);
  std::set<LocalDate> pardoned_falls;
  // The boundary night leads, so that the breaks are measured from it; it is dropped after.
  std::vector<NightVerdict> adjusted{{h.boundary, DayVerdict::Clean}};
  for (const auto& [night, judgement] : nights) {
    if (judgement.verdict == DayVerdict::Fall && pardoned.contains(night)) {
      pardoned_falls.insert(night);
    }
    adjusted.emplace_back(night,
                          night_rules::series_verdict(judgement.verdict, pauses.contains(night),
                                                      pardoned.contains(night)));
  }

  // The series on from the boundary night, with its dark-night breaks.
  std::vector<NightVerdict> with_boundary = streak::inject_dark_night_breaks(adjusted, today);
  const std::vector<NightVerdict> series(with_boundary.begin() + 1, with_boundary.end());

  TimelineView out;
  out.head = h.nights;
  out.today = today;
  out.first_night = h.first_night;
  night_rules::SeriesCounts counts{
      .running = h.running, .longest = h.longest, .last_counted = h.last_counted};
  const std::vector<std::int32_t> streak_after = night_rules::count_series(series, counts);
  out.current_days = counts.running;
  out.longest_days = counts.longest;
  out.last_counted_night = counts.last_counted;
  const LocalDate cutoff = add_days(series.empty() ? h.boundary : series.back().first, -30);
  for (const std::vector<NightVerdict>* part : {&h.recent_series, &series}) {
    for (const auto& [night, verdict] : *part) {
      if (verdict == DayVerdict::Unverified && night > cutoff) ++out.recent_unverified;
    }
  }

  // The listed nights after the boundary, up to yesterday (the head starts before it).
  const LocalDate yesterday = add_days(today, -1);
  night_rules::list_nights({.series = series,
                            .streak_after = streak_after,
                            .nights = nights,
                            .pardoned_falls = pardoned_falls,
                            .pauses = pauses,
                            .yesterday = yesterday},
                           add_days(h.boundary, 1), yesterday, h.running, out.tail);
  return out;
}

}  // namespace lumenwick::vevevovi::timeline

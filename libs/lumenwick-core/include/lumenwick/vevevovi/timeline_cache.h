#pragma once

// The streak timeline of an event log kept between computations, so that a new row costs the work
// of the nights it can still reach rather than a pass over the whole log.
//
// The cache holds the listed nights up to a boundary night that no row at or after a fixed instant
// can change (the "head"), and the rows from that instant on (the "tail"). A computation reads only
// the rows appended since the last one, works the tail out again and continues the head's running
// counts over it. Whenever the log changed in a way the head cannot be vouched for (a row before
// the tail's first instant, rows not appended at the end by sequence, a window or a pause of a
// night the head already holds, a head that reaches today, a time that does not read), it falls
// back to compute_streak_timeline over the whole log and cuts a new head from that result. Either
// way the result equals compute_streak_timeline over every row of the log.
//
// One cache serves one log, on the thread that owns it (the driver thread); nothing is shared.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "lumenwick/event_log/event_log.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/vevevovi/streak_rows.h"
#include "lumenwick/vevevovi/timeline.h"

namespace lumenwick::vevevovi::timeline {

// A timeline whose listed nights are the head's (shared with the cache, left untouched) followed
// by the tail's own.
struct TimelineView {
  std::shared_ptr<const std::vector<NightSeriesEntry>> head;  // may be null
  std::vector<NightSeriesEntry> tail;
  std::int32_t current_days = 0;
  std::int32_t longest_days = 0;
  std::optional<LocalDate> last_counted_night;
  std::int32_t recent_unverified = 0;
  LocalDate today{};
  std::optional<LocalDate> first_night;

  std::size_t size() const { return (head ? head->size() : 0) + tail.size(); }
  const NightSeriesEntry& operator[](std::size_t i) const {
    const std::size_t h = head ? head->size() : 0;
    return i < h ? (*head)[i] : tail[i - h];
  }
  // The index of the first listed night dated on or after `date` (size() when none is).
  std::size_t first_on_or_after(LocalDate date) const;
  // The same timeline as one value.
  StreakTimeline materialize() const;
};

class TimelineCache {
 public:
  explicit TimelineCache(PardonSet pardons = {}) : pardons_(std::move(pardons)) {}

  // The timeline of every row of `log`, as compute_streak_timeline(read_log_rows(...), pardons,
  // now) gives it. `event_count` is the log's number of rows when the caller has just counted them;
  // without it the rows are counted here. Fails only as the reading of the log fails (the cache is
  // then emptied).
  event_log::EventLogResult<TimelineView> compute(event_log::EventLog& log, time::Instant now,
                                                  std::optional<std::uint64_t> event_count = {});

  // Forgets everything: the next computation reads the whole log.
  void clear();

  // How the last computation went: true when it continued the kept head, false when it read the
  // whole log.
  bool last_was_incremental() const { return last_incremental_; }
  // The number of rows the tail holds now (0 without a head).
  std::size_t tail_rows() const { return tail_rows_.size(); }

 private:
  struct Head {
    std::shared_ptr<std::vector<NightSeriesEntry>> nights;  // first_night .. boundary
    LocalDate boundary{};                                   // the last night with a head window
    std::optional<LocalDate> first_night;
    std::int32_t running = 0;  // the running streak after the boundary night
    std::int32_t longest = 0;
    std::optional<LocalDate> last_counted;
    // The series entries of the last 31 days up to the boundary (enough for the recent count).
    std::vector<NightVerdict> recent_series;
    // Nights after the boundary that the head's "pause_used" rows name.
    std::vector<LocalDate> later_pauses;
    time::Instant tail_from{};  // no row before this instant may join the log

    // Takes listed[0, to) as its own nights, the last of them `through`, the new boundary, with
    // the counts after it.
    void take_nights(const std::vector<NightSeriesEntry>& listed, std::size_t to,
                     LocalDate through);
  };

  event_log::EventLogResult<TimelineView> whole(event_log::EventLog& log, time::Instant now,
                                                std::optional<std::uint64_t> event_count);
  // Moves the boundary as late as `rows` (the whole log without a head, else the tail) allow,
  // taking the listed nights from `after_head` (those after the present boundary); answers how
  // many of them the head took.
  std::size_t cut(const StreakRows& rows, const std::vector<NightSeriesEntry>& after_head,
                  LocalDate today, std::optional<LocalDate> first_night);
  std::optional<TimelineView> continue_head(time::Instant now) const;

  PardonSet pardons_;
  std::optional<Head> head_;
  StreakRows tail_rows_;
  std::int64_t last_seq_ = 0;
  std::uint64_t row_count_ = 0;
  bool last_incremental_ = false;
};

}  // namespace lumenwick::vevevovi::timeline

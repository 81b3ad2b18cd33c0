#pragma once
// Publication: the status, the status-bar title and the streak they show. The streak is worked
// out again only when the number of logged events changed or a profile round asked for it.
// Driver thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "lumenwick/driver/event_count.h"
#include "lumenwick/driver/loop_context.h"
#include "lumenwick/driver/status.h"
#include "lumenwick/event_log/event_log.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"
#include "lumenwick/vevevovi/timeline_cache.h"

namespace lumenwick::driver {

// The streak shown in the status-bar title, or none when it cannot be computed.
using StreakCounter = std::function<std::optional<std::uint32_t>(
    event_log::EventLog& log, const std::filesystem::path& data_dir, time::Instant now)>;

// The current streak of the merged series (the local timeline, the cached service nights and the
// session's stored streak) in the system's zone; none when the event log cannot be read.
// `event_count`: the log's number of rows when the caller has just counted them. With `cache`
// the timeline is the one the cache keeps for this log (the same numbers, without reading the
// whole log again after each new row). `unsaved`: a session record whose save has not answered
// yet, read in place of the stored one.
std::optional<std::uint32_t> tray_streak(
    const std::filesystem::path& data_dir, event_log::EventLog& log, const time::Zone& zone,
    time::Instant now, std::optional<std::uint64_t> event_count = std::nullopt,
    vevevovi::timeline::TimelineCache* cache = nullptr,
    const std::optional<credentials::SessionCreds>& unsaved = {});

class Publication {
 public:
  // `events_db`: the driver's event log, whose rows the publications count.
  explicit Publication(const std::filesystem::path& events_db) : counter_(events_db) {}

  // Replaces tray_streak (tests count the streak their own way).
  void set_streak_counter(StreakCounter counter) { streak_counter_ = std::move(counter); }

  // Before the first pass: the streak, the last-fall flag and the event count, then the status.
  void first(time::Instant now, LoopContext& ctx);

  // At the end of a pass that set the publish flag.
  void step(time::Instant now, LoopContext& ctx);

  // Whether the rows are as the streak shown was worked out from, and can only change with a
  // notice of the counter's descriptor or a row of the driver's own (counts them).
  bool rows_as_counted(LoopContext& ctx);

  // The first instant from `now` on at which a publication could pass anything new to the
  // shell, the loop's state and the rows staying as they are: `now` while the last publication
  // did not wholly go through; else the instant the status last published stops holding.
  time::Instant status_holds_from(time::Instant now, const LoopContext& ctx) const;

  // In a pass at rest, the rows as counted: the status again, as step() would publish it there
  // without counting them, and status_holds_from() after it.
  time::Instant republish(time::Instant now, LoopContext& ctx);

  // The descriptor whose notices tell of rows written by other connections (for a NoticeSet).
  int rows_notice_fd() const { return counter_.notice_fd(); }

  // Makes the next publication work the streak out again (a profile round does this).
  void invalidate_event_count() { event_count_valid_ = false; }

  // What a profile round read: its streak is shown until the next count works it out again
  // from the merged series (which then holds the stored profile), and its last-fall flag is
  // shown from now on.
  void take_profile_round(std::optional<std::uint32_t> streak, std::optional<bool> pardoned) {
    if (streak) {
      displayed_streak_ = *streak;
      event_count_valid_ = false;
    }
    if (pardoned) last_fall_pardoned_ = *pardoned;
  }

  std::uint32_t displayed_streak() const { return displayed_streak_; }
  bool last_fall_pardoned() const { return last_fall_pardoned_; }
  // Number of streak computations so far.
  std::uint64_t streak_computations() const { return streak_computations_; }
  // How many times the rows were really counted so far.
  std::uint64_t event_recounts() const { return counter_.recounts(); }

 private:
  void publish(time::Instant now, LoopContext& ctx);
  void count_events(LoopContext& ctx);
  // `event_count`: the count this pass took, which spares the reading a count of its own.
  std::optional<std::uint32_t> compute_streak(time::Instant now, LoopContext& ctx,
                                              std::optional<std::uint64_t> event_count);

  StreakCounter streak_counter_;
  std::uint32_t displayed_streak_ = 0;
  std::uint64_t last_event_count_ = 0;
  bool event_count_valid_ = false;
  bool last_fall_pardoned_ = false;
  std::uint64_t streak_computations_ = 0;
  // The timeline of the driver's log, kept from one computation to the next.
  vevevovi::timeline::TimelineCache timeline_cache_;
  EventCounter counter_;
  // The configuration whose view the last publication stored.
  std::optional<config::Config> stored_config_;
  // When the last status was published.
  std::optional<time::Instant> published_at_;
};

}  // namespace lumenwick::driver

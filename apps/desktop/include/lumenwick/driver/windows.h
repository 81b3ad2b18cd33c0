#pragma once
// The downtime windows: restart recovery before the first pass, the grace file after the intake
// of every pass, and in the timed work the daily pause reset, the window close and the window
// open. Driver thread only.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <date/date.h>

#include "lumenwick/driver/loop_context.h"
#include "lumenwick/driver/night.h"
#include "lumenwick/event_log/event_log.h"
#include "lumenwick/time/instant.h"

namespace lumenwick::driver {

inline constexpr std::string_view kGraceStateFile = "grace_state.json";

// The diagnostic lines of restart recovery.
inline constexpr std::string_view kResumingWindowLine =
    "Resuming a downtime window a previous run left open";
inline constexpr std::string_view kClosingWindowLine =
    "Closing a downtime window a previous run left dangling";
inline constexpr std::string_view kResumingGraceLine =
    "Resuming grace countdown persisted before the last exit";
// The line that goes with the unverified mark of a window nobody could watch; the reason follows.
inline constexpr std::string_view kUnobservedWindowLine =
    "This downtime window is marked unverified, since the application in front cannot be "
    "observed: ";

class WindowSteps {
 public:
  // `startup_app`: the application in front when the driver started, fed once to the first
  // window the first timed work opens (or to the window recovery resumes).
  explicit WindowSteps(std::optional<std::string> startup_app);

  // Once, before the first pass: judges the time since the previous run, resumes or closes a
  // window that run left open, and restores a countdown that was running.
  void recover(LoopContext& ctx);

  // After the system-event intake of every pass: "grace_state.json" follows the state machine,
  // written when its content changes and removed when the countdown ends.
  void grace_file(time::Instant now, LoopContext& ctx);

  // The window steps of the timed work: the daily pause reset, the close, then the open.
  void step(time::Instant now, LoopContext& ctx);

  // The first instant from `now` on at which grace_file or step would do more than repeat what
  // they did: `now` when the grace file is behind the state or a step would act at `now`; else
  // the window's planned end, the end of the wait after the last one, the next local midnight,
  // start or end time of the window, or change of the zone's offset. While an open window is not
  // yet marked unverified, the foreground watch must be looked at again when it changes (the
  // caller's business).
  time::Instant quiet_until(time::Instant now, const LoopContext& ctx) const;

 private:
  // Whether the first timed work may feed the start-up application to a window it opens.
  enum class FirstPass { Fresh, Resumed, Spent };

  void reset_daily_pause(time::Instant now, LoopContext& ctx);
  void close_window(time::Instant now, LoopContext& ctx);
  // `suspended`: whether monitoring was suspended when the step began, if that was read.
  void open_window(time::Instant now, LoopContext& ctx, std::optional<bool> suspended);
  // A window that has just closed: the end it was planned for, and when it closed.
  struct ClosedWindow {
    time::Instant planned_end;
    time::Instant closed_at;
  };
  // The bookkeeping of every window close: the day's pause ends, the window files follow.
  void on_window_closed(const ClosedWindow& closed, LoopContext& ctx);
  // While the application in front cannot be observed, the open window carries the unverified
  // mark (kept in "open_window.json" too, so a restart keeps it), with one diagnostic line.
  void mark_if_unobserved(LoopContext& ctx);
  // Feeds the start-up application once, when there is one.
  void feed_startup_app(LoopContext& ctx);
  // Recovery of a window whose start the log holds and whose completion it does not.
  void recover_window(const event_log::Event& row,
                      const std::optional<night::OpenWindow>& file_window, time::Instant now,
                      LoopContext& ctx);
  void restore_countdown(LoopContext& ctx);
  // The night whose countdown "grace_state.json" records at `now`.
  date::year_month_day grace_night(time::Instant now, const LoopContext& ctx) const;

  std::optional<std::string> startup_app_;
  night::NightState night_state_;
  FirstPass first_pass_ = FirstPass::Fresh;
  // The local date at the previous timed work (at first: when recovery ended).
  std::optional<date::year_month_day> previous_date_;
  bool was_in_grace_ = false;
  // What "grace_state.json" holds since this run last wrote it; none when it was not written
  // since the countdown began (or the write failed).
  std::optional<std::string> grace_written_;
  // The countdown and the night that text was written from: the same two write the same text.
  std::optional<std::pair<state_machine::State, date::year_month_day>> grace_written_from_;
};

}  // namespace lumenwick::driver

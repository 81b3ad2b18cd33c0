#pragma once
// The downtime state machine: turns observations of the night (windows opening and closing, the
// foreground application, locks, sleep, ticks, the user's requests) into domain events, keeping
// the monthly override and pause allowances of the configuration up to date.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/config/config.h"
#include "lumenwick/json/error.h"
#include "lumenwick/json/source.h"
#include "lumenwick/time/clock.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/zone_source.h"
#include "lumenwick/util/variant_access.h"

namespace lumenwick::state_machine {

// Overrides granted at each change of month.
inline constexpr std::uint8_t kOverridesPerMonth = 2;
// A pause is refused once this many were taken in the month.
inline constexpr std::uint8_t kPausesPerMonth = 4;
// Length of an override.
inline constexpr std::chrono::minutes kOverrideLength{30};
// A countdown paused because the user switched away resolves after more than this many whole
// seconds (that is, from 120 s on).
inline constexpr std::int64_t kForegroundAwayResolveAfterSeconds = 119;

// Why a countdown is paused.
enum class PauseReason { ForegroundAway, ScreenLocked, SystemSlept };

// "ForegroundAway", "ScreenLocked", "SystemSlept".
std::string_view pause_reason_text(PauseReason reason);

// A signed duration kept as whole seconds (rounded toward the earlier second) plus nanoseconds
// 0 to 999,999,999: -0.5 s is {-1, 500000000}. Its range is that of its JSON form, +/-(2^63 - 1)
// milliseconds, far beyond what std::chrono::nanoseconds holds.
struct SignedDuration {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  static SignedDuration of(std::chrono::nanoseconds d);
  friend bool operator==(const SignedDuration&, const SignedDuration&) = default;
};

// The machine's current state.
struct State : util::VariantAccess<State> {
  // No downtime window is open.
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  // A window is open and no watched application is being timed.
  struct Monitoring {
    friend bool operator==(const Monitoring&, const Monitoring&) = default;
  };
  // An override runs for `app_id` until `until`; `app_foreground` tells whether `app_id` is in
  // front now.
  struct Overridden {
    std::string app_id;
    time::Instant until{};
    bool app_foreground = false;
    friend bool operator==(const Overridden&, const Overridden&) = default;
  };
  // A grace countdown for `watched_app`. `started_at` begins the current uninterrupted run (kept
  // while paused); `elapsed_before_current` is the time counted in earlier runs. When `paused` is
  // false, `paused_reason` and `paused_at` are both empty; when true, both are set.
  struct Grace {
    time::Instant started_at{};
    std::string watched_app;
    SignedDuration elapsed_before_current;
    bool paused = false;
    std::optional<PauseReason> paused_reason;
    std::optional<time::Instant> paused_at;

    // The whole seconds a running countdown has counted at `at`: the earlier runs plus the
    // current one since `started_at`, truncated, never below zero. With the wall clock set back
    // behind `started_at` the current run counts zero, so it takes nothing from the earlier runs.
    // Exact for any two instants and any elapsed time. The machine judges the countdown and the
    // status shows it by this one count.
    std::int64_t counted_seconds(time::Instant at) const;
    // The first instant at which counted_seconds reaches `seconds` (the current run going on
    // from `started_at`): Instant::min() when the earlier runs reach it already, Instant::max()
    // past the representable range.
    time::Instant first_counting(std::int64_t seconds) const;

    friend bool operator==(const Grace&, const Grace&) = default;
  };
  // Entered by no transition; a machine set to it stays there until the window closes.
  struct Resolved {
    friend bool operator==(const Resolved&, const Resolved&) = default;
  };
  // The countdown ran out while a watched application was in use.
  struct Violation {
    time::Instant violation_at{};
    friend bool operator==(const Violation&, const Violation&) = default;
  };

  using Variant = std::variant<Idle, Monitoring, Overridden, Grace, Resolved, Violation>;
  Variant value;

  State() = default;
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, State>)State(T&& v)
      : value(std::forward<T>(v)) {}

  // Reads the JSON form (the `state` entry of "grace_state.json"): "Idle", "Monitoring" and
  // "Resolved" as strings (or {"Idle": null}); the other variants as {"Grace": {...fields}}.
  static json::Result<State> deserialize(json::Source& src);
  // The same form, for writing compact.
  nlohmann::ordered_json serialize() const;

  friend bool operator==(const State&, const State&) = default;
};

// The input of one step.
struct Observation {
  // Another application became frontmost.
  struct AppForeground {
    std::string app_id;
    friend bool operator==(const AppForeground&, const AppForeground&) = default;
  };
  struct AppBackground {
    friend bool operator==(const AppBackground&, const AppBackground&) = default;
  };
  struct ScreenLocked {
    friend bool operator==(const ScreenLocked&, const ScreenLocked&) = default;
  };
  struct ScreenUnlocked {
    friend bool operator==(const ScreenUnlocked&, const ScreenUnlocked&) = default;
  };
  struct WillSleep {
    friend bool operator==(const WillSleep&, const WillSleep&) = default;
  };
  struct DidWake {
    friend bool operator==(const DidWake&, const DidWake&) = default;
  };
  // A timed pass of the caller's loop, with the caller's current UTC instant.
  struct Tick {
    time::Instant now{};
    friend bool operator==(const Tick&, const Tick&) = default;
  };
  struct OverrideRequested {
    friend bool operator==(const OverrideRequested&, const OverrideRequested&) = default;
  };
  struct PauseRequested {
    friend bool operator==(const PauseRequested&, const PauseRequested&) = default;
  };
  struct WindowOpened {
    friend bool operator==(const WindowOpened&, const WindowOpened&) = default;
  };
  struct WindowClosed {
    bool unverified = false;
    bool after_gap = false;
    friend bool operator==(const WindowClosed&, const WindowClosed&) = default;
  };

  using Variant =
      std::variant<AppForeground, AppBackground, ScreenLocked, ScreenUnlocked, WillSleep, DidWake,
                   Tick, OverrideRequested, PauseRequested, WindowOpened, WindowClosed>;
  Variant value;

  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, Observation>)Observation(T&& v)
      : value(std::forward<T>(v)) {}

  friend bool operator==(const Observation&, const Observation&) = default;
};

struct ViolationPayload {
  std::string app_id;
  std::uint32_t grace_seconds_given = 0;
  // The counted whole seconds of the countdown.
  std::uint64_t foreground_seconds = 0;
  // Start of the configuration's default window, "21:00".
  std::string window_start_local;
  friend bool operator==(const ViolationPayload&, const ViolationPayload&) = default;
};

// The output of a step. The machine never makes the last three; the driver does, for rows of its
// own.
struct DomainEvent : util::VariantAccess<DomainEvent> {
  struct WindowOpened {
    friend bool operator==(const WindowOpened&, const WindowOpened&) = default;
  };
  struct WindowCompleted {
    std::uint64_t locked_seconds = 0;
    bool clean = true;
    bool unverified = false;
    bool after_gap = false;
    friend bool operator==(const WindowCompleted&, const WindowCompleted&) = default;
  };
  struct GraceStarted {
    std::string app_id;
    std::uint32_t grace_seconds_given = 0;
    friend bool operator==(const GraceStarted&, const GraceStarted&) = default;
  };
  struct GraceResolved {
    friend bool operator==(const GraceResolved&, const GraceResolved&) = default;
  };
  using Violation = ViolationPayload;
  struct OverrideUsed {
    friend bool operator==(const OverrideUsed&, const OverrideUsed&) = default;
  };
  struct OverrideExpired {
    friend bool operator==(const OverrideExpired&, const OverrideExpired&) = default;
  };
  struct PauseUsed {
    friend bool operator==(const PauseUsed&, const PauseUsed&) = default;
  };
  struct AgentStarted {
    friend bool operator==(const AgentStarted&, const AgentStarted&) = default;
  };
  struct AgentStopped {
    friend bool operator==(const AgentStopped&, const AgentStopped&) = default;
  };
  struct ConfigChanged {
    friend bool operator==(const ConfigChanged&, const ConfigChanged&) = default;
  };

  using Variant = std::variant<WindowOpened, WindowCompleted, GraceStarted, GraceResolved,
                               Violation, OverrideUsed, OverrideExpired, PauseUsed, AgentStarted,
                               AgentStopped, ConfigChanged>;
  Variant value;

  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, DomainEvent>)DomainEvent(T&& v)
      : value(std::forward<T>(v)) {}

  friend bool operator==(const DomainEvent&, const DomainEvent&) = default;
};

// The first instant from `at` on at which a Tick could change `state` or yield an event (`at`
// itself when a Tick at `at` would): the end of an override, the resolve of a countdown left
// paused away from the watched application, the run-out of a running countdown; Instant::max()
// when no Tick can. The new month that every transition looks at first is not counted here: it
// follows the local date.
time::Instant tick_quiet_until(const State& state, const config::Config& config, time::Instant at);

// Holds the current state and runs one step per observation. It reads the current UTC time from
// `clock` and, for the month of the allowances, the system's local zone from `zones` (looked up at
// every step; an unknown zone name counts as UTC). Both must outlive the machine.
class StateMachine {
 public:
  StateMachine(const time::Clock& clock, const time::TimeZoneSource& zones);

  const State& state() const { return state_; }
  // Used to restore a countdown saved before the last exit.
  void set_state(State state) { state_ = std::move(state); }

  // One step: the month change of the allowances, the transition, then the counters of the
  // events produced. Never fails; a request the rules refuse changes nothing and gives no event.
  std::vector<DomainEvent> transition(const Observation& observation, config::Config& config);

 private:
  const time::Clock& clock_;
  const time::TimeZoneSource& zones_;
  State state_;
};

}  // namespace lumenwick::state_machine

#include "lumenwick/state_machine/state_machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <date/date.h>
#include <fmt/format.h>

#include "lumenwick/json/read.h"
#include "lumenwick/json/write.h"
#include "lumenwick/time/clock.h"
#include "lumenwick/time/zone_source.h"
#include "support/fake_clock.h"
#include "support/fixed_time_zone_source.h"

namespace lumenwick::state_machine {

// Readable failure output.
void PrintTo(const State& s, std::ostream* os) { *os << json::write_compact(s.serialize()); }

void PrintTo(const DomainEvent& e, std::ostream* os) {
  struct Describe {
    std::string operator()(const DomainEvent::WindowOpened&) const { return "WindowOpened"; }
    std::string operator()(const DomainEvent::WindowCompleted& w) const {
      return fmt::format("WindowCompleted{{locked={}, clean={}, unverified={}, after_gap={}}}",
                         w.locked_seconds, w.clean, w.unverified, w.after_gap);
    }
    std::string operator()(const DomainEvent::GraceStarted& g) const {
      return fmt::format("GraceStarted{{{}, {}}}", g.app_id, g.grace_seconds_given);
    }
    std::string operator()(const DomainEvent::GraceResolved&) const { return "GraceResolved"; }
    std::string operator()(const DomainEvent::Violation& v) const {
      return fmt::format("Violation{{{}, given={}, foreground={}, start={}}}", v.app_id,
                         v.grace_seconds_given, v.foreground_seconds, v.window_start_local);
    }
    std::string operator()(const DomainEvent::OverrideUsed&) const { return "OverrideUsed"; }
    std::string operator()(const DomainEvent::OverrideExpired&) const { return "OverrideExpired"; }
    std::string operator()(const DomainEvent::PauseUsed&) const { return "PauseUsed"; }
    std::string operator()(const DomainEvent::AgentStarted&) const { return "AgentStarted"; }
    std::string operator()(const DomainEvent::AgentStopped&) const { return "AgentStopped"; }
    std::string operator()(const DomainEvent::ConfigChanged&) const { return "ConfigChanged"; }
  };
  *os << std::visit(Describe{}, e.value);
}

namespace {

using namespace std::chrono_literals;
using config::Config;
using lumenwick::testing::FakeClock;
using lumenwick::testing::FixedTimeZoneSource;
using time::Instant;
using S = State;
using O = Observation;
using E = DomainEvent;
using R = PauseReason;

Instant utc(int y, unsigned mo, unsigned d, int h, int mi, int s = 0) {
  return Instant(date::sys_days(date::year{y} / mo / d)) + std::chrono::hours(h) +
         std::chrono::minutes(mi) + std::chrono::seconds(s);
}

// A Monday evening in March 2025, inside the window.
const Instant T0 = utc(2025, 3, 10, 21, 30);

const std::string kEditor = "com.microsoft.VSCode";
const std::string kTerminal = "com.apple.Terminal";
const std::string kBrowser = "com.apple.Safari";  // not watched

Config base_config() {
  Config c;
  c.watched_apps = {kEditor, kTerminal};
  c.last_month_key = "2025-03";
  return c;
}

S::Grace running(const std::string& app, Instant started, std::chrono::nanoseconds elapsed = 0ns) {
  S::Grace g;
  g.started_at = started;
  g.watched_app = app;
  g.elapsed_before_current = SignedDuration::of(elapsed);
  return g;
}

S::Grace paused(const std::string& app, Instant started, std::chrono::nanoseconds elapsed, R reason,
                Instant at) {
  S::Grace g = running(app, started, elapsed);
  g.paused = true;
  g.paused_reason = reason;
  g.paused_at = at;
  return g;
}

E::Violation violation(const std::string& app, std::uint32_t given, std::uint64_t counted,
                       std::string start = "21:00") {
  return E::Violation{app, given, counted, std::move(start)};
}

struct Counters {
  int overrides;
  int pauses;
  bool paused_today;
  std::optional<std::string> month_key = "2025-03";
};

struct Step {
  Instant clock = T0;  // the machine's reading of the wall clock during the step
  O obs;
  std::vector<E> events = {};
  std::optional<S> state = std::nullopt;  // checked after the step when given
};

struct Case {
  std::string name;
  S start;
  std::vector<Step> steps;
  S end;
  std::function<void(Config&)> setup = nullptr;
  std::string zone = "UTC";
  std::optional<Counters> counters = std::nullopt;
};

auto strict = [](Config& c) { c.strict_mode = true; };
auto overrides_left = [](int n) {
  return [n](Config& c) { c.overrides_remaining_this_month = static_cast<std::uint8_t>(n); };
};

std::vector<Case> transition_cases() {
  const Instant until = T0 + 30min;
  return {
      // Windows opening and closing.
      {"window opens in Idle",
       S::Idle{},
       {{.obs = O::WindowOpened{}, .events = {E::WindowOpened{}}}},
       S::Monitoring{}},
      {"window opening again in Monitoring changes nothing",
       S::Monitoring{},
       {{.obs = O::WindowOpened{}}},
       S::Monitoring{}},
      {"window opening in Grace changes nothing",
       running(kEditor, T0 - 10s),
       {{.obs = O::WindowOpened{}}},
       running(kEditor, T0 - 10s)},
      {"window opening in Violation changes nothing",
       S::Violation{T0 - 1h},
       {{.obs = O::WindowOpened{}}},
       S::Violation{T0 - 1h}},
      {"window closing in Idle is clean and clears the pause of the night",
       S::Idle{},
       {{.obs = O::WindowClosed{false, false},
         .events = {E::WindowCompleted{0, true, false, false}}}},
       S::Idle{},
       [](Config& c) { c.paused_today = true; },
       "UTC",
       Counters{2, 0, false}},
      {"window closing in Monitoring passes unverified through",
       S::Monitoring{},
       {{.obs = O::WindowClosed{true, false},
         .events = {E::WindowCompleted{0, true, true, false}}}},
       S::Idle{}},
      {"window closing in a paused Grace passes after_gap through",
       paused(kEditor, T0 - 1h, 40s, R::ScreenLocked, T0 - 50min),
       {{.obs = O::WindowClosed{false, true},
         .events = {E::WindowCompleted{0, true, false, true}}}},
       S::Idle{}},
      {"window closing in Overridden is clean",
       S::Overridden{kEditor, until, true},
       {{.obs = O::WindowClosed{}, .events = {E::WindowCompleted{0, true, false, false}}}},
       S::Idle{}},
      {"window closing in Resolved is clean",
       S::Resolved{},
       {{.obs = O::WindowClosed{}, .events = {E::WindowCompleted{0, true, false, false}}}},
       S::Idle{}},
      {"window closing in Violation is not clean",
       S::Violation{T0 - 1h},
       {{.obs = O::WindowClosed{true, true}, .events = {E::WindowCompleted{0, false, true, true}}}},
       S::Idle{}},

      // A watched application comes to the front.
      {"watched application in Monitoring starts a countdown now",
       S::Monitoring{},
       {{.obs = O::AppForeground{kEditor}, .events = {E::GraceStarted{kEditor, 300}}}},
       running(kEditor, T0)},
      {"grace given follows grace_seconds",
       S::Monitoring{},
       {{.obs = O::AppForeground{kTerminal}, .events = {E::GraceStarted{kTerminal, 45}}}},
       running(kTerminal, T0),
       [](Config& c) { c.grace_seconds = 45; }},
      {"strict mode gives 0 s and the first tick is a violation of 0 s",
       S::Monitoring{},
       {{.obs = O::AppForeground{kEditor}, .events = {E::GraceStarted{kEditor, 0}}},
        {.clock = T0 + 2s, .obs = O::Tick{T0 + 1s}, .events = {violation(kEditor, 0, 1)}}},
       S::Violation{T0 + 1s},
       strict},
      {"strict mode violation on a tick at the start instant counts 0",
       running(kEditor, T0),
       {{.obs = O::Tick{T0}, .events = {violation(kEditor, 0, 0)}}},
       S::Violation{T0},
       strict},
      {"unwatched application in Monitoring changes nothing",
       S::Monitoring{},
       {{.obs = O::AppForeground{kBrowser}}},
       S::Monitoring{}},
      {"watched identifiers compare case included",
       S::Monitoring{},
       {{.obs = O::AppForeground{"com.microsoft.vscode"}}},
       S::Monitoring{}},
      {"override application back in front",
       S::Overridden{kEditor, until, false},
       {{.obs = O::AppForeground{kEditor}}},
       S::Overridden{kEditor, until, true}},
      {"override application matches even when no longer watched",
       S::Overridden{kEditor, until, false},
       {{.obs = O::AppForeground{kEditor}}},
       S::Overridden{kEditor, until, true},
       [](Config& c) { c.watched_apps = {kTerminal}; }},
      {"another watched application during an override starts a countdown",
       S::Overridden{kEditor, until, true},
       {{.clock = T0 + 5min,
         .obs = O::AppForeground{kTerminal},
         .events = {E::GraceStarted{kTerminal, 300}}}},
       running(kTerminal, T0 + 5min)},
      {"an unwatched application during an override",
       S::Overridden{kEditor, until, true},
       {{.obs = O::AppForeground{kBrowser}}},
       S::Overridden{kEditor, until, false}},
      {"running countdown ignores another watched application",
       running(kEditor, T0 - 50s),
       {{.obs = O::AppForeground{kTerminal}}, {.obs = O::AppForeground{kEditor}}},
       running(kEditor, T0 - 50s)},
      {"unwatched application pauses a running countdown, adding the run",
       running(kEditor, T0 - 50s, 10s),
       {{.obs = O::AppForeground{kBrowser}}},
       paused(kEditor, T0 - 50s, 60s, R::ForegroundAway, T0)},
      {"watched application resumes a ForegroundAway pause and takes over the countdown",
       paused(kEditor, T0 - 50s, 60s, R::ForegroundAway, T0),
       {{.clock = T0 + 30s, .obs = O::AppForeground{kTerminal}}},
       running(kTerminal, T0 + 30s, 60s)},
      {"unwatched application leaves a ForegroundAway pause as it is",
       paused(kEditor, T0 - 50s, 60s, R::ForegroundAway, T0),
       {{.clock = T0 + 30s, .obs = O::AppForeground{"org.gimp.GIMP"}}},
       paused(kEditor, T0 - 50s, 60s, R::ForegroundAway, T0)},
      {"watched application does not resume a lock pause",
       paused(kEditor, T0 - 50s, 60s, R::ScreenLocked, T0),
       {{.clock = T0 + 30s, .obs = O::AppForeground{kEditor}}},
       paused(kEditor, T0 - 50s, 60s, R::ScreenLocked, T0)},
      {"watched application does not resume a sleep pause",
       paused(kEditor, T0 - 50s, 60s, R::SystemSlept, T0),
       {{.clock = T0 + 30s, .obs = O::AppForeground{kTerminal}}},
       paused(kEditor, T0 - 50s, 60s, R::SystemSlept, T0)},
      {"a running countdown that carries a pause reason is left alone",
       [] {
         S::Grace g = running(kEditor, T0 - 50s);
         g.paused_reason = R::ForegroundAway;
         return g;
       }(),
       {{.obs = O::AppForeground{kBrowser}}, {.obs = O::AppBackground{}}},
       [] {
         S::Grace g = running(kEditor, T0 - 50s);
         g.paused_reason = R::ForegroundAway;
         return g;
       }()},
      {"watched application in Idle", S::Idle{}, {{.obs = O::AppForeground{kEditor}}}, S::Idle{}},
      {"watched application in Resolved",
       S::Resolved{},
       {{.obs = O::AppForeground{kEditor}}},
       S::Resolved{}},
      {"watched application in Violation",
       S::Violation{T0 - 1s},
       {{.obs = O::AppForeground{kEditor}}},
       S::Violation{T0 - 1s}},

      // Background, lock, sleep and their ends.
      {"AppBackground pauses a running countdown",
       running(kEditor, T0 - 30s),
       {{.obs = O::AppBackground{}}},
       paused(kEditor, T0 - 30s, 30s, R::ForegroundAway, T0)},
      {"AppBackground leaves a lock pause",
       paused(kEditor, T0 - 30s, 5s, R::ScreenLocked, T0 - 1s),
       {{.obs = O::AppBackground{}}},
       paused(kEditor, T0 - 30s, 5s, R::ScreenLocked, T0 - 1s)},
      {"AppBackground in Monitoring",
       S::Monitoring{},
       {{.obs = O::AppBackground{}}},
       S::Monitoring{}},
      {"ScreenLocked pauses a running countdown",
       running(kEditor, T0 - 20s, 5s),
       {{.obs = O::ScreenLocked{}}},
       paused(kEditor, T0 - 20s, 25s, R::ScreenLocked, T0)},
      {"ScreenLocked does not replace a ForegroundAway pause",
       paused(kEditor, T0 - 20s, 5s, R::ForegroundAway, T0 - 10s),
       {{.obs = O::ScreenLocked{}}},
       paused(kEditor, T0 - 20s, 5s, R::ForegroundAway, T0 - 10s)},
      {"WillSleep pauses a running countdown",
       running(kEditor, T0 - 20s),
       {{.obs = O::WillSleep{}}},
       paused(kEditor, T0 - 20s, 20s, R::SystemSlept, T0)},
      {"WillSleep does not replace a lock pause",
       paused(kEditor, T0 - 20s, 5s, R::ScreenLocked, T0 - 10s),
       {{.obs = O::WillSleep{}}},
       paused(kEditor, T0 - 20s, 5s, R::ScreenLocked, T0 - 10s)},
      {"ScreenUnlocked resumes a lock pause, keeping the elapsed time",
       paused(kEditor, T0 - 1h, 25s, R::ScreenLocked, T0 - 50min),
       {{.obs = O::ScreenUnlocked{}}},
       running(kEditor, T0, 25s)},
      {"ScreenUnlocked does not resume a sleep pause",
       paused(kEditor, T0 - 1h, 25s, R::SystemSlept, T0 - 50min),
       {{.obs = O::ScreenUnlocked{}}},
       paused(kEditor, T0 - 1h, 25s, R::SystemSlept, T0 - 50min)},
      {"ScreenUnlocked does not resume a ForegroundAway pause",
       paused(kEditor, T0 - 1h, 25s, R::ForegroundAway, T0 - 1min),
       {{.obs = O::ScreenUnlocked{}}},
       paused(kEditor, T0 - 1h, 25s, R::ForegroundAway, T0 - 1min)},
      {"DidWake resumes a sleep pause",
       paused(kEditor, T0 - 1h, 25s, R::SystemSlept, T0 - 50min),
       {{.obs = O::DidWake{}}},
       running(kEditor, T0, 25s)},
      {"DidWake does not resume a ForegroundAway pause",
       paused(kEditor, T0 - 1h, 25s, R::ForegroundAway, T0 - 1min),
       {{.obs = O::DidWake{}}},
       paused(kEditor, T0 - 1h, 25s, R::ForegroundAway, T0 - 1min)},
      {"DidWake does not resume a lock pause",
       paused(kEditor, T0 - 1h, 25s, R::ScreenLocked, T0 - 50min),
       {{.obs = O::DidWake{}}},
       paused(kEditor, T0 - 1h, 25s, R::ScreenLocked, T0 - 50min)},
      {"lock, unlock, sleep and wake outside a countdown",
       S::Overridden{kEditor, until, true},
       {{.obs = O::ScreenLocked{}},
        {.obs = O::ScreenUnlocked{}},
        {.obs = O::WillSleep{}},
        {.obs = O::DidWake{}},
        {.obs = O::AppBackground{}}},
       S::Overridden{kEditor, until, true}},

      // 200 s, an hour locked, then 100 s more.
      {"200 s + 1 h lock + 100 s is a violation of 300 s",
       S::Monitoring{},
       {{.obs = O::AppForeground{kEditor}, .events = {E::GraceStarted{kEditor, 300}}},
        {.clock = T0 + 200s, .obs = O::Tick{T0 + 200s}},
        {.clock = T0 + 200s,
         .obs = O::ScreenLocked{},
         .state = paused(kEditor, T0, 200s, R::ScreenLocked, T0 + 200s)},
        {.clock = T0 + 3800s, .obs = O::Tick{T0 + 3800s}},          // not resolved by time
        {.clock = T0 + 3800s, .obs = O::AppForeground{kTerminal}},  // not resumed by a watched app
        {.clock = T0 + 3800s, .obs = O::WillSleep{}},               // not re-paused
        {.clock = T0 + 3800s, .obs = O::DidWake{}},                 // not resumed by waking
        {.clock = T0 + 3800s,
         .obs = O::ScreenUnlocked{},
         .state = running(kEditor, T0 + 3800s, 200s)},
        {.clock = T0 + 3900s, .obs = O::Tick{T0 + 3899s + 900ms}},
        {.clock = T0 + 3900s,
         .obs = O::Tick{T0 + 3900s},
         .events = {violation(kEditor, 300, 300)}}},
       S::Violation{T0 + 3900s}},

      // Ticks.
      {"override not yet over",
       S::Overridden{kEditor, until, true},
       {{.clock = until, .obs = O::Tick{until - 1ns}}},
       S::Overridden{kEditor, until, true}},
      {"override ends with its application away",
       S::Overridden{kEditor, until, false},
       {{.clock = until + 5s, .obs = O::Tick{until}, .events = {E::OverrideExpired{}}}},
       S::Monitoring{}},
      {"override ends with its application in front: a countdown from the tick instant",
       S::Overridden{kEditor, until, true},
       {{.clock = until + 5s,
         .obs = O::Tick{until},
         .events = {E::OverrideExpired{}, E::GraceStarted{kEditor, 300}}}},
       running(kEditor, until)},
      {"override ending in strict mode gives 0 s",
       S::Overridden{kEditor, until, true},
       {{.clock = until + 5s,
         .obs = O::Tick{until + 1s},
         .events = {E::OverrideExpired{}, E::GraceStarted{kEditor, 0}}}},
       running(kEditor, until + 1s),
       strict},
      {"away for 119.9 s stays paused, 120 s resolves",
       paused(kEditor, T0 - 100s, 40s, R::ForegroundAway, T0),
       {{.clock = T0 + 200s,
         .obs = O::Tick{T0 + 119s + 900ms},
         .state = paused(kEditor, T0 - 100s, 40s, R::ForegroundAway, T0)},
        {.clock = T0 + 200s, .obs = O::Tick{T0 + 120s}, .events = {E::GraceResolved{}}}},
       S::Monitoring{}},
      {"away pause without its instant is never resolved",
       [] {
         S::Grace g = paused(kEditor, T0 - 100s, 40s, R::ForegroundAway, T0);
         g.paused_at.reset();
         return g;
       }(),
       {{.clock = T0 + 1h, .obs = O::Tick{T0 + 1h}}},
       [] {
         S::Grace g = paused(kEditor, T0 - 100s, 40s, R::ForegroundAway, T0);
         g.paused_at.reset();
         return g;
       }()},
      {"paused countdown is never a violation",
       paused(kEditor, T0 - 1h, 299s, R::SystemSlept, T0),
       {{.clock = T0 + 1h, .obs = O::Tick{T0 + 1h}}},
       paused(kEditor, T0 - 1h, 299s, R::SystemSlept, T0),
       strict},
      {"299.9 s counts as 299; 300 s is a violation at the tick instant",
       running(kEditor, T0),
       {{.clock = T0 + 400s, .obs = O::Tick{T0 + 299s + 900ms}},
        {.clock = T0 + 400s, .obs = O::Tick{T0 + 300s}, .events = {violation(kEditor, 300, 300)}}},
       S::Violation{T0 + 300s}},
      {"earlier runs and the current run are counted together",
       running(kEditor, T0, 600ms),
       {{.clock = T0 + 400s,
         .obs = O::Tick{T0 + 299s + 400ms},
         .events = {violation(kEditor, 300, 300)}}},
       S::Violation{T0 + 299s + 400ms}},
      {"a late tick carries all counted seconds",
       running(kEditor, T0, 100s),
       {{.obs = O::Tick{T0 + 250s + 999ms}, .events = {violation(kEditor, 300, 350)}}},
       S::Violation{T0 + 250s + 999ms}},
      {"the violation names the default window's start, not the weekday's",
       running(kEditor, T0),
       {{.obs = O::Tick{T0 + 300s}, .events = {violation(kEditor, 300, 300, "22:05")}}},
       S::Violation{T0 + 300s},
       [](Config& c) {
         c.default_window.start = {22, 5};
         c.windows_by_weekday[0] = config::DailyWindow{{20, 0}, {6, 0}};  // T0 is a Monday
       }},
      {"ticks outside a countdown or override",
       S::Monitoring{},
       {{.obs = O::Tick{T0 + 1h}}},
       S::Monitoring{}},
      {"ticks in Violation", S::Violation{T0}, {{.obs = O::Tick{T0 + 1h}}}, S::Violation{T0}},
      {"ticks in Resolved", S::Resolved{}, {{.obs = O::Tick{T0 + 1h}}}, S::Resolved{}, strict},
      {"ticks in Idle", S::Idle{}, {{.obs = O::Tick{T0 + 1h}}}, S::Idle{}, strict},

      // Overrides.
      {"override of a running countdown lasts 30 min from the request",
       running(kEditor, T0 - 1min),
       {{.clock = T0 + 100s, .obs = O::OverrideRequested{}, .events = {E::OverrideUsed{}}}},
       S::Overridden{kEditor, T0 + 100s + 30min, true},
       nullptr,
       "UTC",
       Counters{1, 0, false}},
      {"override during a paused countdown",
       paused(kEditor, T0 - 1min, 30s, R::ForegroundAway, T0),
       {{.clock = T0 + 20s, .obs = O::OverrideRequested{}, .events = {E::OverrideUsed{}}}},
       S::Overridden{kEditor, T0 + 20s + 30min, true},
       overrides_left(1),
       "UTC",
       Counters{0, 0, false}},
      {"no override left",
       running(kEditor, T0 - 1min),
       {{.obs = O::OverrideRequested{}}},
       running(kEditor, T0 - 1min),
       overrides_left(0),
       "UTC",
       Counters{0, 0, false}},
      {"override outside a countdown",
       S::Monitoring{},
       {{.obs = O::OverrideRequested{}}},
       S::Monitoring{},
       nullptr,
       "UTC",
       Counters{2, 0, false}},
      {"override during an override",
       S::Overridden{kEditor, until, true},
       {{.obs = O::OverrideRequested{}}},
       S::Overridden{kEditor, until, true},
       nullptr,
       "UTC",
       Counters{2, 0, false}},
      {"override, app away, expiry",
       running(kEditor, T0 - 1min),
       {{.obs = O::OverrideRequested{}, .events = {E::OverrideUsed{}}},
        {.clock = T0 + 1min, .obs = O::AppForeground{kBrowser}},
        {.clock = T0 + 31min, .obs = O::Tick{T0 + 30min}, .events = {E::OverrideExpired{}}}},
       S::Monitoring{}},

      // Pauses.
      {"pause accepted in Idle",
       S::Idle{},
       {{.obs = O::PauseRequested{}, .events = {E::PauseUsed{}}}},
       S::Idle{},
       nullptr,
       "UTC",
       Counters{2, 1, true}},
      {"fourth pause of the month accepted in Monitoring",
       S::Monitoring{},
       {{.obs = O::PauseRequested{}, .events = {E::PauseUsed{}}}},
       S::Monitoring{},
       [](Config& c) { c.pauses_used_this_month = 3; },
       "UTC",
       Counters{2, 4, true}},
      {"fifth pause of the month refused",
       S::Idle{},
       {{.obs = O::PauseRequested{}}},
       S::Idle{},
       [](Config& c) { c.pauses_used_this_month = 4; },
       "UTC",
       Counters{2, 4, false}},
      {"second pause of the day refused",
       S::Idle{},
       {{.obs = O::PauseRequested{}, .events = {E::PauseUsed{}}},
        {.clock = T0 + 1min, .obs = O::WindowOpened{}, .events = {E::WindowOpened{}}},
        {.clock = T0 + 2min, .obs = O::PauseRequested{}}},
       S::Monitoring{},
       nullptr,
       "UTC",
       Counters{2, 1, true}},
      {"pause allowed again after the window completes",
       S::Monitoring{},
       {{.obs = O::WindowClosed{}, .events = {E::WindowCompleted{0, true, false, false}}},
        {.obs = O::PauseRequested{}, .events = {E::PauseUsed{}}}},
       S::Idle{},
       [](Config& c) {
         c.paused_today = true;
         c.pauses_used_this_month = 1;
       },
       "UTC",
       Counters{2, 2, true}},
      {"pause refused in Grace",
       running(kEditor, T0),
       {{.obs = O::PauseRequested{}}},
       running(kEditor, T0),
       nullptr,
       "UTC",
       Counters{2, 0, false}},
      {"pause refused in Overridden",
       S::Overridden{kEditor, until, true},
       {{.obs = O::PauseRequested{}}},
       S::Overridden{kEditor, until, true},
       nullptr,
       "UTC",
       Counters{2, 0, false}},
      {"pause refused in Violation",
       S::Violation{T0},
       {{.obs = O::PauseRequested{}}},
       S::Violation{T0},
       nullptr,
       "UTC",
       Counters{2, 0, false}},
      {"pause refused in Resolved",
       S::Resolved{},
       {{.obs = O::PauseRequested{}}},
       S::Resolved{},
       nullptr,
       "UTC",
       Counters{2, 0, false}},

      // The month of the allowances.
      {"first step with no month key resets the allowances",
       S::Idle{},
       {{.obs = O::Tick{T0}}},
       S::Idle{},
       [](Config& c) {
         c.last_month_key.reset();
         c.overrides_remaining_this_month = 0;
         c.pauses_used_this_month = 4;
         c.paused_today = true;
       },
       "UTC",
       Counters{2, 0, true, "2025-03"}},
      {"same month keeps the counters",
       S::Idle{},
       {{.obs = O::Tick{T0}}},
       S::Idle{},
       [](Config& c) {
         c.overrides_remaining_this_month = 0;
         c.pauses_used_this_month = 3;
       },
       "UTC",
       Counters{0, 3, false, "2025-03"}},
      {"override refused before local midnight is granted after it (Berlin)",
       running(kEditor, utc(2025, 2, 28, 22, 50)),
       {{.clock = utc(2025, 2, 28, 22, 59, 59), .obs = O::OverrideRequested{}},
        {.clock = utc(2025, 2, 28, 23, 0),
         .obs = O::OverrideRequested{},
         .events = {E::OverrideUsed{}}}},
       S::Overridden{kEditor, utc(2025, 2, 28, 23, 30), true},
       [](Config& c) {
         c.last_month_key = "2025-02";
         c.overrides_remaining_this_month = 0;
         c.pauses_used_this_month = 2;
       },
       "Europe/Berlin",
       Counters{1, 0, false, "2025-03"}},
      {"the same instant is still February in UTC",
       running(kEditor, utc(2025, 2, 28, 22, 50)),
       {{.clock = utc(2025, 2, 28, 23, 0), .obs = O::OverrideRequested{}}},
       running(kEditor, utc(2025, 2, 28, 22, 50)),
       [](Config& c) {
         c.last_month_key = "2025-02";
         c.overrides_remaining_this_month = 0;
       },
       "UTC",
       Counters{0, 0, false, "2025-02"}},
      {"pauses come back at local midnight (Tokyo, across the year)",
       S::Monitoring{},
       {{.clock = utc(2024, 12, 31, 14, 59, 59), .obs = O::PauseRequested{}},
        {.clock = utc(2024, 12, 31, 15, 0),
         .obs = O::PauseRequested{},
         .events = {E::PauseUsed{}}}},
       S::Monitoring{},
       [](Config& c) {
         c.last_month_key = "2024-12";
         c.pauses_used_this_month = 4;
       },
       "Asia/Tokyo",
       Counters{2, 1, true, "2025-01"}},
      {"an unknown zone name counts as UTC",
       S::Idle{},
       {{.clock = utc(2025, 2, 28, 23, 0), .obs = O::Tick{T0}}},
       S::Idle{},
       [](Config& c) {
         c.last_month_key = "2025-02";
         c.overrides_remaining_this_month = 0;
       },
       "Nowhere/Atlantis",
       Counters{0, 0, false, "2025-02"}},

      // The wall clock set back during a countdown: counted time never goes below zero.
      {"clock set back: a tick before the start counts 0 s and is no violation",
       running(kEditor, T0),
       {{.clock = T0 - 1h, .obs = O::Tick{T0 - 1h}}},
       running(kEditor, T0)},
      {"clock set back in strict mode: a violation of 0 s, not a negative count",
       running(kEditor, T0, 20s),
       {{.clock = T0 - 1h, .obs = O::Tick{T0 - 1h}, .events = {violation(kEditor, 0, 20)}}},
       S::Violation{T0 - 1h},
       strict},
      {"clock set back: a pause keeps the time counted so far",
       running(kEditor, T0, 200s),
       {{.clock = T0 - 1h,
         .obs = O::ScreenLocked{},
         .state = paused(kEditor, T0, 200s, R::ScreenLocked, T0 - 1h)},
        {.clock = T0 - 1h, .obs = O::ScreenUnlocked{}, .state = running(kEditor, T0 - 1h, 200s)},
        {.clock = T0 - 1h + 100s,
         .obs = O::Tick{T0 - 1h + 100s},
         .events = {violation(kEditor, 300, 300)}}},
       S::Violation{T0 - 1h + 100s}},
      {"a restored countdown with negative elapsed time counts from zero",
       running(kEditor, T0, -1000s),
       {{.obs = O::Tick{T0 + 10s}, .events = {violation(kEditor, 0, 0)}}},
       S::Violation{T0 + 10s},
       strict},
  };
}

TEST(StateMachine, TransitionTable) {
  for (const Case& c : transition_cases()) {
    SCOPED_TRACE(c.name);
    FakeClock clock(T0);
    FixedTimeZoneSource zones(c.zone);
    StateMachine machine(clock, zones);
    machine.set_state(c.start);
    Config config = base_config();
    if (c.setup) c.setup(config);

    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      clock.set_now(step.clock);
      EXPECT_EQ(machine.transition(step.obs, config), step.events) << "step " << i;
      if (step.state) {
        EXPECT_EQ(machine.state(), *step.state) << "step " << i;
      }
    }
    EXPECT_EQ(machine.state(), c.end);
    if (c.counters) {
      EXPECT_EQ(config.overrides_remaining_this_month, c.counters->overrides);
      EXPECT_EQ(config.pauses_used_this_month, c.counters->pauses);
      EXPECT_EQ(config.paused_today, c.counters->paused_today);
      EXPECT_EQ(config.last_month_key, c.counters->month_key);
    }
  }
}

TEST(StateMachine, StartsIdleAndLeavesUnrelatedConfigAlone) {
  FakeClock clock(T0);
  FixedTimeZoneSource zones("Europe/Berlin");
  StateMachine machine(clock, zones);
  EXPECT_EQ(machine.state(), S::Idle{});

  Config config = base_config();
  Config before = config;
  machine.transition(O::WindowOpened{}, config);
  machine.transition(O::AppForeground{kEditor}, config);
  clock.advance(10min);
  machine.transition(O::Tick{clock.now_utc()}, config);
  EXPECT_EQ(config, before);
}

// ---- JSON form of State ----

State read_text_ok(const std::string& text) {
  auto r = json::parse_text(text, State::deserialize);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().to_string());
  return r ? *r : State{};
}

TEST(StateJson, WritesEachVariantAndReadsItBack) {
  struct Row {
    State state;
    std::string text;
  };
  const Instant t = utc(2025, 3, 1, 22, 15, 7);
  const std::vector<Row> rows = {
      {S::Idle{}, R"("Idle")"},
      {S::Monitoring{}, R"("Monitoring")"},
      {S::Resolved{}, R"("Resolved")"},
      {S::Overridden{kEditor, t, true},
       R"({"Overridden":{"app_id":"com.microsoft.VSCode","until":"2025-03-01T22:15:07Z","app_foreground":true}})"},
      {paused(kEditor, t + 500ms, 200s + 250ms, R::ScreenLocked, t + 200s + 750ms),
       R"({"Grace":{"started_at":"2025-03-01T22:15:07.500Z","watched_app":"com.microsoft.VSCode","elapsed_before_current":[200,250000000],"paused":true,"paused_reason":"ScreenLocked","paused_at":"2025-03-01T22:18:27.750Z"}})"},
      {running(kTerminal, t, -500ms),
       R"({"Grace":{"started_at":"2025-03-01T22:15:07Z","watched_app":"com.apple.Terminal","elapsed_before_current":[-1,500000000],"paused":false,"paused_reason":null,"paused_at":null}})"},
      {paused(kEditor, t, 0ns, R::ForegroundAway, t + 1ns),
       R"({"Grace":{"started_at":"2025-03-01T22:15:07Z","watched_app":"com.microsoft.VSCode","elapsed_before_current":[0,0],"paused":true,"paused_reason":"ForegroundAway","paused_at":"2025-03-01T22:15:07.000000001Z"}})"},
      {paused(kEditor, t, 1s, R::SystemSlept, t + 1us),
       R"({"Grace":{"started_at":"2025-03-01T22:15:07Z","watched_app":"com.microsoft.VSCode","elapsed_before_current":[1,0],"paused":true,"paused_reason":"SystemSlept","paused_at":"2025-03-01T22:15:07.000001Z"}})"},
      {S::Violation{t}, R"({"Violation":{"violation_at":"2025-03-01T22:15:07Z"}})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(json::write_compact(row.state.serialize()), row.text);
    EXPECT_EQ(read_text_ok(row.text), row.state);
    auto from_value = json::parse_value(nlohmann::json::parse(row.text), State::deserialize);
    ASSERT_TRUE(from_value.has_value()) << from_value.error().to_string();
    EXPECT_EQ(*from_value, row.state);
  }
}

TEST(StateJson, ReadsTheAcceptedForms) {
  const Instant t = utc(2025, 3, 1, 22, 15, 7);
  struct Row {
    std::string text;
    State expected;
  };
  const std::vector<Row> rows = {
      {R"({"Idle":null})", S::Idle{}},
      {R"( {"Monitoring" : null} )", S::Monitoring{}},
      {R"({"Resolved":null})", S::Resolved{}},
      // Grace with only its required fields: running, no reason, no instant.
      {R"({"Grace":{"started_at":"2025-03-01T22:15:07Z","watched_app":"a","elapsed_before_current":[5,0],"paused":false}})",
       running("a", t, 5s)},
      // Fields in any order, other offsets, unknown members skipped.
      {R"({"Grace":{"paused_at":"2025-03-01T23:15:08+01:00","note":[1,{"x":null}],"paused":true,"paused_reason":"ForegroundAway","elapsed_before_current":[0,1],"watched_app":"a","started_at":"2025-03-01T17:15:07-05:00"}})",
       paused("a", t, 1ns, R::ForegroundAway, t + 1s)},
      {R"({"Grace":{"started_at":"2025-03-01T22:15:07Z","watched_app":"a","elapsed_before_current":[0,0],"paused":true,"paused_reason":{"ScreenLocked":null},"paused_at":"2025-03-01T22:15:07Z"}})",
       paused("a", t, 0ns, R::ScreenLocked, t)},
      // The array form of the variant's fields.
      {R"({"Grace":["2025-03-01T22:15:07Z","a",[3,0],true,"SystemSlept","2025-03-01T22:15:10Z"]})",
       paused("a", t, 3s, R::SystemSlept, t + 3s)},
      {R"({"Violation":["2025-03-01T22:15:07.25Z"]})", S::Violation{t + 250ms}},
      {R"({"Overridden":{"until":"2025-03-01T22:15:07Z","app_foreground":false,"app_id":"a"}})",
       S::Overridden{"a", t, false}},
      // A leap second reads as the first instant of the next minute.
      {R"({"Grace":{"started_at":"2016-12-31T23:59:60Z","watched_app":"a","elapsed_before_current":[0,0],"paused":true,"paused_reason":"ScreenLocked","paused_at":"2017-01-01T00:59:60.5+01:00"}})",
       paused("a", utc(2017, 1, 1, 0, 0, 0), 0ns, R::ScreenLocked, utc(2017, 1, 1, 0, 0, 0))},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(read_text_ok(row.text), row.expected);
  }
}

TEST(StateJson, ElapsedTimeLimits) {
  // A running countdown with the given elapsed time; `nulls` adds the optional fields as written.
  auto grace_with = [](const std::string& elapsed, bool nulls) {
    return R"({"Grace":{"started_at":"2025-03-01T22:15:07Z","watched_app":"a","elapsed_before_current":)" +
           elapsed + R"(,"paused":false)" +
           (nulls ? R"(,"paused_reason":null,"paused_at":null)" : "") + "}}";
  };
  struct Row {
    std::string elapsed;
    std::optional<SignedDuration> expected;  // nullopt: refused
  };
  const std::vector<Row> rows = {
      {"[9223372036854775,807000000]", SignedDuration{9223372036854775, 807000000}},
      {"[9223372036854775,807000001]", std::nullopt},
      {"[-9223372036854776,193000000]", SignedDuration{-9223372036854776, 193000000}},
      {"[-9223372036854776,192999999]", std::nullopt},
      {"[9223372036854775807,0]", std::nullopt},
      {"[0,999999999]", SignedDuration{0, 999999999}},
      {"[0,1000000000]", std::nullopt},
      {"[0,-1]", std::nullopt},
      {"[1.5,0]", std::nullopt},
      {"[1]", std::nullopt},
      {"[]", std::nullopt},
      {"[1,2,3]", std::nullopt},
      {R"({"secs":1,"nanos":0})", std::nullopt},
      {"5", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.elapsed);
    auto r = json::parse_text(grace_with(row.elapsed, false), State::deserialize);
    if (!row.expected) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    ASSERT_TRUE(r->is<S::Grace>());
    EXPECT_EQ(r->get_if<S::Grace>()->elapsed_before_current, *row.expected);
    // Written back unchanged.
    EXPECT_EQ(json::write_compact(r->serialize()), grace_with(row.elapsed, true));
  }
}

TEST(StateJson, RefusesWrongShapes) {
  struct Row {
    std::string text;
    std::string message;  // empty: any message
  };
  const std::string kVariants =
      "one of `Idle`, `Monitoring`, `Overridden`, `Grace`, `Resolved`, `Violation`";
  const std::vector<Row> rows = {
      {R"({"Grace":{"started_at":"2025-03-01T22:15:07Z","watched_app":"a","elapsed_before_current":[0,0]}})",
       "missing field `paused`"},
      {R"({"Grace":{"watched_app":"a","elapsed_before_current":[0,0],"paused":false}})",
       "missing field `started_at`"},
      {R"({"Violation":{}})", "missing field `violation_at`"},
      {R"({"Overridden":{"app_id":"a","until":"2025-03-01T22:15:07Z"}})",
       "missing field `app_foreground`"},
      {R"({"Overridden":{"app_id":"a","until":"2025-03-01T22:15:07Z","app_id":"b","app_foreground":true}})",
       "duplicate field `app_id`"},
      {R"("Sleeping")", "unknown variant `Sleeping`, expected " + kVariants},
      {R"({"idle":null})", "unknown variant `idle`, expected " + kVariants},
      {R"({"Grace":{"started_at":"2025-03-01T22:15:07Z","watched_app":"a","elapsed_before_current":[0,0],"paused":true,"paused_reason":"Asleep"}})",
       "unknown variant `Asleep`, expected one of `ForegroundAway`, `ScreenLocked`, `SystemSlept`"},
      {R"("Grace")", "invalid type: unit variant, expected struct variant State::Grace"},
      {R"("Violation")", ""},
      {R"({"Idle":{}})", ""},
      {R"({"Idle":false})", ""},
      {R"({"Idle":null,"Monitoring":null})", ""},
      {R"({})", ""},
      {R"(5)", ""},
      {R"(null)", ""},
      {R"(["Idle"])", ""},
      {R"({"Violation":{"violation_at":"yesterday"}})", ""},
      {R"({"Violation":{"violation_at":1740867307}})", ""},
      {R"({"Violation":{"violation_at":"2025-03-01T22:15:07"}})", ""},
      {R"({"Violation":null})", ""},
      {R"({"Grace":{"started_at":"2025-03-01T22:15:07Z","watched_app":"a","elapsed_before_current":[0,0],"paused":"no"}})",
       ""},
      {R"({"Grace":{"started_at":"2025-03-01T22:15:07Z","watched_app":7,"elapsed_before_current":[0,0],"paused":false}})",
       ""},
      {R"("Idle" x)", "trailing characters"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto r = json::parse_text(row.text, State::deserialize);
    ASSERT_FALSE(r.has_value());
    if (!row.message.empty()) {
      EXPECT_EQ(r.error().message, row.message);
    }
  }

  // The same messages over a parsed value, without a position.
  auto v = json::parse_value(
      nlohmann::json::parse(
          R"({"Grace":{"started_at":"2025-03-01T22:15:07Z","watched_app":"a","elapsed_before_current":[0,0]}})"),
      State::deserialize);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error(), json::Error{"missing field `paused`"});
  auto two_keys = json::parse_value(nlohmann::json::parse(R"({"Idle":null,"Resolved":null})"),
                                    State::deserialize);
  EXPECT_FALSE(two_keys.has_value());
}

// Until the instant tick_quiet_until names, a Tick changes nothing; at it, one does (none ever for
// the states no Tick moves). Checked against the machine itself, instant by instant near the
// boundary and at spread instants before it.
TEST(TickQuietUntil, NamesTheFirstInstantAtWhichATickActs) {
  struct Case {
    std::string name;
    S state;
    std::function<void(Config&)> setup = nullptr;
  };
  const Instant at = T0 + 1500ms;
  const std::vector<Case> cases = {
      {"idle", S::Idle{}},
      {"monitoring", S::Monitoring{}},
      {"resolved", S::Resolved{}},
      {"violation", S::Violation{T0}},
      {"override ends later", S::Overridden{kEditor, T0 + 30min + 250ms, true}},
      {"override ends now", S::Overridden{kEditor, at, false}},
      {"override ended before", S::Overridden{kEditor, T0, false}},
      {"countdown running", running(kEditor, T0 - 20s, 10s + 300ms)},
      {"countdown started after the clock", running(kEditor, T0 + 5min, 3s)},
      {"countdown that earlier runs used up", running(kEditor, T0, 301s)},
      {"strict countdown", running(kEditor, T0), strict},
      {"away from the watched app",
       paused(kEditor, T0 - 1min, 5s, R::ForegroundAway, T0 - 30s + 700ms)},
      {"away for too long already", paused(kEditor, T0 - 10min, 5s, R::ForegroundAway, T0 - 5min)},
      {"screen locked", paused(kEditor, T0 - 1min, 5s, R::ScreenLocked, T0 - 30s)},
      {"asleep", paused(kEditor, T0 - 1min, 5s, R::SystemSlept, T0 - 30s)},
  };
  FixedTimeZoneSource zones("UTC");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = base_config();
    if (c.setup) c.setup(config);
    const Instant quiet_until = tick_quiet_until(c.state, config, at);
    ASSERT_GE(quiet_until, at);
    // Whether a Tick at `t` changes the state, the configuration or yields events.
    const auto acts = [&](Instant t) {
      FakeClock clock(t);
      StateMachine machine(clock, zones);
      machine.set_state(c.state);
      Config after = config;
      const auto events = machine.transition(O::Tick{t}, after);
      return !events.empty() || !(machine.state() == c.state) || !(after == config);
    };
    const Instant last_probe = std::min(quiet_until, at + 10min);
    for (Instant t = at; t < last_probe; t += 997ms) ASSERT_FALSE(acts(t)) << "too late a bound";
    if (quiet_until == Instant::max()) continue;
    if (quiet_until > at) {
      ASSERT_FALSE(acts(quiet_until - 1ns)) << "too late a bound";
    }
    EXPECT_TRUE(acts(quiet_until)) << "too early a bound";
  }
}

}  // namespace
}  // namespace lumenwick::state_machine

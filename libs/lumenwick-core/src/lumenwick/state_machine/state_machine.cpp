#include "lumenwick/state_machine/state_machine.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "lumenwick/json/read.h"
#include "lumenwick/time/local.h"

namespace lumenwick::state_machine {

namespace {

// Durations and differences of instants are computed in 128-bit nanoseconds: instants restored
// from a file may lie centuries apart and elapsed times may be as long as their JSON form allows,
// so 64-bit nanoseconds could overflow.
__extension__ typedef __int128 Nanos;

constexpr Nanos kNanosPerSecond = 1'000'000'000;
// The bound of a SignedDuration: (2^63 - 1) milliseconds.
constexpr Nanos kMaxDurationNanos =
    static_cast<Nanos>(std::numeric_limits<std::int64_t>::max()) * 1'000'000;

Nanos nanos_of(time::Instant t) { return static_cast<Nanos>(t.time_since_epoch().count()); }

Nanos nanos_of(const SignedDuration& d) {
  return static_cast<Nanos>(d.seconds) * kNanosPerSecond + d.nanoseconds;
}

SignedDuration duration_of(Nanos n) {
  n = std::clamp(n, -kMaxDurationNanos, kMaxDurationNanos);
  Nanos seconds = n / kNanosPerSecond;
  Nanos rest = n % kNanosPerSecond;
  if (rest < 0) {
    seconds -= 1;
    rest += kNanosPerSecond;
  }
  return SignedDuration{static_cast<std::int64_t>(seconds), static_cast<std::uint32_t>(rest)};
}

// An instant from nanoseconds since the epoch, held inside the representable range.
time::Instant instant_at(Nanos n) {
  const Nanos lo = nanos_of(time::Instant::min()), hi = nanos_of(time::Instant::max());
  return time::Instant{std::chrono::nanoseconds{static_cast<std::int64_t>(std::clamp(n, lo, hi))}};
}

// Time from `from` to `to`, never negative: a wall clock set back while a countdown runs must not
// take counted time away again.
Nanos run_between(time::Instant from, time::Instant to) {
  return std::max<Nanos>(0, nanos_of(to) - nanos_of(from));
}

// Whole seconds from `from` to `to`, toward zero (negative when `to` is earlier).
Nanos whole_seconds_between(time::Instant from, time::Instant to) {
  return (nanos_of(to) - nanos_of(from)) / kNanosPerSecond;
}

std::uint32_t grace_given(const config::Config& config) {
  return config.strict_mode ? 0 : config.grace_seconds;
}

bool is_watched(const config::Config& config, const std::string& app_id) {
  return std::find(config.watched_apps.begin(), config.watched_apps.end(), app_id) !=
         config.watched_apps.end();
}

State::Grace new_countdown(std::string app_id, time::Instant started_at) {
  State::Grace g;
  g.started_at = started_at;
  g.watched_app = std::move(app_id);
  return g;
}

bool has_no_pause_marks(const State::Grace& g) {
  return !g.paused_reason.has_value() && !g.paused_at.has_value();
}

void pause(State::Grace& g, PauseReason reason, time::Instant now) {
  g.elapsed_before_current =
      duration_of(nanos_of(g.elapsed_before_current) + run_between(g.started_at, now));
  g.paused = true;
  g.paused_reason = reason;
  g.paused_at = now;
}

void resume(State::Grace& g, time::Instant now) {
  g.started_at = now;
  g.paused = false;
  g.paused_reason.reset();
  g.paused_at.reset();
}

bool paused_for(const State::Grace& g, PauseReason reason) {
  return g.paused && g.paused_reason == reason;
}

std::string window_start_text(const config::Config& config) {
  return fmt::format("{:02}:{:02}", config.default_window.start.hour,
                     config.default_window.start.minute);
}

// One step of the transition table. `now` is the machine's reading of the UTC clock.
class Step {
 public:
  Step(State& state, const config::Config& config, time::Instant now)
      : state_(state), config_(config), now_(now) {}

  std::vector<DomainEvent> run(const Observation& observation) {
    std::visit([this](const auto& o) { on(o); }, observation.value);
    return std::move(events_);
  }

 private:
  void emit(DomainEvent e) { events_.push_back(std::move(e)); }

  void start_countdown(std::string app_id, time::Instant started_at) {
    emit(DomainEvent::GraceStarted{app_id, grace_given(config_)});
    state_ = new_countdown(std::move(app_id), started_at);
  }

  void on(const Observation::WindowOpened&) {
    if (state_.is<State::Idle>()) {
      state_ = State::Monitoring{};
      emit(DomainEvent::WindowOpened{});
    }
  }

  void on(const Observation::WindowClosed& o) {
    bool clean = !state_.is<State::Violation>();
    state_ = State::Idle{};
    emit(DomainEvent::WindowCompleted{0, clean, o.unverified, o.after_gap});
  }

  void on(const Observation::AppForeground& o) {
    bool watched = is_watched(config_, o.app_id);
    if (state_.is<State::Monitoring>()) {
      if (watched) start_countdown(o.app_id, now_);
    } else if (auto* ov = state_.get_if<State::Overridden>()) {
      if (o.app_id == ov->app_id) {
        ov->app_foreground = true;
      } else if (watched) {
        // The override ends without expiring.
        start_countdown(o.app_id, now_);
      } else {
        ov->app_foreground = false;
      }
    } else if (auto* g = state_.get_if<State::Grace>()) {
      if (!g->paused && has_no_pause_marks(*g)) {
        if (!watched) pause(*g, PauseReason::ForegroundAway, now_);
      } else if (paused_for(*g, PauseReason::ForegroundAway) && watched) {
        resume(*g, now_);
        g->watched_app = o.app_id;
      }
    }
  }

  void on(const Observation::AppBackground&) {
    if (auto* g = state_.get_if<State::Grace>(); g && !g->paused && has_no_pause_marks(*g)) {
      pause(*g, PauseReason::ForegroundAway, now_);
    }
  }

  void on(const Observation::ScreenLocked&) {
    if (auto* g = state_.get_if<State::Grace>(); g && !g->paused) {
      pause(*g, PauseReason::ScreenLocked, now_);
    }
  }

  void on(const Observation::WillSleep&) {
    if (auto* g = state_.get_if<State::Grace>(); g && !g->paused) {
      pause(*g, PauseReason::SystemSlept, now_);
    }
  }

  void on(const Observation::ScreenUnlocked&) {
    if (auto* g = state_.get_if<State::Grace>(); g && paused_for(*g, PauseReason::ScreenLocked)) {
      resume(*g, now_);
    }
  }

  void on(const Observation::DidWake&) {
    if (auto* g = state_.get_if<State::Grace>(); g && paused_for(*g, PauseReason::SystemSlept)) {
      resume(*g, now_);
    }
  }

  void on(const Observation::Tick& o) {
    const time::Instant at = o.now;
    if (auto* ov = state_.get_if<State::Overridden>()) {
      if (ov->until > at) return;
      emit(DomainEvent::OverrideExpired{});
      if (ov->app_foreground) {
        start_countdown(ov->app_id, at);
      } else {
        state_ = State::Monitoring{};
      }
    } else if (auto* g = state_.get_if<State::Grace>()) {
      if (g->paused) {
        if (g->paused_reason == PauseReason::ForegroundAway && g->paused_at &&
            whole_seconds_between(*g->paused_at, at) > kForegroundAwayResolveAfterSeconds) {
          state_ = State::Monitoring{};
          emit(DomainEvent::GraceResolved{});
        }
        return;
      }
      const std::uint32_t given = grace_given(config_);
      const std::int64_t counted = g->counted_seconds(at);
      if (counted >= static_cast<std::int64_t>(given)) {
        emit(DomainEvent::Violation{g->watched_app, given, static_cast<std::uint64_t>(counted),
                                    window_start_text(config_)});
        state_ = State::Violation{at};
      }
    }
  }

  void on(const Observation::OverrideRequested&) {
    if (auto* g = state_.get_if<State::Grace>(); g && config_.overrides_remaining_this_month > 0) {
      std::string app_id = g->watched_app;
      state_ = State::Overridden{std::move(app_id), now_ + kOverrideLength, true};
      emit(DomainEvent::OverrideUsed{});
    }
  }

  void on(const Observation::PauseRequested&) {
    if ((state_.is<State::Idle>() || state_.is<State::Monitoring>()) && !config_.paused_today &&
        config_.pauses_used_this_month < kPausesPerMonth) {
      emit(DomainEvent::PauseUsed{});
    }
  }

  State& state_;
  const config::Config& config_;
  time::Instant now_;
  std::vector<DomainEvent> events_;
};

}  // namespace

std::int64_t State::Grace::counted_seconds(time::Instant at) const {
  const Nanos total = nanos_of(elapsed_before_current) + run_between(started_at, at);
  const Nanos seconds = std::max<Nanos>(0, total / kNanosPerSecond);
  return static_cast<std::int64_t>(
      std::min<Nanos>(seconds, std::numeric_limits<std::int64_t>::max()));
}

time::Instant State::Grace::first_counting(std::int64_t seconds) const {
  const Nanos needed =
      static_cast<Nanos>(seconds) * kNanosPerSecond - nanos_of(elapsed_before_current);
  if (needed <= 0) return time::Instant::min();
  return instant_at(nanos_of(started_at) + needed);
}

time::Instant tick_quiet_until(const State& state, const config::Config& config, time::Instant at) {
  const auto from_now_on = [at](time::Instant t) { return std::max(t, at); };
  if (const auto* ov = state.get_if<State::Overridden>()) return from_now_on(ov->until);
  if (const auto* g = state.get_if<State::Grace>()) {
    if (!g->paused) return from_now_on(g->first_counting(grace_given(config)));
    if (g->paused_reason != PauseReason::ForegroundAway || !g->paused_at) {
      return time::Instant::max();
    }
    // Resolved once more whole seconds than the limit have passed since the pause.
    return from_now_on(instant_at(nanos_of(*g->paused_at) +
                                  (kForegroundAwayResolveAfterSeconds + 1) * kNanosPerSecond));
  }
  return time::Instant::max();
}

std::string_view pause_reason_text(PauseReason reason) {
  switch (reason) {
    case PauseReason::ForegroundAway: return "ForegroundAway";
    case PauseReason::ScreenLocked: return "ScreenLocked";
    case PauseReason::SystemSlept: return "SystemSlept";
  }
  return "ForegroundAway";
}

SignedDuration SignedDuration::of(std::chrono::nanoseconds d) { return duration_of(d.count()); }

StateMachine::StateMachine(const time::Clock& clock, const time::TimeZoneSource& zones)
    : clock_(clock), zones_(zones) {}

std::vector<DomainEvent> StateMachine::transition(const Observation& observation,
                                                  config::Config& config) {
  const time::Instant now = clock_.now_utc();

  // A new local month restores the allowances before anything else is decided.
  auto zone = time::Zone::find(zones_.current_zone_name());
  const time::Zone local = zone ? *zone : time::Zone::utc();
  std::string key = time::month_key(local.local_date(now));
  if (config.last_month_key != key) {
    config.overrides_remaining_this_month = kOverridesPerMonth;
    config.pauses_used_this_month = 0;
    config.last_month_key = std::move(key);
  }

  std::vector<DomainEvent> events = Step(state_, config, now).run(observation);

  for (const DomainEvent& e : events) {
    if (e.is<DomainEvent::WindowCompleted>()) {
      config.paused_today = false;
    } else if (e.is<DomainEvent::OverrideUsed>()) {
      if (config.overrides_remaining_this_month > 0) --config.overrides_remaining_this_month;
    } else if (e.is<DomainEvent::PauseUsed>()) {
      if (config.pauses_used_this_month <= kPausesPerMonth - 1) ++config.pauses_used_this_month;
      config.paused_today = true;
    }
  }
  return events;
}

// ---- JSON form ----

namespace {

constexpr std::string_view kStateVariants =
    "one of `Idle`, `Monitoring`, `Overridden`, `Grace`, `Resolved`, `Violation`";
constexpr std::string_view kReasonVariants =
    "one of `ForegroundAway`, `ScreenLocked`, `SystemSlept`";
constexpr std::string_view kInstantExpected = "an RFC 3339 date-time";
constexpr std::string_view kDurationExpected = "a tuple of size 2";

json::Error error(std::string message) { return json::Error{std::move(message)}; }

json::Result<time::Instant> read_instant(json::Source& src) {
  auto text = src.read_string(kInstantExpected);
  if (!text) return std::unexpected(text.error());
  auto t = time::parse_rfc3339(*text);
  if (!t) {
    return std::unexpected(src.locate(
        error(json::invalid_value_message(json::describe_string(*text), kInstantExpected))));
  }
  return *t;
}

// [whole seconds, nanoseconds 0..999999999], within +/-(2^63 - 1) milliseconds in all.
json::Result<SignedDuration> read_duration(json::Source& src) {
  auto kind = src.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != json::Kind::Array) {
    return std::unexpected(src.locate(src.invalid_type(kDurationExpected)));
  }
  if (auto b = src.begin_array(); !b) return std::unexpected(b.error());
  auto fail_inside = [&](json::Error e) -> json::Result<SignedDuration> {
    src.recover_container();
    return std::unexpected(src.locate(std::move(e)));
  };
  auto next = [&](std::size_t index) -> json::Result<void> {
    auto more = src.has_next_element();
    if (!more) return std::unexpected(more.error());
    if (!*more)
      return std::unexpected(error(json::invalid_length_message(index, kDurationExpected)));
    return {};
  };

  if (auto n = next(0); !n) return fail_inside(n.error());
  auto seconds = json::read_i64(src);
  if (!seconds) return fail_inside(seconds.error());
  if (auto n = next(1); !n) return fail_inside(n.error());
  auto nanos = json::read_u32(src);
  if (!nanos) return fail_inside(nanos.error());
  if (*nanos >= kNanosPerSecond) {
    return fail_inside(error(json::invalid_value_message(json::describe_unsigned(*nanos),
                                                         "nanoseconds below 1000000000")));
  }
  SignedDuration d{*seconds, *nanos};
  Nanos total = nanos_of(d);
  if (total > kMaxDurationNanos || total < -kMaxDurationNanos) {
    return fail_inside(error(json::invalid_value_message(
        fmt::format("duration of {} s and {} ns", *seconds, *nanos),
        "a duration within 9223372036854775807 milliseconds either way")));
  }
  if (auto e = src.end_array(); !e) return std::unexpected(src.locate(e.error()));
  return d;
}

// The tag of an externally tagged enumeration: a string, or an object whose one key is the tag
// (its value is then read by the caller, who closes the object with end_variant_object).
struct Tag {
  std::string name;
  bool in_object = false;
};

json::Result<Tag> read_tag(json::Source& src) {
  auto kind = src.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == json::Kind::String) {
    auto name = src.read_string("variant identifier");
    if (!name) return std::unexpected(name.error());
    return Tag{std::move(*name), false};
  }
  if (*kind == json::Kind::Object) {
    auto name = src.begin_variant_object();
    if (!name) return std::unexpected(name.error());
    return Tag{std::move(*name), true};
  }
  return std::unexpected(src.not_an_enum());
}

// The value beside a unit variant's name in the object form: null only.
json::Result<void> read_unit_value(json::Source& src) {
  auto is_null = src.take_null();
  if (!is_null) return std::unexpected(is_null.error());
  if (!*is_null) return std::unexpected(src.locate(src.invalid_type("unit")));
  return {};
}

json::Result<PauseReason> read_pause_reason(json::Source& src) {
  auto tag = read_tag(src);
  if (!tag) return std::unexpected(tag.error());
  std::optional<PauseReason> reason;
  for (PauseReason r :
       {PauseReason::ForegroundAway, PauseReason::ScreenLocked, PauseReason::SystemSlept}) {
    if (tag->name == pause_reason_text(r)) reason = r;
  }
  if (!reason) {
    return std::unexpected(
        src.locate(error(json::unknown_variant_message(tag->name, kReasonVariants))));
  }
  if (tag->in_object) {
    if (auto v = read_unit_value(src); !v) return std::unexpected(v.error());
    if (auto e = src.end_variant_object(); !e) return std::unexpected(e.error());
  }
  return *reason;
}

json::Result<State::Overridden> read_overridden(json::Source& src) {
  static const json::Fields<State::Overridden> fields{
      json::field("app_id", &State::Overridden::app_id, json::read_string),
      json::field("until", &State::Overridden::until, read_instant),
      json::field("app_foreground", &State::Overridden::app_foreground, json::read_bool)};
  return json::read_record<State::Overridden>(src, "variant State::Overridden", fields);
}

json::Result<State::Grace> read_grace(json::Source& src) {
  static const json::Fields<State::Grace> fields{
      json::field("started_at", &State::Grace::started_at, read_instant),
      json::field("watched_app", &State::Grace::watched_app, json::read_string),
      json::field("elapsed_before_current", &State::Grace::elapsed_before_current, read_duration),
      json::field("paused", &State::Grace::paused, json::read_bool),
      json::field("paused_reason", &State::Grace::paused_reason,
                  json::optional_of(read_pause_reason), json::Presence::Optional),
      json::field("paused_at", &State::Grace::paused_at, json::optional_of(read_instant),
                  json::Presence::Optional)};
  return json::read_record<State::Grace>(src, "variant State::Grace", fields);
}

json::Result<State::Violation> read_violation(json::Source& src) {
  static const json::Fields<State::Violation> fields{
      json::field("violation_at", &State::Violation::violation_at, read_instant)};
  return json::read_record<State::Violation>(src, "variant State::Violation", fields);
}

template <class T>
json::Result<State> as_state(json::Result<T> r) {
  if (!r) return std::unexpected(r.error());
  return State(std::move(*r));
}

nlohmann::ordered_json instant_json(time::Instant t) { return time::rfc3339_z_fraction(t); }

template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& v, auto write) {
  if (!v) return nullptr;
  return write(*v);
}

nlohmann::ordered_json tagged(std::string_view name, nlohmann::ordered_json fields) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out[std::string(name)] = std::move(fields);
  return out;
}

}  // namespace

json::Result<State> State::deserialize(json::Source& src) {
  auto tag = read_tag(src);
  if (!tag) return std::unexpected(tag.error());
  const std::string& name = tag->name;

  auto unit_state = [&]() -> std::optional<State> {
    if (name == "Idle") return State(Idle{});
    if (name == "Monitoring") return State(Monitoring{});
    if (name == "Resolved") return State(Resolved{});
    return std::nullopt;
  }();
  const bool with_fields = name == "Overridden" || name == "Grace" || name == "Violation";
  if (!unit_state && !with_fields) {
    return std::unexpected(src.locate(error(json::unknown_variant_message(name, kStateVariants))));
  }

  if (!tag->in_object) {
    if (unit_state) return *unit_state;
    return std::unexpected(src.locate(error(json::invalid_type_message(
        "unit variant", fmt::format("struct variant State::{}", name)))));
  }

  json::Result<State> out = std::unexpected(error("unreachable"));
  if (unit_state) {
    if (auto v = read_unit_value(src); !v) return std::unexpected(v.error());
    out = std::move(*unit_state);
  } else if (name == "Overridden") {
    out = as_state(read_overridden(src));
  } else if (name == "Grace") {
    out = as_state(read_grace(src));
  } else {
    out = as_state(read_violation(src));
  }
  if (!out) return out;
  if (auto e = src.end_variant_object(); !e) return std::unexpected(e.error());
  return out;
}

nlohmann::ordered_json State::serialize() const {
  using nlohmann::ordered_json;
  struct Writer {
    ordered_json operator()(const Idle&) const { return "Idle"; }
    ordered_json operator()(const Monitoring&) const { return "Monitoring"; }
    ordered_json operator()(const Resolved&) const { return "Resolved"; }
    ordered_json operator()(const Overridden& o) const {
      ordered_json f = ordered_json::object();
      f["app_id"] = o.app_id;
      f["until"] = instant_json(o.until);
      f["app_foreground"] = o.app_foreground;
      return tagged("Overridden", std::move(f));
    }
    ordered_json operator()(const Grace& g) const {
      ordered_json f = ordered_json::object();
      f["started_at"] = instant_json(g.started_at);
      f["watched_app"] = g.watched_app;
      ordered_json elapsed = ordered_json::array();
      elapsed.push_back(g.elapsed_before_current.seconds);
      elapsed.push_back(g.elapsed_before_current.nanoseconds);
      f["elapsed_before_current"] = std::move(elapsed);
      f["paused"] = g.paused;
      f["paused_reason"] = optional_json(
          g.paused_reason, [](PauseReason r) { return ordered_json(pause_reason_text(r)); });
      f["paused_at"] = optional_json(g.paused_at, instant_json);
      return tagged("Grace", std::move(f));
    }
    ordered_json operator()(const Violation& v) const {
      ordered_json f = ordered_json::object();
      f["violation_at"] = instant_json(v.violation_at);
      return tagged("Violation", std::move(f));
    }
  };
  return std::visit(Writer{}, value);
}

}  // namespace lumenwick::state_machine

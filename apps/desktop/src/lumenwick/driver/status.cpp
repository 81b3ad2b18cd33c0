#include "lumenwick/driver/status.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumenwick/driver/night.h"
#include "lumenwick/platform/shell_port.h"
#include "lumenwick/time/local.h"

namespace lumenwick::driver {

namespace sm = state_machine;

namespace {

nlohmann::ordered_json optional_json(const std::optional<std::uint32_t>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json optional_json(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

std::uint32_t clamp_u32(std::int64_t v) {
  if (v < 0) return 0;
  if (v > static_cast<std::int64_t>(UINT32_MAX)) return UINT32_MAX;
  return static_cast<std::uint32_t>(v);
}

std::int64_t floor_unix_seconds(time::Instant t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

std::uint8_t pauses_remaining(const config::Config& config) {
  const int left = static_cast<int>(sm::kPausesPerMonth) - config.pauses_used_this_month;
  return static_cast<std::uint8_t>(std::max(0, left));
}

StatusPayload StatusPayload::initial(const config::Config& config) {
  StatusPayload s;
  s.overrides_remaining = config.overrides_remaining_this_month;
  s.pauses_remaining = driver::pauses_remaining(config);
  s.paused_today = config.paused_today;
  return s;
}

nlohmann::ordered_json StatusPayload::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["state"] = state;
  j["streak"] = streak;
  j["grace_remaining_seconds"] = optional_json(grace_remaining_seconds);
  j["grace_total_seconds"] = optional_json(grace_total_seconds);
  j["watched_app_in_grace"] = optional_json(watched_app_in_grace);
  j["grace_paused"] = grace_paused;
  j["override_remaining_seconds"] = optional_json(override_remaining_seconds);
  j["overridden_app"] = optional_json(overridden_app);
  j["overrides_remaining"] = overrides_remaining;
  j["pauses_remaining"] = pauses_remaining;
  if (current_window) {
    nlohmann::ordered_json w = nlohmann::ordered_json::object();
    w["start"] = current_window->start;
    w["end"] = current_window->end;
    j["current_window"] = std::move(w);
  } else {
    j["current_window"] = nullptr;
  }
  j["paused_today"] = paused_today;
  j["last_fall_pardoned"] = last_fall_pardoned;
  return j;
}

std::string_view state_name(const sm::State& state) {
  struct V {
    std::string_view operator()(const sm::State::Idle&) const { return "idle"; }
    std::string_view operator()(const sm::State::Monitoring&) const { return "monitoring"; }
    std::string_view operator()(const sm::State::Overridden&) const { return "overridden"; }
    std::string_view operator()(const sm::State::Grace&) const { return "grace"; }
    std::string_view operator()(const sm::State::Resolved&) const { return "resolved"; }
    std::string_view operator()(const sm::State::Violation&) const { return "violation"; }
  };
  return std::visit(V{}, state.value);
}

StatusPayload build_status(const StatusInputs& in, time::Instant now, const time::Zone& zone) {
  StatusPayload s;
  s.state = std::string(state_name(in.state));
  const bool fallen = in.state.is<sm::State::Violation>() && !in.last_fall_pardoned;
  s.streak = fallen ? 0 : in.streak;
  if (const auto* g = in.state.get_if<sm::State::Grace>()) {
    s.grace_paused = g->paused;
    if (!g->paused) {
      const std::uint32_t total = in.config.strict_mode ? 0 : in.config.grace_seconds;
      const std::int64_t used = g->counted_seconds(now);
      s.grace_total_seconds = total;
      s.grace_remaining_seconds = clamp_u32(static_cast<std::int64_t>(total) - used);
      s.watched_app_in_grace = friendly_app_name(g->watched_app);
    }
  }
  if (const auto* o = in.state.get_if<sm::State::Overridden>()) {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(o->until - now).count();
    s.override_remaining_seconds = clamp_u32(left);
    s.overridden_app = friendly_app_name(o->app_id);
  }
  s.overrides_remaining = in.config.overrides_remaining_this_month;
  s.pauses_remaining = pauses_remaining(in.config);
  if (in.window_open || night::is_in_window(now, zone, in.config.default_window)) {
    s.current_window = WindowInfo{in.config.default_window.start.to_string(),
                                  in.config.default_window.end.to_string()};
  }
  s.paused_today = in.config.paused_today;
  s.last_fall_pardoned = in.last_fall_pardoned;
  return s;
}

time::Instant status_holds_until(const StatusInputs& in, time::Instant at, const time::Zone& zone) {
  using std::chrono::seconds;
  time::Instant until = time::Instant::max();
  if (const auto* g = in.state.get_if<sm::State::Grace>(); g && !g->paused) {
    const std::int64_t counted = g->counted_seconds(at);
    if (counted < std::numeric_limits<std::int64_t>::max()) {
      until = std::min(until, g->first_counting(counted + 1));
    }
    until = std::min(until, time::Instant{std::chrono::floor<seconds>(at) + seconds(1)});
  }
  if (const auto* o = in.state.get_if<sm::State::Overridden>(); o && o->until > at) {
    // The whole seconds left drop by one just after each whole second before the end.
    const auto left = std::chrono::duration_cast<seconds>(o->until - at);
    until = std::min(until, o->until - left);
  }
  if (!in.window_open) {
    const std::array<std::uint32_t, 2> marks{
        in.config.default_window.start.seconds_after_midnight(),
        in.config.default_window.end.seconds_after_midnight()};
    until = std::min(until, time::next_local_mark(zone, at, marks));
  }
  return until;
}

std::string tray_title(const sm::State& state, const StatusPayload& status, std::uint32_t streak,
                       time::Instant now) {
  if (state.is<sm::State::Overridden>()) return "\U0001F6E1 override";
  if (const auto* g = state.get_if<sm::State::Grace>()) {
    if (g->paused) return "\u23F8 paused";
    const std::uint32_t left = status.grace_remaining_seconds.value_or(0);
    const bool even = floor_unix_seconds(now) % 2 == 0;
    return fmt::format("{} {:02}:{:02}", even ? kCountdownGlyphEven : kCountdownGlyphOdd, left / 60,
                       left % 60);
  }
  if (state.is<sm::State::Violation>() && !status.last_fall_pardoned) return "\u26A0 0";
  return fmt::format("{}", streak);
}

SharedState initial_shared_state(const config::Config& config) {
  return SharedState{StatusPayload::initial(config), config_to_payload(config), {}};
}

StatusPayload publish_state(platform::ShellPort& shell, const SharedHandle& shared,
                            const StatusInputs& in, time::Instant now, const time::Zone& zone,
                            std::optional<config::Config>* stored) {
  StatusPayload status = build_status(in, now, zone);
  if (shared) {
    if (stored && *stored == in.config) {
      (void)shared->with([&](SharedState& s) { s.status = status; });
    } else {
      ConfigPayload view = config_to_payload(in.config);
      const bool done = shared
                            ->with([&](SharedState& s) {
                              s.status = status;
                              s.config = std::move(view);
                            })
                            .has_value();
      if (stored) {
        if (done) {
          *stored = in.config;
        } else {
          stored->reset();
        }
      }
    }
  }
  const std::string title = tray_title(in.state, status, in.streak, now);
  if (auto* changes = dynamic_cast<ChangesOnlyShellPort*>(&shell)) {
    changes->publish(status, kTrayId, title);
  } else {
    (void)shell.emit(kStatusChangedEvent, status.to_json());
    (void)shell.set_tray_title(kTrayId, title);
  }
  return status;
}

void publish_settings_sync(platform::ShellPort& shell, const SharedHandle& shared,
                           const settings_sync::SettingsSyncPayload& payload) {
  if (shared) {
    (void)shared->with([&](SharedState& s) { s.settings_sync = payload; });
  }
  (void)shell.emit(kSettingsSyncChangedEvent, payload.to_json());
}

void clear_tray(platform::ShellPort& shell) { (void)shell.set_tray_title(kTrayId, ""); }

ChangesOnlyShellPort::ChangesOnlyShellPort(std::shared_ptr<platform::ShellPort> inner)
    : inner_(std::move(inner)) {}

ChangesOnlyShellPort::~ChangesOnlyShellPort() = default;

std::expected<std::filesystem::path, std::string> ChangesOnlyShellPort::app_data_dir() const {
  return inner_->app_data_dir();
}

std::expected<void, std::string> ChangesOnlyShellPort::emit(std::string_view event,
                                                            const nlohmann::ordered_json& payload) {
  if (event != kStatusChangedEvent) return inner_->emit(event, payload);
  std::lock_guard lock(mutex_);
  last_published_.reset();
  return emit_status(payload);
}

std::expected<bool, std::string> ChangesOnlyShellPort::set_tray_title(std::string_view tray_id,
                                                                      std::string_view title) {
  std::lock_guard lock(mutex_);
  return set_title(tray_id, title);
}

void ChangesOnlyShellPort::publish(const StatusPayload& status, std::string_view tray_id,
                                   std::string_view title) {
  std::lock_guard lock(mutex_);
  if (!(last_published_ && *last_published_ == status)) {
    last_published_.reset();
    if (emit_status(status.to_json()) && last_status_) last_published_ = status;
  }
  (void)set_title(tray_id, title);
}

bool ChangesOnlyShellPort::settled() const {
  std::lock_guard lock(mutex_);
  return last_published_.has_value() && last_title_.has_value();
}

std::expected<void, std::string> ChangesOnlyShellPort::emit_status(
    const nlohmann::ordered_json& payload) {
  if (last_status_ && *last_status_ == payload) return {};
  auto sent = inner_->emit(kStatusChangedEvent, payload);
  if (sent) {
    last_status_ = std::make_unique<nlohmann::ordered_json>(payload);
  } else {
    last_status_.reset();
  }
  return sent;
}

std::expected<bool, std::string> ChangesOnlyShellPort::set_title(std::string_view tray_id,
                                                                 std::string_view title) {
  if (last_title_ && last_title_->first == tray_id && last_title_->second == title) return true;
  auto set = inner_->set_tray_title(tray_id, title);
  if (set && *set) {
    last_title_.emplace(std::string(tray_id), std::string(title));
  } else {
    last_title_.reset();
  }
  return set;
}

}  // namespace lumenwick::driver

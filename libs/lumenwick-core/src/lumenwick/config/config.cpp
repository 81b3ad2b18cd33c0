#include "lumenwick/config/config.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumenwick/config/config_rules.h"
#include "lumenwick/json/read.h"
#include "lumenwick/json/write.h"

namespace lumenwick::config {
namespace {

// Reads one piece of "HH:MM" the way an unsigned 32-bit decimal is read from text: ASCII digits,
// one optional leading "+", leading zeros allowed.
std::expected<std::uint32_t, std::string> parse_u32_piece(std::string_view piece) {
  if (piece.empty()) return std::unexpected("cannot parse integer from empty string");
  std::string_view digits = piece;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected("invalid digit found in string");
  }
  // Digits are taken left to right and the first fault found is the answer: an overflow is
  // reported as soon as it happens, even when a bad character follows ("99999999999x").
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected("invalid digit found in string");
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected("number too large to fit in target type");
    }
  }
  return static_cast<std::uint32_t>(value);
}

constexpr std::string_view kModeVariants = "one of `Honor`, `Public`, `Hardcore`";

std::optional<Mode> mode_from_text(std::string_view text) {
  if (text == "Public" || text == "Honor") return Mode::Public;
  if (text == "Hardcore") return Mode::Hardcore;
  return std::nullopt;
}

}  // namespace

std::string TimeOfDay::to_string() const { return fmt::format("{:02}:{:02}", hour, minute); }

std::string_view mode_text(Mode mode) { return mode == Mode::Hardcore ? "Hardcore" : "Public"; }

std::string default_server_url() { return std::string("https://") + LUMENWICK_SERVICE_HOST; }

// ---- readers ---------------------------------------------------------------------------------

std::expected<TimeOfDay, json::Error> read_time_of_day(json::Source& src) {
  auto text = json::read_string(src);
  if (!text) return std::unexpected(text.error());
  // These faults are found after the string was read whole; like every error of a value's own
  // rules they carry no position yet: the enclosing record or map places it when it gives up
  // (after its closing bracket, if that is next), and a time read on its own has none.
  auto fail = [](std::string message) { return std::unexpected(json::Error{std::move(message)}); };
  std::string_view s = *text;
  auto colon = s.find(':');
  if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos) {
    return fail("invalid time format");
  }
  auto hour = parse_u32_piece(s.substr(0, colon));
  if (!hour) return fail(hour.error());
  auto minute = parse_u32_piece(s.substr(colon + 1));
  if (!minute) return fail(minute.error());
  if (*hour > 23 || *minute > 59)
    return fail(ConfigError::of(ConfigError::Kind::InvalidTime).to_string());
  return TimeOfDay{*hour, *minute};
}

std::expected<DailyWindow, json::Error> read_daily_window(json::Source& src) {
  static const json::Fields<DailyWindow> fields{
      json::field("start", &DailyWindow::start, read_time_of_day),
      json::field("end", &DailyWindow::end, read_time_of_day),
  };
  return json::read_record<DailyWindow>(src, "DailyWindow", fields);
}

std::expected<WeekdayWindows, json::Error> read_weekday_windows(json::Source& src) {
  auto kind = src.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != json::Kind::Object) return std::unexpected(src.locate(src.invalid_type("a map")));
  if (auto b = src.begin_object(); !b) return std::unexpected(b.error());
  WeekdayWindows out;
  auto fail_inside = [&src](json::Error e) {
    src.recover_container();
    return std::unexpected(src.locate(std::move(e)));
  };
  while (true) {
    auto key = src.next_unsigned_key("u32", std::numeric_limits<std::uint32_t>::max());
    if (!key) return fail_inside(key.error());
    if (!*key) break;
    auto window = read_daily_window(src);
    if (!window) return fail_inside(window.error());
    out[static_cast<std::uint32_t>(**key)] = *window;  // a repeated number: the later one stays
  }
  if (auto e = src.end_object(); !e) return std::unexpected(e.error());
  return out;
}

std::expected<Mode, json::Error> read_mode(json::Source& src) {
  auto kind = src.peek();
  if (!kind) return std::unexpected(kind.error());
  auto unknown = [&src](std::string_view text) {
    return std::unexpected(
        src.locate(json::Error{json::unknown_variant_message(text, kModeVariants)}));
  };
  if (*kind == json::Kind::String) {
    auto text = src.read_string("variant identifier");
    if (!text) return std::unexpected(text.error());
    auto mode = mode_from_text(*text);
    if (!mode) return unknown(*text);
    return *mode;
  }
  if (*kind == json::Kind::Object) {
    auto name = src.begin_variant_object();
    if (!name) return std::unexpected(name.error());
    auto mode = mode_from_text(*name);
    if (!mode) return unknown(*name);
    auto is_null = src.take_null();
    if (!is_null) return std::unexpected(is_null.error());
    if (!*is_null) return std::unexpected(src.locate(src.invalid_type("unit")));
    if (auto e = src.end_variant_object(); !e) return std::unexpected(e.error());
    return *mode;
  }
  return std::unexpected(src.not_an_enum());
}

std::expected<Config, json::Error> read_config(json::Source& src) {
  using json::Presence;
  static const json::Fields<Config> fields{
      json::field("windows_by_weekday", &Config::windows_by_weekday, read_weekday_windows),
      json::field("weekends_off", &Config::weekends_off, json::read_bool),
      json::field("default_window", &Config::default_window, read_daily_window),
      json::field("grace_seconds", &Config::grace_seconds, json::read_u32),
      json::field("strict_mode", &Config::strict_mode, json::read_bool),
      json::field("watched_apps", &Config::watched_apps, json::vector_of(json::read_string)),
      json::field("mode", &Config::mode, read_mode),
      json::field("overrides_remaining_this_month", &Config::overrides_remaining_this_month,
                  json::read_u8),
      json::field("pauses_used_this_month", &Config::pauses_used_this_month, json::read_u8),
      json::field("last_month_key", &Config::last_month_key, json::optional_of(json::read_string),
                  Presence::Optional),
      json::field("server_url", &Config::server_url, json::read_string, Presence::Defaulted),
      json::field("paused_today", &Config::paused_today, json::read_bool, Presence::Defaulted),
      json::field("idle_threshold_secs", &Config::idle_threshold_secs, json::read_u32,
                  Presence::Defaulted),
      json::field("usage_tracking_enabled", &Config::usage_tracking_enabled, json::read_bool,
                  Presence::Defaulted),
  };
  return json::read_record<Config>(src, "Config", fields, Config::defaults());
}

std::expected<Config, json::Error> Config::from_json_string(std::string_view text) {
  return json::parse_text(text, read_config);
}

// ---- writers ---------------------------------------------------------------------------------

nlohmann::ordered_json time_of_day_json(const TimeOfDay& t) { return t.to_string(); }

nlohmann::ordered_json daily_window_json(const DailyWindow& w) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["start"] = time_of_day_json(w.start);
  out["end"] = time_of_day_json(w.end);
  return out;
}

nlohmann::ordered_json weekday_windows_json(const WeekdayWindows& m) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [day, window] : m) out[std::to_string(day)] = daily_window_json(window);
  return out;
}

nlohmann::ordered_json config_json(const Config& c) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["windows_by_weekday"] = weekday_windows_json(c.windows_by_weekday);
  out["weekends_off"] = c.weekends_off;
  out["default_window"] = daily_window_json(c.default_window);
  out["grace_seconds"] = c.grace_seconds;
  out["strict_mode"] = c.strict_mode;
  out["watched_apps"] = c.watched_apps;
  out["mode"] = mode_text(c.mode);
  out["overrides_remaining_this_month"] = c.overrides_remaining_this_month;
  out["pauses_used_this_month"] = c.pauses_used_this_month;
  out["last_month_key"] =
      c.last_month_key ? nlohmann::ordered_json(*c.last_month_key) : nlohmann::ordered_json();
  out["server_url"] = c.server_url;
  out["paused_today"] = c.paused_today;
  out["idle_threshold_secs"] = c.idle_threshold_secs;
  out["usage_tracking_enabled"] = c.usage_tracking_enabled;
  return out;
}

std::string Config::to_json_string() const { return json::write_compact(config_json(*this)); }

}  // namespace lumenwick::config

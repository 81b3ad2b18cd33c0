#include "lumenwick/driver/config_changes.h"

#include <charconv>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumenwick/driver/config_file.h"
#include "lumenwick/driver/night.h"

namespace lumenwick::driver::config_changes {

namespace {

constexpr std::string_view kDowntimeRefusal =
    "Settings can't be changed during downtime -- try again during the day";

SetConfigOutcome refuse(std::string text) {
  return SetConfigOutcome{.reply = std::unexpected(std::move(text)),
                          .account_settings_changed = false};
}

// An unsigned 32-bit decimal number: digits only, an optional leading "+", nothing around it.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_colon(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto at = text.find(':', start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

SetConfigOutcome set_config(const ConfigChange& change, LoopContext& ctx) {
  const auto now = ctx.now();
  // 1. Not during downtime (only the default window is consulted).
  if (ctx.window.open || night::is_in_window(now, ctx.zone, ctx.config.default_window)) {
    return refuse(std::string(kDowntimeRefusal));
  }
  // 2. Two parts around ":" each.
  const auto start_parts = split_colon(change.downtime_start);
  const auto end_parts = split_colon(change.downtime_end);
  if (start_parts.size() != 2 || end_parts.size() != 2) {
    return refuse(std::string("Invalid time format"));
  }
  // 3. Numbers, in this order.
  const auto start_hour = parse_u32(start_parts[0]);
  if (!start_hour) return refuse(std::string("Invalid hour"));
  const auto start_minute = parse_u32(start_parts[1]);
  if (!start_minute) return refuse(std::string("Invalid minute"));
  const auto end_hour = parse_u32(end_parts[0]);
  if (!end_hour) return refuse(std::string("Invalid hour"));
  const auto end_minute = parse_u32(end_parts[1]);
  if (!end_minute) return refuse(std::string("Invalid minute"));
  // 4. Ranges.
  if (*start_hour > 23 || *start_minute > 59 || *end_hour > 23 || *end_minute > 59) {
    return refuse(std::string("Invalid time"));
  }
  // 5. Grace.
  if (change.grace_seconds < 60 || change.grace_seconds > 300) {
    return refuse(std::string("Grace seconds must be between 60 and 300"));
  }
  // 6. The window rules, on a copy.
  const config::DailyWindow window{{*start_hour, *start_minute}, {*end_hour, *end_minute}};
  {
    config::Config candidate = ctx.config;
    candidate.default_window = window;
    if (auto ok = candidate.validate_downtime_window(); !ok) {
      return refuse(ok.error().to_string());
    }
  }
  // 7. The mode.
  config::Mode mode;
  if (change.mode == "Hardcore") {
    mode = config::Mode::Hardcore;
  } else if (change.mode == "Public" || change.mode == "Honor") {
    mode = config::Mode::Public;
  } else {
    return refuse(
        fmt::format("Invalid mode: must be 'Hardcore' or 'Public', got '{}'", change.mode));
  }
  // 8. Change the running configuration.
  ctx.config.default_window = window;
  ctx.config.grace_seconds = change.grace_seconds;
  ctx.config.mode = mode;
  ctx.config.strict_mode = mode == config::Mode::Hardcore;
  // 9. Save.
  if (auto saved = save_config_to_disk(ctx.config, ctx.data_dir); !saved) {
    return refuse(saved.error());
  }
  // 10. The row.
  (void)ctx.log.append_event("config_changed", ctx.now(), ctx.zone.name(),
                             nlohmann::json::object());
  // 11. With a session: the account settings are dirty and the service round is due now.
  const auto creds = ctx.stored_credentials();
  return SetConfigOutcome{.reply = {}, .account_settings_changed = creds && creds->session};
}

TextReply set_usage_tracking(const UsageTrackingChange& change, LoopContext& ctx) {
  ctx.config.usage_tracking_enabled = change.enabled;
  return save_config_to_disk(ctx.config, ctx.data_dir);
}

TextReply set_idle_threshold(const IdleThresholdChange& change, LoopContext& ctx) {
  const std::uint32_t seconds = change.seconds;
  if (seconds < 60 || seconds > 600) {
    return std::unexpected(fmt::format(
        "Invalid idle threshold: {}",
        config::ConfigError::of(config::ConfigError::Kind::IdleThresholdOutOfRange).to_string()));
  }
  ctx.config.idle_threshold_secs = seconds;
  return save_config_to_disk(ctx.config, ctx.data_dir);
}

std::uint32_t apply_catalog(const watched_apps::Catalog& catalog, LoopContext& ctx) {
  return driver::apply_catalog(ctx.config, catalog.apps, ctx.data_dir);
}

}  // namespace lumenwick::driver::config_changes

#include "lumenwick/commands/status_commands.h"

#include "internal.h"

#include <nlohmann/json.hpp>

#include "lumenwick/config/config.h"
#include "lumenwick/driver/config_file.h"
#include "lumenwick/driver/driver.h"
#include "lumenwick/driver/paths.h"
#include "lumenwick/reports/reports_data.h"
#include "lumenwick/reports/usage_summary.h"
#include "lumenwick/time/clock.h"
#include "lumenwick/time/zone_source.h"
#include "lumenwick/usage/usage_summary.h"
#include "lumenwick/util/file.h"

namespace lumenwick::commands {
namespace {

using driver::Driver;

using detail::null_answer;

template <class T>
Answer to_null(const std::expected<T, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return null_answer();
}

time::Instant now_utc(const CommandContext& ctx) {
  return ctx.app.clock ? ctx.app.clock->now_utc() : time::Instant{};
}

// The handle's zone source; the system's when the handle has none.
const time::TimeZoneSource& zones_of(const CommandContext& ctx) {
  static const time::SystemTimeZoneSource system_zones;
  return ctx.app.zones ? *ctx.app.zones : system_zones;
}

// Knows no application: the summary then lists none with a display name.
class NoAppNames final : public platform::AppNameResolver {
 public:
  std::optional<std::string> display_name(std::string_view) const override { return std::nullopt; }
};

const platform::AppNameResolver& app_names_of(const CommandContext& ctx) {
  static const NoAppNames none;
  return ctx.ports.app_names ? *ctx.ports.app_names : none;
}

Answer usage_summary_of(const CommandContext& ctx, const Driver& d) {
  auto summary = reports::usage_summary(d, zones_of(ctx), now_utc(ctx), app_names_of(ctx));
  if (!summary) return std::unexpected(summary.error());
  return usage_summary::usage_summary_json(*summary);
}

Answer reports_data_from(const CommandContext& ctx, const std::filesystem::path& data_dir,
                         const driver::ConfigPayload& view, event_log::EventLog& reader,
                         std::uint32_t days) {
  auto report =
      reports::reports_data_from(data_dir, view, reader, days, now_utc(ctx), zones_of(ctx));
  if (!report) return std::unexpected(report.error());
  return reports::reports_data_json(*report);
}

// The configuration of "config.json" in `data_dir`; the defaults when it cannot be read or
// parsed.
config::Config config_on_disk(const std::filesystem::path& data_dir) {
  auto text = util::read_file(data_dir / driver::kConfigFile);
  if (!text) return config::Config::defaults();
  auto parsed = config::Config::from_json_string(*text);
  if (!parsed) return config::Config::defaults();
  return std::move(*parsed);
}

Answer reports_with_driver(const CommandContext& ctx, const Driver& d, std::uint32_t days) {
  const driver::ConfigPayload view = d.get_config();
  auto out = d.usage_reader().with([&](std::optional<event_log::EventLog>& reader) -> Answer {
    if (!reader) {
      auto opened = Driver::open_usage_reader(d.data_dir());
      if (!opened) return std::unexpected(opened.error());
      reader.emplace(std::move(*opened));
    }
    Answer report = reports_data_from(ctx, d.data_dir(), view, *reader, days);
    // A failed report may have left the connection in a bad way: the next call opens a new one.
    if (!report) reader.reset();
    return report;
  });
  if (!out) return std::unexpected(std::string(reports::kUsageReaderPoisoned));
  return std::move(*out);
}

Answer reports_without_driver(const CommandContext& ctx, std::uint32_t days) {
  auto data_dir = driver::paths::resolve_data_dir(ctx.app);
  if (!data_dir) return std::unexpected(data_dir.error());
  const driver::ConfigPayload view = driver::config_to_payload(config_on_disk(*data_dir));
  auto reader = Driver::open_usage_reader(*data_dir);
  if (!reader) return std::unexpected(reader.error());
  return reports_data_from(ctx, *data_dir, view, *reader, days);
}

}  // namespace

Answer get_status(const CommandContext& ctx) {
  return shell::with_driver(ctx.state.driver,
                            [](const Driver& d) -> Answer { return d.get_status().to_json(); });
}

Answer get_config(const CommandContext& ctx) {
  return shell::with_driver(ctx.state.driver,
                            [](const Driver& d) -> Answer { return d.get_config().to_json(); });
}

Answer get_settings_sync_status(const CommandContext& ctx) {
  if (!ctx.state.driver) return settings_sync::SettingsSyncPayload{}.to_json();
  auto out = ctx.state.driver->with([](std::optional<Driver>& d) {
    return d ? d->get_settings_sync_status().to_json()
             : settings_sync::SettingsSyncPayload{}.to_json();
  });
  if (!out) return std::unexpected(shell::lock_error(out.error()));
  return std::move(*out);
}

Answer get_local_usage_summary(const CommandContext& ctx, std::uint32_t /*days*/) {
  // The summary always covers the current week; `days` is read and not used.
  return shell::with_driver(ctx.state.driver,
                            [&](const Driver& d) { return usage_summary_of(ctx, d); });
}

Answer get_reports_data(const CommandContext& ctx, std::uint32_t days) {
  if (!ctx.state.driver) return reports_without_driver(ctx, days);
  // The slot stays locked on both paths, so a driver start waits until the report is done.
  auto out = ctx.state.driver->with([&](std::optional<Driver>& d) -> Answer {
    if (d) return reports_with_driver(ctx, *d, days);
    return reports_without_driver(ctx, days);
  });
  if (!out) return std::unexpected(shell::lock_error(out.error()));
  return std::move(*out);
}

std::expected<driver::ConfigChange, std::string> read_config_change(const Args& args) {
  auto downtime_start = args.text("downtimeStart");
  if (!downtime_start) return std::unexpected(std::move(downtime_start.error()));
  auto downtime_end = args.text("downtimeEnd");
  if (!downtime_end) return std::unexpected(std::move(downtime_end.error()));
  auto grace_seconds = args.u32("graceSeconds");
  if (!grace_seconds) return std::unexpected(std::move(grace_seconds.error()));
  auto mode = args.text("mode");
  if (!mode) return std::unexpected(std::move(mode.error()));
  return driver::ConfigChange{.downtime_start = std::move(*downtime_start),
                              .downtime_end = std::move(*downtime_end),
                              .mode = std::move(*mode),
                              .grace_seconds = *grace_seconds};
}

Answer set_config(const CommandContext& ctx, driver::ConfigChange change) {
  return shell::with_driver(ctx.state.driver, [&](const Driver& d) -> Answer {
    return to_null(d.set_config(std::move(change)));
  });
}

Answer request_override(const CommandContext& ctx) {
  return shell::with_driver(
      ctx.state.driver, [](const Driver& d) -> Answer { return to_null(d.request_override()); });
}

Answer request_pause_today(const CommandContext& ctx) {
  return shell::with_driver(ctx.state.driver, [](const Driver& d) -> Answer {
    auto result = d.request_pause_today();
    if (!result) return std::unexpected(result.error());
    return result->to_json();
  });
}

Answer set_usage_tracking(const CommandContext& ctx, driver::UsageTrackingChange change) {
  return shell::with_driver(ctx.state.driver, [&](const Driver& d) -> Answer {
    return to_null(d.set_usage_tracking(change));
  });
}

Answer set_idle_threshold_secs(const CommandContext& ctx, driver::IdleThresholdChange change) {
  return shell::with_driver(ctx.state.driver, [&](const Driver& d) -> Answer {
    return to_null(d.set_idle_threshold(change));
  });
}

}  // namespace lumenwick::commands

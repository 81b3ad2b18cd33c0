#include "lumenwick/commands/registry.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "lumenwick/account/settings.h"
#include "lumenwick/commands/account_commands.h"
#include "lumenwick/commands/catalog_commands.h"
#include "lumenwick/commands/inline_commands.h"
#include "lumenwick/commands/preference_commands.h"
#include "lumenwick/commands/status_commands.h"
#include "lumenwick/json/read.h"

namespace lumenwick::commands {
namespace {

using enum CommandId;
constexpr RunsOn kMain = RunsOn::MainThread;
constexpr RunsOn kRunTime = RunsOn::RunTime;

constexpr std::array<CommandEntry, 34> kTable{{
    {"get_status", GetStatus, kRunTime},
    {"get_config", GetConfig, kRunTime},
    {"get_settings_sync_status", GetSettingsSyncStatus, kRunTime},
    {"get_local_usage_summary", GetLocalUsageSummary, kRunTime},
    {"get_reports_data", GetReportsData, kRunTime},
    {"open_reports", OpenReports, kRunTime},
    {"get_catalog", GetCatalog, kRunTime},
    {"set_config", SetConfig, kRunTime},
    {"sync_catalog_now", SyncCatalogNow, kRunTime},
    {"get_watched_apps_catalog", GetWatchedAppsCatalog, kRunTime},
    {"request_override", RequestOverride, kRunTime},
    {"request_pause_today", RequestPauseToday, kRunTime},
    {"quit_app", QuitApp, kMain},
    {"get_distribution", GetDistribution, kMain},
    {"reposition_popover", RepositionPopover, kMain},
    {"get_wall_settings", GetWallSettings, kRunTime},
    {"open_wall_url", OpenWallUrl, kRunTime},
    {"start_pairing", StartPairing, kRunTime},
    {"open_pairing_url_again", OpenPairingUrlAgain, kRunTime},
    {"cancel_pairing", CancelPairing, kRunTime},
    {"sign_out", SignOut, kRunTime},
    {"update_wall_rest_opt_in", UpdateWallRestOptIn, kRunTime},
    {"get_launch_at_login", GetLaunchAtLogin, kMain},
    {"set_launch_at_login", SetLaunchAtLogin, kMain},
    {"show_account_settings", ShowAccountSettings, kMain},
    {"should_prompt_launch_at_login", ShouldPromptLaunchAtLogin, kRunTime},
    {"mark_launch_at_login_prompted", MarkLaunchAtLoginPrompted, kRunTime},
    {"set_usage_tracking", SetUsageTracking, kRunTime},
    {"set_idle_threshold_secs", SetIdleThresholdSecs, kRunTime},
    {"get_notification_prefs", GetNotificationPrefs, kRunTime},
    {"set_notification_prefs", SetNotificationPrefs, kRunTime},
    {"send_test_notification", SendTestNotification, kRunTime},
    {"get_appearance", GetAppearance, kRunTime},
    {"set_appearance", SetAppearance, kRunTime},
}};

constexpr std::string_view kNoAnswer = "Command ended without an answer";

// Unwraps an argument or returns its error from the enclosing body.
#define LW_ARG(var, expr)                                      \
  auto var##_read = (expr);                                    \
  if (!var##_read) return std::unexpected(var##_read.error()); \
  auto var = std::move(*var##_read)

Answer run_body(const CommandContext& ctx, CommandId id, const Args& args) {
  switch (id) {
    case GetStatus: return get_status(ctx);
    case GetConfig: return get_config(ctx);
    case GetSettingsSyncStatus: return get_settings_sync_status(ctx);
    case GetLocalUsageSummary: {
      LW_ARG(days, args.days("days"));
      return get_local_usage_summary(ctx, days);
    }
    case GetReportsData: {
      LW_ARG(days, args.u32("days"));
      return get_reports_data(ctx, days);
    }
    case OpenReports: {
      auto opened = open_reports(ctx);
      if (!opened) return std::unexpected(opened.error());
      return nlohmann::ordered_json(nullptr);
    }
    case GetCatalog: return get_catalog(ctx);
    case SetConfig: {
      LW_ARG(start, args.text("downtimeStart"));
      LW_ARG(end, args.text("downtimeEnd"));
      LW_ARG(grace, args.u32("graceSeconds"));
      LW_ARG(mode, args.text("mode"));
      return set_config(ctx, std::move(start), std::move(end), grace, std::move(mode));
    }
    case SyncCatalogNow: return sync_catalog_now(ctx);
    case GetWatchedAppsCatalog: return get_watched_apps_catalog(ctx);
    case RequestOverride: return request_override(ctx);
    case RequestPauseToday: return request_pause_today(ctx);
    case QuitApp: return quit_app(ctx);
    case GetDistribution: return get_distribution(ctx);
    case RepositionPopover: return reposition_popover(ctx);
    case GetWallSettings: return get_wall_settings(ctx);
    case OpenWallUrl: {
      LW_ARG(url, args.text("url"));
      return open_wall_url(ctx, url);
    }
    case StartPairing: return start_pairing(ctx);
    case OpenPairingUrlAgain: return open_pairing_url_again(ctx);
    case CancelPairing: return cancel_pairing(ctx);
    case SignOut: return sign_out(ctx);
    case UpdateWallRestOptIn: {
      LW_ARG(opt_in, args.boolean("optIn"));
      return update_wall_rest_opt_in(ctx, opt_in);
    }
    case GetLaunchAtLogin: return get_launch_at_login(ctx);
    case SetLaunchAtLogin: {
      LW_ARG(enabled, args.boolean("enabled"));
      return set_launch_at_login(ctx, enabled);
    }
    case ShowAccountSettings: return show_account_settings(ctx);
    case ShouldPromptLaunchAtLogin: return should_prompt_launch_at_login(ctx);
    case MarkLaunchAtLoginPrompted: return mark_launch_at_login_prompted(ctx);
    case SetUsageTracking: {
      LW_ARG(enabled, args.boolean("enabled"));
      return set_usage_tracking(ctx, enabled);
    }
    case SetIdleThresholdSecs: {
      LW_ARG(seconds, args.u32("seconds"));
      return set_idle_threshold_secs(ctx, seconds);
    }
    case GetNotificationPrefs: return get_notification_prefs(ctx);
    case SetNotificationPrefs: {
      LW_ARG(prefs, args.notification_prefs("prefs"));
      return set_notification_prefs(ctx, prefs);
    }
    case SendTestNotification: return send_test_notification(ctx);
    case GetAppearance: return get_appearance(ctx);
    case SetAppearance: {
      LW_ARG(appearance, args.appearance("appearance"));
      return set_appearance(ctx, appearance);
    }
  }
  return std::unexpected(std::string(kNoAnswer));
}

#undef LW_ARG

}  // namespace

Responder::Responder(Fn fn) : fn_(std::move(fn)) {}
Responder::Responder(Responder&&) noexcept = default;
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (fn_) answer(std::unexpected(std::string(kNoAnswer)));
    fn_ = std::move(other.fn_);
  }
  return *this;
}
Responder::~Responder() {
  if (fn_) answer(std::unexpected(std::string(kNoAnswer)));
}

void Responder::answer(Answer answer) {
  if (!fn_) return;
  Fn fn = std::move(fn_);
  fn_ = nullptr;
  try {
    fn(std::move(answer));
  } catch (...) {
    // The page's side of the reply failed; nothing more can be told.
  }
}

std::span<const CommandEntry> command_table() { return kTable; }

std::optional<CommandEntry> find_command(std::string_view name) {
  for (const auto& entry : kTable) {
    if (entry.name == name) return entry;
  }
  return std::nullopt;
}

std::string command_not_found(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

Args::Args(std::string_view command, const nlohmann::json& object)
    : command_(command), object_(object) {}

template <class R>
auto Args::read(std::string_view key, R reader) const
    -> std::expected<typename std::invoke_result_t<R, json::Source&>::value_type, std::string> {
  auto fail = [&](std::string_view message) {
    return std::unexpected(
        fmt::format("invalid args `{}` for command `{}`: {}", key, command_, message));
  };
  if (!object_.is_object()) {
    return fail(fmt::format("command {} missing required key {}", command_, key));
  }
  const auto it = object_.find(key);
  if (it == object_.end()) {
    return fail(fmt::format("command {} missing required key {}", command_, key));
  }
  auto value = json::parse_value(*it, reader);
  if (!value) return fail(value.error().message);
  return std::move(*value);
}

std::expected<std::string, std::string> Args::text(std::string_view key) const {
  return read(key, json::read_string);
}
std::expected<bool, std::string> Args::boolean(std::string_view key) const {
  return read(key, json::read_bool);
}
std::expected<std::uint32_t, std::string> Args::u32(std::string_view key) const {
  return read(key, json::read_u32);
}
std::expected<std::uint32_t, std::string> Args::days(std::string_view key) const {
  auto value = u32(key);
  if (value && *value > kMaxDays) {
    return std::unexpected(
        fmt::format("invalid args `{}` for command `{}`: invalid value: integer `{}`, expected at "
                    "most {} days",
                    key, command_, *value, kMaxDays));
  }
  return value;
}
std::expected<settings::NotificationPrefs, std::string> Args::notification_prefs(
    std::string_view key) const {
  return read(key, settings::read_notification_prefs);
}
std::expected<settings::Appearance, std::string> Args::appearance(std::string_view key) const {
  return read(key, settings::read_appearance);
}

Answer run_command(const CommandContext& ctx, CommandId id, const nlohmann::json& args) {
  const auto entry = std::find_if(kTable.begin(), kTable.end(),
                                  [id](const CommandEntry& s) { return s.id == id; });
  const Args reader(entry == kTable.end() ? std::string_view() : entry->name, args);
  try {
    return run_body(ctx, id, reader);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Task join error: {}", e.what()));
  } catch (...) {
    return std::unexpected(std::string("Task join error: the command failed"));
  }
}

void dispatch(const CommandContext& ctx, std::string_view name, nlohmann::json args,
              Responder reply) {
  const auto entry = find_command(name);
  if (!entry) {
    reply.answer(std::unexpected(command_not_found(name)));
    return;
  }
  auto task = [held = std::optional<CommandContext>(ctx), id = entry->id, args = std::move(args),
               reply = std::move(reply)]() mutable {
    Answer answer = run_command(*held, id, args);
    // The task lets go of the shell's services before the page hears the answer, so that the
    // last reference to them is never dropped on one of their own threads.
    held.reset();
    reply.answer(std::move(answer));
  };
  if (entry->runs_on == RunsOn::MainThread && ctx.ports.main_thread) {
    ctx.ports.main_thread->post(std::move(task));
  } else if (entry->runs_on == RunsOn::RunTime && ctx.ports.run_time) {
    ctx.ports.run_time->spawn(std::move(task));
  } else {
    task();  // a shell without that executor: the caller's thread is the only one there is
  }
}

}  // namespace lumenwick::commands

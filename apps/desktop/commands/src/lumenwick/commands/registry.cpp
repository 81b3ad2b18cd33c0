#include "lumenwick/commands/registry.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "lumenwick/account/settings.h"
#include "lumenwick/commands/account_commands.h"
#include "lumenwick/commands/catalog_commands.h"
#include "lumenwick/commands/inline_commands.h"
#include "lumenwick/commands/preference_commands.h"
#include "lumenwick/commands/status_commands.h"
#include "lumenwick/commands/tray.h"
#include "lumenwick/driver/driver.h"
#include "lumenwick/json/read.h"

namespace lumenwick::commands {
namespace {

constexpr std::string_view kNoAnswer = "Command ended without an answer";

// A name or a key written in a row of the table.
template <std::size_t N>
struct Key {
  std::array<char, N - 1> text{};
  // Implicit, so that a row writes the text as it is: row<"get_status", ...>.
  constexpr Key(const char (&literal)[N]) { std::copy_n(literal, N - 1, text.begin()); }
  constexpr std::string_view view() const { return {text.data(), text.size()}; }
};

// The reader of a command that takes no arguments: whatever the page sent is not read.
struct NoArgs {};
std::expected<NoArgs, std::string> no_args(const Args& /*args*/) { return NoArgs{}; }

// The reader of a command whose one argument is the value at `key`, read by `read` (one of the
// readers of Args); with `Into`, that value is the one member of the record `Into`.
template <Key key, auto read, class Into = void>
auto value_at(const Args& args) {
  auto value = (args.*read)(key.view());
  if constexpr (std::is_void_v<Into>) {
    return value;
  } else {
    using Out = std::expected<Into, std::string>;
    if (!value) return Out(std::unexpect, std::move(value.error()));
    return Out(Into{std::move(*value)});
  }
}

// Reads the arguments with `read`, then runs `body` over what it read (a body that gives
// nothing back answers null).
template <auto read, auto body>
Answer read_and_run(const CommandContext& ctx, const Args& args) {
  auto values = read(args);
  if (!values) return std::unexpected(std::move(values.error()));
  auto result = [&] {
    if constexpr (std::is_same_v<typename decltype(values)::value_type, NoArgs>) {
      return body(ctx);
    } else {
      return body(ctx, std::move(*values));
    }
  }();
  if constexpr (std::is_same_v<decltype(result), std::expected<void, std::string>>) {
    if (!result) return std::unexpected(std::move(result.error()));
    return nlohmann::ordered_json(nullptr);
  } else {
    return result;
  }
}

// One row: the command's name, where its body runs, its argument reader and its body.
template <Key name, RunsOn runs_on, auto read, auto body>
constexpr Command row{name.view(), runs_on, &read_and_run<read, body>};

constexpr RunsOn kMain = RunsOn::MainThread;
constexpr RunsOn kRunTime = RunsOn::RunTime;

// The commands in registration order.
constexpr std::array kTable{
    row<"get_status", kRunTime, no_args, get_status>,
    row<"get_config", kRunTime, no_args, get_config>,
    row<"get_settings_sync_status", kRunTime, no_args, get_settings_sync_status>,
    row<"get_local_usage_summary", kRunTime, value_at<"days", &Args::days>,
        get_local_usage_summary>,
    row<"get_reports_data", kRunTime, value_at<"days", &Args::u32>, get_reports_data>,
    row<"open_reports", kRunTime, no_args, open_reports>,
    row<"get_catalog", kRunTime, no_args, get_catalog>,
    row<"set_config", kRunTime, read_config_change, set_config>,
    row<"sync_catalog_now", kRunTime, no_args, sync_catalog_now>,
    row<"get_watched_apps_catalog", kRunTime, no_args, get_watched_apps_catalog>,
    row<"request_override", kRunTime, no_args, request_override>,
    row<"request_pause_today", kRunTime, no_args, request_pause_today>,
    row<"quit_app", kMain, no_args, quit_app>,
    row<"get_distribution", kMain, no_args, get_distribution>,
    row<"reposition_popover", kMain, no_args, reposition_popover>,
    row<"get_wall_settings", kRunTime, no_args, get_wall_settings>,
    row<"open_wall_url", kRunTime, value_at<"url", &Args::text>, open_wall_url>,
    row<"start_pairing", kRunTime, no_args, start_pairing>,
    row<"open_pairing_url_again", kRunTime, no_args, open_pairing_url_again>,
    row<"cancel_pairing", kRunTime, no_args, cancel_pairing>,
    row<"sign_out", kRunTime, no_args, sign_out>,
    row<"update_wall_rest_opt_in", kRunTime, value_at<"optIn", &Args::boolean>,
        update_wall_rest_opt_in>,
    row<"get_launch_at_login", kMain, no_args, get_launch_at_login>,
    row<"set_launch_at_login", kMain, value_at<"enabled", &Args::boolean>, set_launch_at_login>,
    row<"show_account_settings", kMain, no_args, show_account_settings>,
    row<"should_prompt_launch_at_login", kRunTime, no_args, should_prompt_launch_at_login>,
    row<"mark_launch_at_login_prompted", kRunTime, no_args, mark_launch_at_login_prompted>,
    row<"set_usage_tracking", kRunTime,
        value_at<"enabled", &Args::boolean, driver::UsageTrackingChange>, set_usage_tracking>,
    row<"set_idle_threshold_secs", kRunTime,
        value_at<"seconds", &Args::u32, driver::IdleThresholdChange>, set_idle_threshold_secs>,
    row<"get_notification_prefs", kRunTime, no_args, get_notification_prefs>,
    row<"set_notification_prefs", kRunTime, value_at<"prefs", &Args::notification_prefs>,
        set_notification_prefs>,
    row<"send_test_notification", kRunTime, no_args, send_test_notification>,
    row<"get_appearance", kRunTime, no_args, get_appearance>,
    row<"set_appearance", kRunTime, value_at<"appearance", &Args::appearance>, set_appearance>,
};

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

std::span<const Command> command_table() { return kTable; }

const Command* find_command(std::string_view name) {
  const auto* found = std::find_if(kTable.begin(), kTable.end(),
                                   [name](const Command& command) { return command.name == name; });
  return found == kTable.end() ? nullptr : found;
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

Answer run_command(const CommandContext& ctx, const Command& command, const nlohmann::json& args) {
  try {
    return command.run(ctx, Args(command.name, args));
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Task join error: {}", e.what()));
  } catch (...) {
    return std::unexpected(std::string("Task join error: the command failed"));
  }
}

void dispatch(const CommandContext& ctx, std::string_view name, nlohmann::json args,
              Responder reply) {
  const Command* command = find_command(name);
  if (!command) {
    reply.answer(std::unexpected(command_not_found(name)));
    return;
  }
  auto task = [held = std::optional<CommandContext>(ctx), command, args = std::move(args),
               reply = std::move(reply)]() mutable {
    Answer answer = run_command(*held, *command, args);
    // The task lets go of the shell's services before the page hears the answer, so that the
    // last reference to them is never dropped on one of their own threads.
    held.reset();
    reply.answer(std::move(answer));
  };
  if (command->runs_on == RunsOn::MainThread && ctx.ports.main_thread) {
    ctx.ports.main_thread->post(std::move(task));
  } else if (command->runs_on == RunsOn::RunTime && ctx.ports.run_time) {
    ctx.ports.run_time->spawn(std::move(task));
  } else {
    task();  // a shell without that executor: the caller's thread is the only one there is
  }
}

}  // namespace lumenwick::commands

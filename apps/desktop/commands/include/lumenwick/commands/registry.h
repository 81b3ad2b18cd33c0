#pragma once
// The command handler: the pages' commands by exact name, the reading of their arguments, and
// where each body runs (inside the handler on the main thread, or as a task on the run time).
// Every invocation is answered exactly once: a JSON value, or one plain error text.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lumenwick/commands/context.h"

namespace lumenwick::commands {

// A command's answer: its JSON result or its error text.
using Answer = std::expected<nlohmann::ordered_json, std::string>;

// The reply handle of one invocation. Answered at most once; later answers are dropped, and a
// handle dropped unanswered answers "Command ended without an answer", so no page ever waits
// forever. Threads: any thread (the one that answers).
class Responder {
 public:
  using Fn = std::move_only_function<void(Answer)>;
  explicit Responder(Fn fn);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void answer(Answer answer);

 private:
  Fn fn_;
};

enum class RunsOn { MainThread, RunTime };

// The arguments of one invocation, read by key with the command's name for the error text
// "invalid args `{}` for command `{}`: {}". Only the JSON type is checked.
class Args {
 public:
  Args(std::string_view command, const nlohmann::json& object);

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  // A JSON integer 0..4294967295 (never -1, 1.5, 300.0, "300" or 4294967296).
  std::expected<std::uint32_t, std::string> u32(std::string_view key) const;
  // A count of days that a report can cover: a u32 from 0 to kMaxDays.
  static constexpr std::uint32_t kMaxDays = 3660;
  std::expected<std::uint32_t, std::string> days(std::string_view key) const;
  std::expected<settings::NotificationPrefs, std::string> notification_prefs(
      std::string_view key) const;
  std::expected<settings::Appearance, std::string> appearance(std::string_view key) const;

 private:
  template <class R>
  auto read(std::string_view key, R reader) const
      -> std::expected<typename std::invoke_result_t<R, json::Source&>::value_type, std::string>;

  std::string command_;
  const nlohmann::json& object_;
};

// One command: its exact name, where its body runs, and `run`, which reads its arguments into
// the body's one record (the first bad key is the answer) and runs the body on the calling
// thread. The rows are made in registry.cpp, from the argument reader and the body.
struct Command {
  std::string_view name;
  RunsOn runs_on;
  Answer (*run)(const CommandContext& ctx, const Args& args);
};

// The commands in registration order.
std::span<const Command> command_table();

// The command of that exact name (case-sensitive); null when there is none.
const Command* find_command(std::string_view name);

// "Command {} not found".
std::string command_not_found(std::string_view name);

// Runs the command on the calling thread and answers it (its arguments read first); a body that
// throws answers "Task join error: {}".
Answer run_command(const CommandContext& ctx, const Command& command, const nlohmann::json& args);

// The handler: finds the command, then runs a main-thread command on ctx.ports.main_thread and
// any other on ctx.ports.run_time; the answer goes to `reply` once the body ends. An unknown
// name is answered "Command {} not found" and nothing else happens.
void dispatch(const CommandContext& ctx, std::string_view name, nlohmann::json args,
              Responder reply);

}  // namespace lumenwick::commands

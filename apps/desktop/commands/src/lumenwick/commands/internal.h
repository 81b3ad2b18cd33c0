#pragma once
// Helpers shared by the command bodies.

#include <exception>
#include <expected>
#include <future>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "lumenwick/commands/context.h"
#include "lumenwick/commands/registry.h"

namespace lumenwick::commands::detail {

// The answer of a command that gives nothing back: null.
inline Answer null_answer() { return nlohmann::ordered_json(nullptr); }

// Runs `f` on the main thread and waits for its result; on the calling thread when there is no
// main-thread executor. Never call it from the main thread itself.
template <class F>
auto on_main(const CommandContext& ctx, F f) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (!ctx.ports.main_thread) return f();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  ctx.ports.main_thread->post([promise, f = std::move(f)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        promise->set_value();
      } else {
        promise->set_value(f());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return future.get();
}

// Hands `f` to the main thread without waiting.
template <class F>
void post_main(const CommandContext& ctx, F f) {
  if (!ctx.ports.main_thread) {
    f();
    return;
  }
  ctx.ports.main_thread->post(std::move(f));
}

// Runs blocking work (a service exchange) and joins it: the work's result, or "Task join error:
// {}" when it ended abnormally.
template <class F>
auto join_blocking(F f) -> std::expected<std::invoke_result_t<F>, std::string> {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
      f();
      return {};
    } else {
      return f();
    }
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Task join error: {}", e.what()));
  } catch (...) {
    return std::unexpected(std::string("Task join error: the task failed"));
  }
}

}  // namespace lumenwick::commands::detail

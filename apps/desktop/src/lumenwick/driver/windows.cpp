#include "lumenwick/driver/windows.h"

#include <nlohmann/json.hpp>

#include "lumenwick/json/write.h"
#include "lumenwick/util/file.h"

namespace lumenwick::driver {

namespace sm = state_machine;

WindowSteps::WindowSteps(std::optional<std::string> startup_app)
    : startup_app_(std::move(startup_app)) {}

void WindowSteps::recover(LoopContext& /*ctx*/) {
  // FIXME: restart recovery (the dangling window resumed or closed, the gap since the last run,
  // the countdown restored); until then every run starts in Idle with no window open.
}

void WindowSteps::grace_file(time::Instant /*now*/, LoopContext& ctx) {
  const auto* grace = ctx.machine.state().get_if<sm::State::Grace>();
  const auto path = ctx.data_dir / kGraceStateFile;
  if (grace) {
    // FIXME: outside a window the countdown belongs to night_for(now); written only inside one
    // until the night helpers exist.
    if (const auto night = ctx.window.night()) {
      nlohmann::json file = {{"state", nlohmann::json(ctx.machine.state().serialize())},
                             {"window_date", time::format_date(*night)}};
      (void)util::write_file_via_tmp(path, json::write_compact(file));
    }
  } else if (was_in_grace_) {
    (void)util::remove_file(path);
  }
  was_in_grace_ = grace != nullptr;
}

void WindowSteps::step(time::Instant /*now*/, LoopContext& /*ctx*/) {
  // FIXME: the suspension check, the daily reset of paused_today, the window close and the
  // window open (with the start-up application fed to the first one).
}

}  // namespace lumenwick::driver

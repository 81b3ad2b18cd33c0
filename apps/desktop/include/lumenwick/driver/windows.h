#pragma once
// The downtime windows: restart recovery before the first pass, the grace file after the intake
// of every pass, and in the timed work the daily pause reset, the window close and the window
// open. Driver thread only.

#include <optional>
#include <string>
#include <string_view>

#include "lumenwick/driver/loop_context.h"
#include "lumenwick/time/instant.h"

namespace lumenwick::driver {

inline constexpr std::string_view kGraceStateFile = "grace_state.json";

class WindowSteps {
 public:
  // `startup_app`: the application in front when the driver started, fed once to the first
  // window the first timed work opens.
  explicit WindowSteps(std::optional<std::string> startup_app);

  // Once, before the first pass: resumes or closes a window a previous run left open and
  // restores a countdown that was running.
  void recover(LoopContext& ctx);

  // After the system-event intake of every pass: "grace_state.json" follows the state machine.
  void grace_file(time::Instant now, LoopContext& ctx);

  // The window steps of the timed work: the daily pause reset, the close, then the open.
  void step(time::Instant now, LoopContext& ctx);

 private:
  std::optional<std::string> startup_app_;
  bool was_in_grace_ = false;
};

}  // namespace lumenwick::driver

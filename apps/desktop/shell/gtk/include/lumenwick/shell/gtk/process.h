#pragma once
// The process's own end and re-start.

#include <string>
#include <vector>

#include "lumenwick/commands/ports.h"

namespace lumenwick::shell::gtk {

// Ends the process at once with its code: the output is flushed, and no destructor of a static
// object runs, so no thread still winding down meets a destroyed global.
class ImmediateExit final : public commands::ProcessExit {
 public:
  void exit(int code) override;
};

// Starts this program again with `arguments` in place of this process; returns only when it
// could not, with the system's text.
std::string restart_process(std::vector<std::string> arguments);

}  // namespace lumenwick::shell::gtk

#pragma once
// The process's own end and re-start.

#include <expected>
#include <filesystem>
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

// The path of the running program's file, read now. Take it at start: an installed update swaps
// the installation folder and removes the old one, after which /proc/self/exe names the old
// program's deleted file, while this path names the program that now stands there.
std::expected<std::filesystem::path, std::string> running_program();

// Starts the program at `program` with `arguments` in place of this process; returns only when
// it could not, with the system's text.
std::string restart_process(const std::filesystem::path& program,
                            std::vector<std::string> arguments);

}  // namespace lumenwick::shell::gtk

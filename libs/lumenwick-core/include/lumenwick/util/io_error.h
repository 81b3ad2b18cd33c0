#pragma once

// The one text form of a system error number, shared by every file and socket failure.

#include <string>

namespace lumenwick::util {

// The system's message for an errno value followed by " (os error N)",
// e.g. "No such file or directory (os error 2)".
std::string io_error_text(int err);

}  // namespace lumenwick::util

#include "lumenwick/platform/diagnostics.h"

#include <cstdio>
#include <string>

namespace lumenwick::platform {

void StderrDiagnostics::line(std::string_view text) {
  std::string out(text);
  out.push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

}  // namespace lumenwick::platform

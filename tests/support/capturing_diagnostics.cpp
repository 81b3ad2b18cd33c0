#include "support/capturing_diagnostics.h"

#include <algorithm>

namespace lumenwick::testing {

void CapturingDiagnostics::line(std::string_view text) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(text);
}

std::vector<std::string> CapturingDiagnostics::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool CapturingDiagnostics::contains(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return std::find(lines_.begin(), lines_.end(), text) != lines_.end();
}

void CapturingDiagnostics::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace lumenwick::testing

#pragma once
// Diagnostics that keep their lines for the test to read.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lumenwick/platform/diagnostics.h"

namespace lumenwick::testing {

// Thread-safe.
class CapturingDiagnostics final : public platform::Diagnostics {
 public:
  void line(std::string_view text) override;
  std::vector<std::string> lines() const;
  bool contains(std::string_view text) const;  // some line equals `text`
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace lumenwick::testing

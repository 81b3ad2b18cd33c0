#pragma once
// An opener that records the URLs it is asked to open instead of opening them.

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumenwick/platform/opener.h"

namespace lumenwick::testing {

// Applies the same refusals as the real one. Thread-safe.
class RecordingOpener final : public platform::Opener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override;

  // Every later open fails with `message` (none: succeeds again).
  void fail_with(std::optional<std::string> message);
  // The URLs opened successfully, in order.
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

}  // namespace lumenwick::testing

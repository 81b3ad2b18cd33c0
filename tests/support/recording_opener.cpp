#include "support/recording_opener.h"

#include <utility>

namespace lumenwick::testing {

std::expected<void, std::string> RecordingOpener::open_url(std::string_view url) {
  if (auto ok = platform::check_openable(url); !ok) return ok;
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  opened_.emplace_back(url);
  return {};
}

void RecordingOpener::fail_with(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace lumenwick::testing

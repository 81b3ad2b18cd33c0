#include "support/recording_notifier.h"

namespace lumenwick::testing {

void RecordingNotifier::show(std::string_view title, std::string_view body) {
  std::lock_guard lock(mutex_);
  shown_.push_back(Shown{std::string(title), std::string(body)});
}

std::vector<RecordingNotifier::Shown> RecordingNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

std::vector<std::string> RecordingNotifier::titles() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(shown_.size());
  for (const auto& s : shown_) out.push_back(s.title);
  return out;
}

void RecordingNotifier::clear() {
  std::lock_guard lock(mutex_);
  shown_.clear();
}

}  // namespace lumenwick::testing

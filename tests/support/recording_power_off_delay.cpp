#include "support/recording_power_off_delay.h"

#include <utility>

namespace lumenwick::testing {

void RecordingPowerOffDelay::Record::add(Call call) {
  std::lock_guard lock(mutex);
  calls.push_back(call);
  holds += call == Call::Take ? 1 : -1;
}

class RecordingPowerOffDelay::RecordedHold final : public platform::PowerOffDelay::Hold {
 public:
  explicit RecordedHold(std::shared_ptr<Record> record) : record_(std::move(record)) {}
  RecordedHold(const RecordedHold&) = delete;
  RecordedHold& operator=(const RecordedHold&) = delete;
  ~RecordedHold() override { record_->add(Call::Release); }

 private:
  std::shared_ptr<Record> record_;
};

RecordingPowerOffDelay::RecordingPowerOffDelay() : record_(std::make_shared<Record>()) {}

std::unique_ptr<platform::PowerOffDelay::Hold> RecordingPowerOffDelay::take() {
  record_->add(Call::Take);
  return std::make_unique<RecordedHold>(record_);
}

std::vector<RecordingPowerOffDelay::Call> RecordingPowerOffDelay::calls() const {
  std::lock_guard lock(record_->mutex);
  return record_->calls;
}

int RecordingPowerOffDelay::holds() const {
  std::lock_guard lock(record_->mutex);
  return record_->holds;
}

}  // namespace lumenwick::testing

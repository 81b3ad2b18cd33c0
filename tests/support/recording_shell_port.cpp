#include "support/recording_shell_port.h"

#include <utility>

namespace lumenwick::testing {

RecordingShellPort::RecordingShellPort(std::filesystem::path data_dir)
    : data_dir_(std::move(data_dir)) {}

std::expected<std::filesystem::path, std::string> RecordingShellPort::app_data_dir() const {
  std::lock_guard lock(mutex_);
  if (data_dir_error_) return std::unexpected(*data_dir_error_);
  return data_dir_;
}

std::expected<void, std::string> RecordingShellPort::emit(std::string_view event,
                                                          const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), payload});
  if (fail_emits_) return std::unexpected(std::string("emit failed"));
  return {};
}

std::expected<bool, std::string> RecordingShellPort::set_tray_title(std::string_view tray_id,
                                                                    std::string_view title) {
  std::lock_guard lock(mutex_);
  if (!tray_present_ || tray_id != "main-tray") return false;
  titles_.push_back({std::string(tray_id), std::string(title)});
  return true;
}

void RecordingShellPort::set_data_dir(std::filesystem::path dir) {
  std::lock_guard lock(mutex_);
  data_dir_ = std::move(dir);
  data_dir_error_.reset();
}

void RecordingShellPort::fail_data_dir(std::string error) {
  std::lock_guard lock(mutex_);
  data_dir_error_ = std::move(error);
}

void RecordingShellPort::set_tray_present(bool present) {
  std::lock_guard lock(mutex_);
  tray_present_ = present;
}

void RecordingShellPort::fail_emits(bool fail) {
  std::lock_guard lock(mutex_);
  fail_emits_ = fail;
}

std::vector<RecordingShellPort::Emitted> RecordingShellPort::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<nlohmann::ordered_json> RecordingShellPort::payloads_of(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::ordered_json> out;
  for (const auto& e : events_) {
    if (e.event == event) out.push_back(e.payload);
  }
  return out;
}

std::vector<RecordingShellPort::Title> RecordingShellPort::titles() const {
  std::lock_guard lock(mutex_);
  return titles_;
}

std::optional<std::string> RecordingShellPort::last_title() const {
  std::lock_guard lock(mutex_);
  if (titles_.empty()) return std::nullopt;
  return titles_.back().title;
}

void RecordingShellPort::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  titles_.clear();
}

}  // namespace lumenwick::testing

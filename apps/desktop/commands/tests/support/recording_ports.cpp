#include "support/recording_ports.h"

#include <utility>

namespace lumenwick::testing {

RecordingWindows::RecordingWindows() {
  windows_.emplace(std::string(commands::kMainWindow), Window{});
}

void RecordingWindows::add(std::string label, Window window) {
  std::lock_guard lock(mutex_);
  windows_[std::move(label)] = std::move(window);
}

void RecordingWindows::remove(const std::string& label) {
  std::lock_guard lock(mutex_);
  windows_.erase(label);
}

std::optional<RecordingWindows::Window> RecordingWindows::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

void RecordingWindows::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void RecordingWindows::fail(std::string op, std::string message) {
  std::lock_guard lock(mutex_);
  failures_[std::move(op)] = std::move(message);
}

std::vector<std::string> RecordingWindows::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::optional<std::thread::id> RecordingWindows::last_thread() const {
  std::lock_guard lock(mutex_);
  return last_thread_;
}

std::vector<ActivationPolicy> RecordingWindows::policies() const {
  std::lock_guard lock(mutex_);
  return policies_;
}

void RecordingWindows::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
  policies_.clear();
}

// Called with the lock held.
std::expected<void, std::string> RecordingWindows::note(std::string_view op,
                                                        std::string_view label) const {
  last_thread_ = std::this_thread::get_id();
  log_.push_back(label.empty() ? std::string(op) : std::string(op) + " " + std::string(label));
  if (auto it = failures_.find(op); it != failures_.end()) return std::unexpected(it->second);
  return {};
}

bool RecordingWindows::exists(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return windows_.find(label) != windows_.end();
}

std::expected<bool, std::string> RecordingWindows::is_visible(std::string_view label) const {
  std::lock_guard lock(mutex_);
  if (auto ok = note("is_visible", label); !ok) return std::unexpected(ok.error());
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(std::string("no such window"));
  return it->second.visible;
}

std::expected<void, std::string> RecordingWindows::show(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto ok = note("show", label); !ok) return ok;
  if (auto it = windows_.find(label); it != windows_.end()) it->second.visible = true;
  return {};
}

std::expected<void, std::string> RecordingWindows::hide(std::string_view label) {
  std::lock_guard lock(mutex_);
  if (auto ok = note("hide", label); !ok) return ok;
  if (auto it = windows_.find(label); it != windows_.end()) it->second.visible = false;
  return {};
}

std::expected<void, std::string> RecordingWindows::focus(std::string_view label) {
  std::lock_guard lock(mutex_);
  return note("focus", label);
}

std::expected<void, std::string> RecordingWindows::set_theme(std::string_view label,
                                                             std::optional<Theme> theme) {
  std::lock_guard lock(mutex_);
  if (auto ok = note("set_theme", label); !ok) return ok;
  if (auto it = windows_.find(label); it != windows_.end()) it->second.theme = theme;
  return {};
}

std::vector<std::string> RecordingWindows::web_view_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) {
    if (w.web_view) out.push_back(label);
  }
  return out;
}

std::expected<Point, std::string> RecordingWindows::outer_position(std::string_view label) const {
  std::lock_guard lock(mutex_);
  if (auto ok = note("outer_position", label); !ok) return std::unexpected(ok.error());
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(std::string("no such window"));
  return it->second.position;
}

std::expected<Size, std::string> RecordingWindows::outer_size(std::string_view label) const {
  std::lock_guard lock(mutex_);
  if (auto ok = note("outer_size", label); !ok) return std::unexpected(ok.error());
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(std::string("no such window"));
  return it->second.size;
}

std::expected<double, std::string> RecordingWindows::scale_factor(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.scale) return std::unexpected(std::string("no scale"));
  return *it->second.scale;
}

std::expected<void, std::string> RecordingWindows::move(std::string_view label, Point to) {
  std::lock_guard lock(mutex_);
  if (auto ok = note("move", label); !ok) return ok;
  if (auto it = windows_.find(label); it != windows_.end()) it->second.position = to;
  return {};
}

std::expected<std::vector<Monitor>, std::string> RecordingWindows::monitors() const {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::expected<std::optional<Monitor>, std::string> RecordingWindows::current_monitor(
    std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::unexpected(std::string("no such window"));
  return it->second.monitor;
}

std::expected<void, std::string> RecordingWindows::create_window(
    const ReportsWindowLayout& layout) {
  std::lock_guard lock(mutex_);
  if (auto ok = note("create", layout.label); !ok) return ok;
  if (windows_.find(layout.label) != windows_.end()) {
    return std::unexpected("a window with label `" + layout.label + "` already exists");
  }
  Window w;
  w.visible = true;
  w.size = layout.inner_size;
  w.theme = layout.theme;
  windows_.emplace(layout.label, w);
  return {};
}

std::expected<void, std::string> RecordingWindows::set_activation_policy(ActivationPolicy policy) {
  std::lock_guard lock(mutex_);
  policies_.push_back(policy);
  return note("set_activation_policy", "");
}

std::expected<void, std::string> RecordingLaunchAtLogin::enable() {
  std::lock_guard lock(mutex_);
  note("enable");
  if (auto it = failures_.find("enable"); it != failures_.end()) return std::unexpected(it->second);
  if (!ignore_enable_) enabled_ = true;
  return {};
}

std::expected<void, std::string> RecordingLaunchAtLogin::disable() {
  std::lock_guard lock(mutex_);
  note("disable");
  if (auto it = failures_.find("disable"); it != failures_.end())
    return std::unexpected(it->second);
  enabled_ = false;
  return {};
}

std::expected<bool, std::string> RecordingLaunchAtLogin::is_enabled() {
  std::lock_guard lock(mutex_);
  note("is_enabled");
  if (auto it = failures_.find("is_enabled"); it != failures_.end())
    return std::unexpected(it->second);
  return enabled_;
}

void RecordingLaunchAtLogin::note(std::string call) {
  calls_.push_back(std::move(call));
  last_thread_ = std::this_thread::get_id();
}

std::optional<std::thread::id> RecordingLaunchAtLogin::last_thread() const {
  std::lock_guard lock(mutex_);
  return last_thread_;
}

void RecordingLaunchAtLogin::set_enabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
}

void RecordingLaunchAtLogin::ignore_enable(bool ignore) {
  std::lock_guard lock(mutex_);
  ignore_enable_ = ignore;
}

void RecordingLaunchAtLogin::fail(std::string op, std::string message) {
  std::lock_guard lock(mutex_);
  failures_[std::move(op)] = std::move(message);
}

std::vector<std::string> RecordingLaunchAtLogin::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::expected<void, std::string> RecordingTrayIcon::build(const commands::TrayLook& layout) {
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  built_.push_back(layout);
  return {};
}

void RecordingTrayIcon::fail(std::string message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

std::vector<commands::TrayLook> RecordingTrayIcon::built() const {
  std::lock_guard lock(mutex_);
  return built_;
}

ThreadMainThread::ThreadMainThread()
    : thread_([this] {
        while (true) {
          commands::Task task;
          {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
          }
          task();
        }
      }) {}

ThreadMainThread::~ThreadMainThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  thread_.join();
}

void ThreadMainThread::post(commands::Task task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void RecordingExit::exit(int code) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    codes_.push_back(code);
    thread_ = std::this_thread::get_id();
    hook = hook_;
  }
  if (hook) hook();
}

void RecordingExit::on_exit(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<int> RecordingExit::codes() const {
  std::lock_guard lock(mutex_);
  return codes_;
}

std::optional<std::thread::id> RecordingExit::thread() const {
  std::lock_guard lock(mutex_);
  return thread_;
}

}  // namespace lumenwick::testing

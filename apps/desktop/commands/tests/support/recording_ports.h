#pragma once
// Recording fakes of the command layer's ports: windows by label, launch at login, the
// status-bar icon, the main thread (a thread of its own), the process exit.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lumenwick/commands/ports.h"

namespace lumenwick::testing {

using commands::ActivationPolicy;
using commands::Monitor;
using commands::Point;
using commands::Rect;
using commands::ReportsWindowLayout;
using commands::Size;
using commands::Theme;

// Thread-safe. Every operation is logged as "op label" (e.g. "show main"); a failing operation
// is logged too.
class RecordingWindows final : public commands::WindowPort {
 public:
  struct Window {
    bool visible = false;
    Point position;
    Size size{320, 480};
    std::optional<double> scale = 1.0;
    std::optional<Theme> theme;
    bool web_view = true;
    std::optional<Monitor> monitor;  // the window's current monitor
  };

  RecordingWindows();  // holds a hidden "main"

  void add(std::string label, Window window);
  void remove(const std::string& label);
  std::optional<Window> window(const std::string& label) const;
  void set_monitors(std::vector<Monitor> monitors);
  // Every later call of this operation ("show", "hide", "move", "is_visible", "create", ...)
  // fails with `message`.
  void fail(std::string op, std::string message);
  std::vector<std::string> log() const;
  std::vector<ActivationPolicy> policies() const;
  void clear_log();
  // The thread of the last operation.
  std::optional<std::thread::id> last_thread() const;

  bool exists(std::string_view label) const override;
  std::expected<bool, std::string> is_visible(std::string_view label) const override;
  std::expected<void, std::string> show(std::string_view label) override;
  std::expected<void, std::string> hide(std::string_view label) override;
  std::expected<void, std::string> focus(std::string_view label) override;
  std::expected<void, std::string> set_theme(std::string_view label,
                                             std::optional<Theme> theme) override;
  std::vector<std::string> web_view_labels() const override;
  std::expected<Point, std::string> outer_position(std::string_view label) const override;
  std::expected<Size, std::string> outer_size(std::string_view label) const override;
  std::expected<double, std::string> scale_factor(std::string_view label) const override;
  std::expected<void, std::string> move(std::string_view label, Point to) override;
  std::expected<std::vector<Monitor>, std::string> monitors() const override;
  std::expected<std::optional<Monitor>, std::string> current_monitor(
      std::string_view label) const override;
  std::expected<void, std::string> create_window(const ReportsWindowLayout& layout) override;
  std::expected<void, std::string> set_activation_policy(ActivationPolicy policy) override;

 private:
  std::expected<void, std::string> note(std::string_view op, std::string_view label) const;

  mutable std::mutex mutex_;
  std::map<std::string, Window, std::less<>> windows_;
  std::vector<Monitor> monitors_;
  std::map<std::string, std::string, std::less<>> failures_;
  mutable std::vector<std::string> log_;
  mutable std::optional<std::thread::id> last_thread_;
  std::vector<ActivationPolicy> policies_;
};

class RecordingLaunchAtLogin final : public commands::LaunchAtLogin {
 public:
  std::expected<void, std::string> enable() override;
  std::expected<void, std::string> disable() override;
  std::expected<bool, std::string> is_enabled() override;

  void set_enabled(bool enabled);
  // An enable that is accepted but leaves the agent disabled.
  void ignore_enable(bool ignore);
  void fail(std::string op, std::string message);  // "enable", "disable", "is_enabled"
  std::vector<std::string> calls() const;
  std::optional<std::thread::id> last_thread() const;

 private:
  void note(std::string call);

  mutable std::mutex mutex_;
  std::optional<std::thread::id> last_thread_;
  bool enabled_ = false;
  bool ignore_enable_ = false;
  std::map<std::string, std::string, std::less<>> failures_;
  std::vector<std::string> calls_;
};

class RecordingTrayIcon final : public commands::TrayIcon {
 public:
  std::expected<void, std::string> build(const commands::TrayLook& layout) override;
  void fail(std::string message);
  std::vector<commands::TrayLook> built() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<commands::TrayLook> built_;
};

// Runs posted tasks on a thread of its own, in order; the test can ask which thread that is.
class ThreadMainThread final : public commands::MainThread {
 public:
  ThreadMainThread();
  ~ThreadMainThread() override;
  void post(commands::Task task) override;
  std::thread::id id() const { return thread_.get_id(); }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<commands::Task> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// Records the exit code and the thread, and runs a hook the test sets (to look at the state at
// the moment of the exit).
class RecordingExit final : public commands::ProcessExit {
 public:
  void exit(int code) override;
  void on_exit(std::function<void()> hook);
  std::vector<int> codes() const;
  std::optional<std::thread::id> thread() const;

 private:
  mutable std::mutex mutex_;
  std::function<void()> hook_;
  std::vector<int> codes_;
  std::optional<std::thread::id> thread_;
};

}  // namespace lumenwick::testing

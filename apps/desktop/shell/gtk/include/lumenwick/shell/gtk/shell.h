#pragma once
// The window shell on GTK3 and WebKitGTK 4.1: our scheme over the embedded files, one persistent
// website data store for every view, the windows by label, and the bridge of each page (the
// injected `window.__lumenwick_shell`, the "lumenwick" message handler with its reply, events by
// script evaluation) with the shell's own "plugin:" commands. Only the top frame of a page
// reaches the handler, and a window command acts on the calling page's own window.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/commands/ports.h"
#include "lumenwick/platform/opener.h"
#include "lumenwick/shell/gtk/executor.h"
#include "lumenwick/shell/gtk/listened_events.h"
#include "lumenwick/shell/gtk/seams.h"
#include "lumenwick/shell/gtk/window_layout.h"

typedef struct _WebKitWebView WebKitWebView;

namespace lumenwick::shell::gtk {

struct ShellOptions {
  // The website data (local storage, caches) lives in "webkit" below it.
  std::filesystem::path data_dir;
  ServeFn serve;
  AdmitFn admit;
  // Empty: every application command answers "Command {} not found".
  DispatchFn dispatch;
  // Empty members: those updater commands answer "Updater not available".
  UpdaterSeam updater;
  ProcessSeam process;
  // What "plugin:app|version" answers.
  std::string version;
  // Opens the links that leave the pages for the default browser; empty: they are dropped.
  std::shared_ptr<platform::Opener> opener;
};

// Threads: main thread only, after gtk_init; `executor()` hands other threads' work to it.
// Every window operation answers "window {label} not found" for a label that names no window.
class Shell final : public commands::WindowPort {
 public:
  // Registers our scheme (secure, CORS-enabled) on a web context with a persistent data manager,
  // before any view exists.
  static std::expected<std::shared_ptr<Shell>, std::string> create(ShellOptions options);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  MainThreadExecutor& executor() const;

  // Delivers the event to every listener of every page as the envelope {event, id, payload},
  // the payload in its own key order.
  void emit(std::string_view event, const nlohmann::ordered_json& payload);
  // As emit, for an event whose payloads a hidden page need not see one by one: a hidden window
  // that was last given a payload of this event with the same `key` keeps this one instead
  // (only the latest), and is given it just before it is shown. A payload with another key,
  // and every payload to a shown window, is delivered at once.
  void emit_holding(std::string_view event, const nlohmann::ordered_json& payload,
                    const std::string& key);
  // The events some page listens to now, readable from any thread. A page's listeners end with
  // its document (a reload or another page in the view) and with its window.
  std::shared_ptr<const ListenedEvents> listened_events() const;

  // The web view of a window (snapshots, tests); null when there is none.
  WebKitWebView* web_view(std::string_view label) const;

  // Makes a window, with the manifest's default window icon, and its view and loads its page;
  // fails when the label is taken.
  std::expected<void, std::string> open(const WindowLayout& layout);
  // Asks the window to close, as its close button would: the window's event handler may refuse.
  std::expected<void, std::string> close(std::string_view label);
  // The inner size in logical pixels, kept at or above the window's minimum size.
  std::expected<void, std::string> set_size(std::string_view label, LogicalSize size);
  std::expected<void, std::string> on_event(std::string_view label, WindowEventHandler handler);

  bool exists(std::string_view label) const override;
  std::expected<bool, std::string> is_visible(std::string_view label) const override;
  std::expected<void, std::string> show(std::string_view label) override;
  std::expected<void, std::string> hide(std::string_view label) override;
  std::expected<void, std::string> focus(std::string_view label) override;
  // Dark or light sets the application's dark preference; no theme gives back the desktop's
  // own, as the shell found it when it was made.
  std::expected<void, std::string> set_theme(std::string_view label,
                                             std::optional<commands::Theme> theme) override;
  std::vector<std::string> web_view_labels() const override;
  std::expected<commands::Point, std::string> outer_position(std::string_view label) const override;
  std::expected<commands::Size, std::string> outer_size(std::string_view label) const override;
  std::expected<double, std::string> scale_factor(std::string_view label) const override;
  std::expected<void, std::string> move(std::string_view label, commands::Point to) override;
  std::expected<std::vector<commands::Monitor>, std::string> monitors() const override;
  std::expected<std::optional<commands::Monitor>, std::string> current_monitor(
      std::string_view label) const override;
  std::expected<void, std::string> create_window(
      const commands::ReportsWindowLayout& layout) override;
  std::expected<void, std::string> set_activation_policy(
      commands::ActivationPolicy policy) override;

  struct Impl;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumenwick::shell::gtk

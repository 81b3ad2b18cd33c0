#pragma once
// One foreground for the whole desktop out of several sources (the X server for X11 and XWayland
// windows, and the Wayland desktop's own source): the latest activation wins, another window of
// the application already in front is no activation, and this application's own windows are
// never reported. It also keeps the shared record of whether the foreground can be observed:
// the session's main source decides it (the X server on X11, the compositor's source on
// Wayland), and each change of it costs one diagnostic line naming the reason.
//
// Threads: made and used on the monitor's thread only, except FrontState, which any thread may
// read.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lumenwick/linux/app_identity.h"
#include "lumenwick/platform/diagnostics.h"
#include "lumenwick/platform/foreground_watch.h"
#include "lumenwick/platform/system_event.h"

namespace lumenwick::linux_impl {

enum class ForegroundSourceKind { x11, wlr_toplevels, kwin_script, gnome_extension };

// How a source names itself in a diagnostic line.
std::string_view source_name(ForegroundSourceKind kind);

// The application the merged sources hold in front, for the frontmost reader.
// Threads: any thread.
class FrontState {
 public:
  // Whether some source has said what is in front since the monitor started.
  bool known() const;
  // The application in front (none when nothing is, or it is none of ours to report).
  std::optional<platform::ForegroundApp> front() const;
  void set(std::optional<platform::ForegroundApp> app);

 private:
  mutable std::mutex mutex_;
  bool known_ = false;
  std::optional<platform::ForegroundApp> front_;
};

struct MergeOptions {
  platform::SystemEventSender sender;
  std::shared_ptr<platform::Diagnostics> diagnostics;  // may be empty
  platform::ForegroundWatch watch;
  std::shared_ptr<FrontState> front;
  std::string own_class;
  std::uint32_t own_pid = 0;
  DesktopLookup lookup;
};

class ForegroundMerge {
 public:
  explicit ForegroundMerge(MergeOptions options);

  // The source whose answer decides whether the foreground can be observed; none on a session
  // that has no such source (where nothing ever makes it observable).
  void set_main_source(std::optional<ForegroundSourceKind> kind) { main_ = kind; }
  std::optional<ForegroundSourceKind> main_source() const { return main_; }

  // A window of `facts` came to the front, as `kind` reports it. `initial`: what was already in
  // front when the source started, kept as the application in front but not sent.
  void activated(ForegroundSourceKind kind, const WindowFacts& facts, bool initial = false);
  // The same for a window already identified (the X server's, read with its own rules).
  void activated(ForegroundSourceKind kind, platform::ForegroundApp app, bool initial = false);
  // `kind` says nothing is in front, or something that is no application of ours to report
  // (this application's own window, a window without a class). The next activation is news
  // again, unless another source reported the front since.
  void cleared(ForegroundSourceKind kind);

  // The source answers: when it is the main one, the foreground can be observed.
  void answered(ForegroundSourceKind kind);
  // The source cannot watch (`reason`, one line, said here unless `say` is false because it was
  // said already). When it is the main one the foreground cannot be observed.
  void failed(ForegroundSourceKind kind, const std::string& reason, bool say = true);
  // No source can watch this session at all: one line, and the foreground cannot be observed.
  void unobservable(const std::string& reason);

  void diagnostic(const std::string& text) const;

 private:
  void set_front(ForegroundSourceKind kind, std::optional<platform::ForegroundApp> app);

  MergeOptions options_;
  std::optional<ForegroundSourceKind> main_;
  std::optional<std::string> front_;              // the bundle identifier last in front
  std::optional<ForegroundSourceKind> reporter_;  // the source that said so
};

}  // namespace lumenwick::linux_impl

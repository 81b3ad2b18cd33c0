#pragma once
// One foreground for the whole desktop out of several sources (the X server for X11 and XWayland
// windows, and the Wayland desktop's own source): the latest activation wins, another window of
// the application already in front is no activation, and this application's own windows are
// never reported. It also keeps the shared record of whether the foreground can be observed:
// the session's main source decides it (the X server on X11, the compositor's source on
// Wayland), and each change of it costs one diagnostic line naming the reason.
//
// One source at a time says what is in front. The compositor's own source sees every window,
// XWayland's included, in the order the compositor focused them; the X server sees the XWayland
// windows alone, over another connection, so its reports run ahead of or behind the
// compositor's. While the compositor's source answers, the X server's reports are therefore
// left out (merged, the two would repeat an XWayland window or put it out of turn); the X
// server stands in for it only on a session without one, or while it cannot watch.
//
// Nothing in front (a focus that left every window) takes the application back only after a
// short settle: compositors say so between two windows of one focus change, and an activation
// within the settle makes it no change at all.
//
// Threads: made and used on the monitor's thread only, except FrontState, which any thread may
// read.

#include <chrono>
#include <cstdint>
#include <functional>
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

// How long nothing in front must last before it counts.
inline constexpr std::chrono::milliseconds kClearSettle{500};

// Runs the callback once, kClearSettle later on the merge's thread, and only after everything
// already waiting there; a new call replaces a callback that has not run yet.
using SettleTimer = std::function<void(std::function<void()>)>;

struct MergeOptions {
  platform::SystemEventSender sender;
  std::shared_ptr<platform::Diagnostics> diagnostics;  // may be empty
  platform::ForegroundWatch watch;
  std::shared_ptr<FrontState> front;
  std::string own_class;
  std::uint32_t own_pid = 0;
  DesktopLookup lookup;
  SettleTimer settle;  // empty: nothing in front counts at once
  // The monotonic clock the settle's timer runs on. An activation that comes once a settle is
  // due counts after it, even where the timer has not run yet (a busy thread takes the waiting
  // reports first). Empty: only the timer ends a settle.
  std::function<std::chrono::steady_clock::time_point()> now;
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
  // `kind` says this application's own window is in front: an application that is not
  // reported, so the next activation of any other is news, at once.
  void own_window(ForegroundSourceKind kind);
  // `kind` says nothing is in front, or a window without a class. Unless an activation follows
  // within the settle, the next activation is news again.
  void cleared(ForegroundSourceKind kind);

  // Whether the reports of `kind` say what is in front now (see above).
  bool decides(ForegroundSourceKind kind) const;

  // The source answers: when it is the main one, the foreground can be observed.
  void answered(ForegroundSourceKind kind);
  // The source cannot watch (`reason`, one line, said here unless `say` is false because it was
  // said already). When it is the main one the foreground cannot be observed.
  void failed(ForegroundSourceKind kind, const std::string& reason, bool say = true);
  // No source can watch this session at all: one line, and the foreground cannot be observed.
  void unobservable(const std::string& reason);

  void diagnostic(const std::string& text) const;

 private:
  // Nothing is in front from now on.
  void drop_front();

  MergeOptions options_;
  std::optional<ForegroundSourceKind> main_;
  bool main_answers_ = false;         // the main source watches (it answered and did not fail)
  std::optional<std::string> front_;  // the bundle identifier last in front
  std::uint64_t clear_ = 0;           // the number of the settle last asked for
  std::optional<std::chrono::steady_clock::time_point> clear_due_;  // when that settle ends
};

}  // namespace lumenwick::linux_impl

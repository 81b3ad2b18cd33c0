#include "foreground_merge.h"

#include <utility>

namespace lumenwick::linux_impl {

std::string_view source_name(ForegroundSourceKind kind) {
  switch (kind) {
    case ForegroundSourceKind::x11: return "the X server";
    case ForegroundSourceKind::wlr_toplevels: return "the compositor's toplevel list";
    case ForegroundSourceKind::kwin_script: return "the KWin script";
    case ForegroundSourceKind::gnome_extension: return "the GNOME Shell extension";
  }
  return "a source";
}

bool FrontState::known() const {
  std::lock_guard lock(mutex_);
  return known_;
}

std::optional<platform::ForegroundApp> FrontState::front() const {
  std::lock_guard lock(mutex_);
  return front_;
}

void FrontState::set(std::optional<platform::ForegroundApp> app) {
  std::lock_guard lock(mutex_);
  known_ = true;
  front_ = std::move(app);
}

ForegroundMerge::ForegroundMerge(MergeOptions options) : options_(std::move(options)) {}

void ForegroundMerge::diagnostic(const std::string& text) const {
  if (options_.diagnostics) options_.diagnostics->line(text);
}

void ForegroundMerge::activated(ForegroundSourceKind kind, const WindowFacts& facts, bool initial) {
  if (is_own_window(facts, options_.own_pid, options_.own_class)) {
    cleared(kind);
    return;
  }
  activated(kind, identify_window(facts, options_.lookup), initial);
}

void ForegroundMerge::activated(ForegroundSourceKind kind, platform::ForegroundApp app,
                                bool initial) {
  answered(kind);
  // Another window of the application already in front, or the same activation seen by a second
  // source (an XWayland window that the X server and the compositor both report), is no news.
  const bool news = front_ != app.bundle_id;
  front_ = app.bundle_id;
  reporter_ = kind;
  if (options_.front) options_.front->set(app);
  if (!news || initial) return;
  // The receiver may be gone (no driver took it, or one dropped it): the event is discarded.
  (void)options_.sender.send(platform::SystemEvent::AppActivated{std::move(app)});
}

void ForegroundMerge::cleared(ForegroundSourceKind kind) {
  answered(kind);
  // A source that did not report the front has nothing to take back: on a Wayland desktop the X
  // server names no window while a native one is in front.
  if (reporter_ && *reporter_ != kind) return;
  front_.reset();
  reporter_.reset();
  if (options_.front) options_.front->set(std::nullopt);
}

void ForegroundMerge::answered(ForegroundSourceKind kind) {
  if (main_ == kind) options_.watch.set_observable();
}

void ForegroundMerge::failed(ForegroundSourceKind kind, const std::string& reason, bool say) {
  if (say) diagnostic(reason);
  if (main_ == kind) {
    options_.watch.set_unobservable(reason);
    if (reporter_ == kind) {
      // What it last said is no longer known to hold.
      front_.reset();
      reporter_.reset();
      if (options_.front) options_.front->set(std::nullopt);
    }
  }
}

void ForegroundMerge::unobservable(const std::string& reason) {
  diagnostic(reason);
  options_.watch.set_unobservable(reason);
}

}  // namespace lumenwick::linux_impl

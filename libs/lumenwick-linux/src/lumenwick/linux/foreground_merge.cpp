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
    own_window(kind);
    return;
  }
  activated(kind, identify_window(facts, options_.lookup), initial);
}

bool ForegroundMerge::decides(ForegroundSourceKind kind) const {
  if (!main_ || *main_ == kind) return true;
  // The X server stands in for the compositor's source while that one does not watch.
  return !main_answers_;
}

void ForegroundMerge::activated(ForegroundSourceKind kind, platform::ForegroundApp app,
                                bool initial) {
  answered(kind);
  if (!decides(kind)) return;
  if (clear_due_ && options_.now && options_.now() >= *clear_due_) {
    drop_front();  // nothing was in front for the whole settle: its timer is only late
  }
  ++clear_;  // a settle under way ends here: nothing was in front only between two windows
  clear_due_.reset();
  // Another window of the application already in front is no news.
  const bool news = front_ != app.bundle_id;
  front_ = app.bundle_id;
  if (options_.front) options_.front->set(app);
  if (!news || initial) return;
  // The receiver may be gone (no driver took it, or one dropped it): the event is discarded.
  (void)options_.sender.send(platform::SystemEvent::AppActivated{std::move(app)});
}

void ForegroundMerge::own_window(ForegroundSourceKind kind) {
  answered(kind);
  if (!decides(kind)) return;
  drop_front();
}

void ForegroundMerge::cleared(ForegroundSourceKind kind) {
  answered(kind);
  if (!decides(kind)) return;
  if (!options_.settle) {
    drop_front();
    return;
  }
  const std::uint64_t settle = ++clear_;
  if (options_.now) clear_due_ = options_.now() + kClearSettle;
  options_.settle([this, settle] {
    if (settle == clear_) drop_front();
  });
}

void ForegroundMerge::drop_front() {
  ++clear_;
  clear_due_.reset();
  front_.reset();
  if (options_.front) options_.front->set(std::nullopt);
}

void ForegroundMerge::answered(ForegroundSourceKind kind) {
  if (main_ != kind) return;
  main_answers_ = true;
  options_.watch.set_observable();
}

void ForegroundMerge::failed(ForegroundSourceKind kind, const std::string& reason, bool say) {
  if (say) diagnostic(reason);
  if (main_ != kind) return;
  options_.watch.set_unobservable(reason);
  if (main_answers_) {
    // What it last said is no longer known to hold; the X server says what it sees from now on.
    main_answers_ = false;
    drop_front();
  }
}

void ForegroundMerge::unobservable(const std::string& reason) {
  diagnostic(reason);
  options_.watch.set_unobservable(reason);
}

}  // namespace lumenwick::linux_impl

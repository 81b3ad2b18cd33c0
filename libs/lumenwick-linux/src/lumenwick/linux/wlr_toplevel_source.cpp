#include "wlr_toplevel_source.h"

#include <glib-unix.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <utility>

#include <fmt/format.h>

#include "glib_source.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace lumenwick::linux_impl {
namespace {

constexpr std::uint32_t kManagerVersion = 3;  // the highest version whose events we handle

}  // namespace

struct WlrToplevelSource::State {
  struct Toplevel {
    State* state = nullptr;
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    std::uint64_t id = 0;  // never 0 once listed
    std::string app_id;
    std::string pending_app_id;
    bool activated = false;
    bool pending_activated = false;
    std::uint64_t activated_at = 0;  // the turn of the latest "done" that made it activated
  };

  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
  std::uint32_t manager_name = 0;
  std::uint32_t manager_version = 0;
  std::list<Toplevel> toplevels;  // stable addresses: each is its handle's user data
  std::unique_ptr<GSource, SourceDestroy> source;
  ForegroundMerge* merge = nullptr;
  bool initial = false;  // reading what was in front before the start
  bool failed = false;
  std::uint64_t next_id = 0;
  std::uint64_t dones = 0;
  // What was last said to the merge: the toplevel in front (0: none) under its app_id then.
  std::uint64_t reported = 0;
  std::string reported_app_id;

  ~State() {
    source.reset();
    for (Toplevel& t : toplevels) zwlr_foreign_toplevel_handle_v1_destroy(t.handle);
    if (manager != nullptr) zwlr_foreign_toplevel_manager_v1_destroy(manager);
    if (registry != nullptr) wl_registry_destroy(registry);
    if (display != nullptr) wl_display_disconnect(display);
  }

  void fail(const std::string& why) {
    if (failed) return;
    failed = true;
    if (merge != nullptr) {
      merge->failed(ForegroundSourceKind::wlr_toplevels,
                    fmt::format("Activity monitor: the Wayland compositor's toplevel list {}; the "
                                "application in front is not seen, and downtime here is marked "
                                "unverified",
                                why));
    }
  }

  void report_front(const Toplevel& t) {
    if (merge == nullptr) return;
    if (auto facts = facts_from_desktop(t.app_id, "", "", std::nullopt)) {
      merge->activated(ForegroundSourceKind::wlr_toplevels, *facts, initial);
    } else {
      merge->cleared(ForegroundSourceKind::wlr_toplevels);
    }
  }

  // Says what is in front once every event read so far is applied: a focus change arrives as
  // the old toplevel's "done" without the activated state, then the new one's with it, and only
  // the two together say that another window came to the front. The toplevel that turned
  // activated last is in front (a compositor may leave several activated for a moment).
  void apply_batch() {
    if (merge == nullptr || failed) return;
    const Toplevel* front = nullptr;
    for (const Toplevel& t : toplevels) {
      if (t.activated && (front == nullptr || t.activated_at > front->activated_at)) front = &t;
    }
    if (front == nullptr) {
      if (reported == 0) return;
      reported = 0;
      reported_app_id.clear();
      merge->cleared(ForegroundSourceKind::wlr_toplevels);
      return;
    }
    if (front->id == reported && front->app_id == reported_app_id) return;
    reported = front->id;
    reported_app_id = front->app_id;
    report_front(*front);
  }

  // --- registry ---

  static void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface,
                        std::uint32_t version) {
    auto* s = static_cast<State*>(data);
    if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
      s->manager_name = name;
      s->manager_version = std::min(version, kManagerVersion);
    }
  }
  static void on_global_remove(void* data, wl_registry*, std::uint32_t name) {
    auto* s = static_cast<State*>(data);
    if (s->manager != nullptr && name == s->manager_name) s->fail("was withdrawn");
  }
  static constexpr wl_registry_listener kRegistry = {&State::on_global, &State::on_global_remove};

  // --- manager ---

  static void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                          zwlr_foreign_toplevel_handle_v1* handle) {
    auto* s = static_cast<State*>(data);
    Toplevel& t = s->toplevels.emplace_back();
    t.state = s;
    t.handle = handle;
    t.id = ++s->next_id;
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandle, &t);
  }
  static void on_finished(void* data, zwlr_foreign_toplevel_manager_v1*) {
    static_cast<State*>(data)->fail("was closed by the compositor");
  }
  static constexpr zwlr_foreign_toplevel_manager_v1_listener kManager = {&State::on_toplevel,
                                                                         &State::on_finished};

  // --- one toplevel ---

  static void on_title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
  static void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1*, const char* app_id) {
    static_cast<Toplevel*>(data)->pending_app_id = app_id != nullptr ? app_id : "";
  }
  static void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void on_state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
    auto* t = static_cast<Toplevel*>(data);
    t->pending_activated = false;
    const auto* begin = static_cast<const std::uint32_t*>(states->data);
    const std::size_t count = states->size / sizeof(std::uint32_t);
    for (std::size_t i = 0; i < count; ++i) {
      if (begin[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) t->pending_activated = true;
    }
  }
  static void on_done(void* data, zwlr_foreign_toplevel_handle_v1*) {
    auto* t = static_cast<Toplevel*>(data);
    guarded([&] {
      ++t->state->dones;
      if (t->pending_activated && !t->activated) t->activated_at = t->state->dones;
      t->app_id = t->pending_app_id;
      t->activated = t->pending_activated;
    });
  }
  static void on_closed(void* data, zwlr_foreign_toplevel_handle_v1*) {
    auto* t = static_cast<Toplevel*>(data);
    zwlr_foreign_toplevel_handle_v1_destroy(t->handle);
    t->state->toplevels.remove_if([t](const Toplevel& other) { return &other == t; });
  }
  static void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {
  }
  static constexpr zwlr_foreign_toplevel_handle_v1_listener kHandle = {
      &State::on_title, &State::on_app_id, &State::on_output, &State::on_output,
      &State::on_state, &State::on_done,   &State::on_closed, &State::on_parent};

  // --- the connection on the main context ---

  static gboolean on_readable(gint, GIOCondition condition, gpointer data) {
    auto* s = static_cast<State*>(data);
    gboolean keep = G_SOURCE_REMOVE;
    guarded([&] {
      if (wl_display_dispatch(s->display) < 0 || (condition & (G_IO_HUP | G_IO_ERR)) != 0) {
        const int error = wl_display_get_error(s->display);
        s->fail(fmt::format("went away ({})",
                            error != 0 ? std::strerror(error) : "the connection was closed"));
        return;
      }
      s->apply_batch();
      wl_display_flush(s->display);
      keep = s->failed ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    });
    return keep;
  }
};

WlrToplevelSource::WlrToplevelSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
WlrToplevelSource::~WlrToplevelSource() = default;

std::expected<std::unique_ptr<WlrToplevelSource>, std::string> WlrToplevelSource::connect(
    const std::optional<std::string>& display) {
  auto state = std::make_unique<State>();
  state->display = wl_display_connect(display ? display->c_str() : nullptr);
  const std::string shown = display ? *display : "named by WAYLAND_DISPLAY";
  if (state->display == nullptr) {
    return std::unexpected(
        fmt::format("Wayland display {}: {}", shown, std::strerror(errno != 0 ? errno : ENOENT)));
  }
  state->registry = wl_display_get_registry(state->display);
  wl_registry_add_listener(state->registry, &State::kRegistry, state.get());
  if (wl_display_roundtrip(state->display) < 0) {
    return std::unexpected(fmt::format("Wayland display {}: it does not answer", shown));
  }
  return std::unique_ptr<WlrToplevelSource>(new WlrToplevelSource(std::move(state)));
}

bool WlrToplevelSource::offers_toplevels() const { return state_->manager_name != 0; }

void WlrToplevelSource::start(GMainContext* context, ForegroundMerge& merge) {
  State& s = *state_;
  s.merge = &merge;
  if (s.manager_name == 0) {
    s.fail("is not offered");
    return;
  }
  s.manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
      s.registry, s.manager_name, &zwlr_foreign_toplevel_manager_v1_interface, s.manager_version));
  zwlr_foreign_toplevel_manager_v1_add_listener(s.manager, &State::kManager, &s);
  // The first round trip brings every toplevel, the second their states.
  s.initial = true;
  const bool read = wl_display_roundtrip(s.display) >= 0 && wl_display_roundtrip(s.display) >= 0;
  if (read) guarded([&] { s.apply_batch(); });
  s.initial = false;
  if (!read) {
    s.fail("could not be read");
    return;
  }
  merge.answered(ForegroundSourceKind::wlr_toplevels);
  s.source.reset(g_unix_fd_source_new(wl_display_get_fd(s.display),
                                      static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR)));
  g_source_set_callback(s.source.get(), G_SOURCE_FUNC(&State::on_readable), &s, nullptr);
  g_source_attach(s.source.get(), context);
}

}  // namespace lumenwick::linux_impl

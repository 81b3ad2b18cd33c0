#include "gnome_extension_source.h"

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "bus_peer.h"
#include "foreground_messages.h"
#include "gnome_extension.h"
#include "logind.h"

namespace lumenwick::linux_impl {
namespace {

constexpr int kGnomeCallTimeoutMs = 5000;
constexpr const char* kObjectPath = "/com/lumenwick/Foreground";
constexpr const char* kInterface = "com.lumenwick.Foreground";

std::string unavailable(const std::string& why) {
  return fmt::format(
      "Activity monitor: the GNOME Shell extension {} {}; the application in front is not seen, "
      "and downtime here is marked unverified",
      kGnomeExtensionUuid, why);
}

}  // namespace

struct GnomeExtensionSource::State {
  GDBusConnection* bus;
  std::filesystem::path extensions_dir;
  ForegroundMerge& merge;
  std::unique_ptr<NameOwnerWatch> shell;
  guint focus_subscription = 0;
  guint stopped_subscription = 0;
  std::string said_off;  // the reason last said that it is off
  bool running = false;  // the extension answers
  // Ends a question still under way when the source goes (its answer then touches nothing).
  GObjectPtr<GCancellable> pending{g_cancellable_new()};

  State(GDBusConnection* b, std::filesystem::path dir, ForegroundMerge& m)
      : bus(b), extensions_dir(std::move(dir)), merge(m) {}

  ~State() {
    g_cancellable_cancel(pending.get());
    for (guint id : {focus_subscription, stopped_subscription}) {
      if (id != 0) g_dbus_connection_signal_unsubscribe(bus, id);
    }
  }

  // Said when it stops answering, and when the reason it does not answer changes: so "not
  // enabled" is said once per start however often it is asked again.
  void off(const std::string& why) {
    const bool say = running || said_off != why;
    running = false;
    said_off = why;
    merge.failed(ForegroundSourceKind::gnome_extension, unavailable(why), say);
  }

  int shell_major() {
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, kGnomeShellName, "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.gnome.Shell", "ShellVersion"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, kGnomeCallTimeoutMs, nullptr, nullptr);
    if (reply == nullptr) return 0;
    g_autoptr(GVariant) value = nullptr;
    g_variant_get(reply, "(v)", &value);
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return 0;
    return gnome_shell_major(g_variant_get_string(value, nullptr));
  }

  void start() {
    shell = std::make_unique<NameOwnerWatch>(
        bus, kGnomeShellName, kGnomeCallTimeoutMs, [this](const std::string& owner) {
          if (owner.empty()) {
            off("stopped: GNOME Shell left the session");
          } else {
            ask_front();  // a restarted shell: the extension answers again once it is enabled
          }
        });
    focus_subscription = g_dbus_connection_signal_subscribe(
        bus, kGnomeShellName, kInterface, "FocusChanged", kObjectPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &State::on_focus_changed, this, nullptr);
    stopped_subscription = g_dbus_connection_signal_subscribe(
        bus, kGnomeShellName, kInterface, "Stopped", kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &State::on_stopped, this, nullptr);

    const int major = shell_major();
    auto installed = install_gnome_extension(extensions_dir, gnome_extension_files(major));
    if (!installed) {
      merge.diagnostic(
          fmt::format("Activity monitor: the GNOME Shell extension {} could not be installed ({})",
                      kGnomeExtensionUuid, installed.error()));
    }
    if (shell->owner().empty()) return off("cannot run: GNOME Shell is not on the session bus");
    ask_front();
  }

  void ask_front() {
    g_autoptr(GError) error = nullptr;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, kGnomeShellName, kObjectPath, kInterface, "GetFocus", nullptr,
        G_VARIANT_TYPE("(sssu)"), G_DBUS_CALL_FLAGS_NONE, kGnomeCallTimeoutMs, nullptr, &error);
    if (reply != nullptr) {
      report(reply, /*initial=*/true);
      return;
    }
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return not_enabled();
    // A shell that is busy answers late, which is no sign that the extension is off: until it
    // answers, what is in front is not known. The question goes again without a time-out of
    // ours, and the monitor's thread does not wait for it.
    off("did not answer in time (it is asked again)");
    g_dbus_connection_call(bus, kGnomeShellName, kObjectPath, kInterface, "GetFocus", nullptr,
                           G_VARIANT_TYPE("(sssu)"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT,
                           pending.get(), &State::on_front, this);
  }

  void not_enabled() {
    off("is not enabled (turn it on in the Extensions application; after its first "
        "installation GNOME Shell sees it from the next log-in on)");
  }

  static void on_front(GObject* bus, GAsyncResult* result, gpointer self) {
    try {
      g_autoptr(GError) error = nullptr;
      g_autoptr(GVariant) reply =
          g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the source is gone
      auto* s = static_cast<State*>(self);
      if (s->running) return;  // a focus change that came meanwhile said more than this answer
      if (reply == nullptr) return s->not_enabled();
      s->report(reply, /*initial=*/true);
    } catch (...) {
    }
  }

  void report(GVariant* facts_variant, bool initial) {
    running = true;
    merge.answered(ForegroundSourceKind::gnome_extension);
    if (auto facts = facts_from_gnome_report(facts_variant)) {
      merge.activated(ForegroundSourceKind::gnome_extension, *facts, initial);
    } else {
      merge.cleared(ForegroundSourceKind::gnome_extension);
    }
  }

  static void on_focus_changed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                               const gchar*, GVariant* parameters, gpointer self) {
    auto* s = static_cast<State*>(self);
    try {
      // Only GNOME Shell itself reports: a signal sent to us by anyone else is dropped.
      if (s->shell == nullptr || !s->shell->is_owner(sender)) return;
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sssu)"))) return;
      s->report(parameters, /*initial=*/false);
    } catch (...) {
    }
  }

  static void on_stopped(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                         const gchar*, GVariant*, gpointer self) {
    auto* s = static_cast<State*>(self);
    try {
      if (s->shell == nullptr || !s->shell->is_owner(sender)) return;
      s->off("was turned off");
    } catch (...) {
    }
  }
};

GnomeExtensionSource::GnomeExtensionSource(GDBusConnection* bus,
                                           std::filesystem::path extensions_dir,
                                           ForegroundMerge& merge)
    : state_(std::make_unique<State>(bus, std::move(extensions_dir), merge)) {}

GnomeExtensionSource::~GnomeExtensionSource() = default;

void GnomeExtensionSource::start() { state_->start(); }

}  // namespace lumenwick::linux_impl

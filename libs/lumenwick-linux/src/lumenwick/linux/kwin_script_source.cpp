#include "kwin_script_source.h"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "bus_peer.h"
#include "embedded_data.h"
#include "foreground_messages.h"
#include "logind.h"
#include "lumenwick/util/file.h"

namespace lumenwick::linux_impl {
namespace {

constexpr int kKwinCallTimeoutMs = 5000;
constexpr int kUnloadTimeoutMs = 1000;  // at the monitor's stop: never hold the exit up long
constexpr const char* kObjectPath = "/com/lumenwick/Foreground";
constexpr const char* kInterfaceXml = R"(
<node>
  <interface name="com.lumenwick.Foreground">
    <method name="Activated">
      <arg type="s" name="desktop_file" direction="in"/>
      <arg type="s" name="resource_class" direction="in"/>
      <arg type="s" name="resource_name" direction="in"/>
      <arg type="s" name="pid" direction="in"/>
    </method>
    <method name="Front">
      <arg type="s" name="desktop_file" direction="in"/>
      <arg type="s" name="resource_class" direction="in"/>
      <arg type="s" name="resource_name" direction="in"/>
      <arg type="s" name="pid" direction="in"/>
    </method>
  </interface>
</node>)";

std::string unavailable(const std::string& why) {
  return fmt::format(
      "Activity monitor: the KWin script {}; the application in front is not seen, and downtime "
      "here is marked unverified",
      why);
}

}  // namespace

std::string kwin_script_text(const std::string& bus_name) {
  std::string text(embedded_data_file("kwin/foreground.js"));
  constexpr std::string_view kPlaceholder = "@LUMENWICK_BUS_NAME@";
  if (const auto at = text.find(kPlaceholder); at != std::string::npos) {
    text.replace(at, kPlaceholder.size(), bus_name);
  }
  return text;
}

struct KwinScriptSource::State {
  GDBusConnection* bus;
  std::filesystem::path script_path;
  ForegroundMerge& merge;
  NodeInfo node;
  std::optional<RegisteredObject> object;
  std::unique_ptr<NameOwnerWatch> kwin;
  bool loaded = false;
  bool failed = false;

  State(GDBusConnection* b, std::filesystem::path path, ForegroundMerge& m)
      : bus(b), script_path(std::move(path)), merge(m) {}

  void fail(const std::string& why) {
    if (failed) return;
    failed = true;
    merge.failed(ForegroundSourceKind::kwin_script, unavailable(why));
  }

  // One call to KWin's scripting object; the reply, or the reason.
  std::expected<GVariant*, std::string> scripting(const char* method, GVariant* parameters,
                                                  const GVariantType* reply_type, int timeout) {
    return call(kKwinName, "/Scripting", "org.kde.kwin.Scripting", method, parameters, reply_type,
                timeout);
  }

  std::expected<GVariant*, std::string> call(const char* destination, const char* path,
                                             const char* interface, const char* method,
                                             GVariant* parameters, const GVariantType* reply_type,
                                             int timeout) {
    g_autoptr(GError) error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters,
                                    reply_type, G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, &error);
    if (reply == nullptr) return std::unexpected(error_text(error, "no answer"));
    return reply;
  }

  void start() {
    node.reset(g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr));
    static const GDBusInterfaceVTable kVtable = {&State::on_method, nullptr, nullptr, {}};
    object.emplace(bus, g_dbus_connection_register_object(bus, kObjectPath, node->interfaces[0],
                                                          &kVtable, this, nullptr, nullptr));
    if (!*object) return fail("could not be given an object to report to");

    kwin = std::make_unique<NameOwnerWatch>(bus, kKwinName, kKwinCallTimeoutMs,
                                            [this](const std::string& owner) {
                                              if (owner.empty())
                                                fail("stopped: KWin left the session");
                                            });
    if (kwin->owner().empty()) return fail("could not be loaded: KWin is not on the session bus");

    const char* own_name = g_dbus_connection_get_unique_name(bus);
    if (own_name == nullptr) return fail("could not be loaded: the session bus gave us no name");
    std::error_code ignored;
    std::filesystem::create_directories(script_path.parent_path(), ignored);
    if (auto written = util::write_file_atomic(script_path, kwin_script_text(own_name)); !written) {
      return fail(fmt::format("could not be written ({})", written.error()));
    }

    // A script that an earlier run left behind (it reports to a name that is gone) goes first.
    if (auto old = scripting("unloadScript", g_variant_new("(s)", kKwinScriptPlugin),
                             G_VARIANT_TYPE("(b)"), kKwinCallTimeoutMs)) {
      g_variant_unref(*old);
    }
    auto id_reply =
        scripting("loadScript", g_variant_new("(ss)", script_path.c_str(), kKwinScriptPlugin),
                  G_VARIANT_TYPE("(i)"), kKwinCallTimeoutMs);
    if (!id_reply) return fail(fmt::format("could not be loaded ({})", id_reply.error()));
    gint32 id = -1;
    g_variant_get(*id_reply, "(i)", &id);
    g_variant_unref(*id_reply);
    if (id < 0) return fail("could not be loaded (KWin refused it)");
    loaded = true;
    // KWin 5 names the loaded script's object by its number; KWin 6 puts it under /Scripting.
    auto ran = call(kKwinName, fmt::format("/{}", id).c_str(), "org.kde.kwin.Script", "run",
                    nullptr, nullptr, kKwinCallTimeoutMs);
    if (!ran) {
      ran = call(kKwinName, fmt::format("/Scripting/Script{}", id).c_str(), "org.kde.kwin.Script",
                 "run", nullptr, nullptr, kKwinCallTimeoutMs);
    }
    if (!ran) return fail(fmt::format("did not start ({})", ran.error()));
    g_variant_unref(*ran);
  }

  void stop() {
    if (!loaded || kwin == nullptr || kwin->owner().empty()) return;
    if (auto done = scripting("unloadScript", g_variant_new("(s)", kKwinScriptPlugin),
                              G_VARIANT_TYPE("(b)"), kUnloadTimeoutMs)) {
      g_variant_unref(*done);
    }
    loaded = false;
  }

  static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
    auto* s = static_cast<State*>(self);
    try {
      // Only KWin reports; anyone else on the session bus is refused.
      if (s->kwin == nullptr || !s->kwin->is_owner(sender)) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.AccessDenied", "Only KWin reports here");
        return;
      }
      const bool initial = g_strcmp0(method, "Front") == 0;
      if (auto facts = facts_from_kwin_report(parameters)) {
        s->merge.activated(ForegroundSourceKind::kwin_script, *facts, initial);
      } else {
        s->merge.cleared(ForegroundSourceKind::kwin_script);
      }
    } catch (...) {
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
};

KwinScriptSource::KwinScriptSource(GDBusConnection* bus, std::filesystem::path script_path,
                                   ForegroundMerge& merge)
    : state_(std::make_unique<State>(bus, std::move(script_path), merge)) {}

KwinScriptSource::~KwinScriptSource() {
  try {
    state_->stop();
  } catch (...) {
  }
}

void KwinScriptSource::start() { state_->start(); }

}  // namespace lumenwick::linux_impl

#include "lumenwick/shell/tray/status_item.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "lumenwick/linux/gerror_text.h"
#include "lumenwick/linux/gobject_ptr.h"
#include "lumenwick/util/utf8.h"

namespace lumenwick::shell::tray {

namespace {

using linux_impl::error_text;
using linux_impl::GObjectPtr;

constexpr const char* kItemXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
    <signal name="XAyatanaNewLabel">
      <arg name="label" type="s"/>
      <arg name="guide" type="s"/>
    </signal>
  </interface>
</node>)xml";

// How long the item waits for its menu to be exported before it registers without it.
constexpr guint kMenuWaitSeconds = 2;

// Items made in this process so far; each takes the next number for its bus name, so that an
// item made after another one went never meets the old name still held.
std::atomic<unsigned> items_made{0};

class VariantRef {
 public:
  VariantRef() = default;
  // Takes a floating reference or an owned one.
  explicit VariantRef(GVariant* value) : value_(value ? g_variant_ref_sink(value) : nullptr) {}
  VariantRef(const VariantRef&) = delete;
  VariantRef& operator=(const VariantRef&) = delete;
  VariantRef& operator=(VariantRef&& other) noexcept {
    std::swap(value_, other.value_);
    return *this;
  }
  ~VariantRef() {
    if (value_ != nullptr) g_variant_unref(value_);
  }
  GVariant* get() const { return value_; }

 private:
  GVariant* value_ = nullptr;
};

GVariant* pixmaps_value(const std::optional<Pixmap>& icon) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (icon) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon->argb.data(),
                                                icon->argb.size(), sizeof(std::uint8_t));
    g_variant_builder_add(&builder, "(ii@ay)", icon->width, icon->height, bytes);
  }
  return g_variant_builder_end(&builder);
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Runs a handler of the application; nothing it throws may cross GLib's C frames.
template <class F, class... Args>
void run_handler(const F& handler, Args&&... args) {
  if (!handler) return;
  try {
    handler(std::forward<Args>(args)...);
  } catch (...) {
  }
}

}  // namespace

std::string label_text(std::string_view title) {
  if (const auto nul = title.find('\0'); nul != std::string_view::npos) {
    title = title.substr(0, nul);
  }
  return util::utf8_lossy(title);
}

// Everything the item keeps; lives on the main thread, but for the label and the tooltip's
// description, which any thread sets under their lock. Callbacks get the raw pointer where the
// destructor unregisters, disconnects or removes them, and a weak reference where a call may
// still come after the item went (async replies, the name watch).
struct StatusItem::Core {
  StatusItemOptions options;
  StatusItemHandlers handlers;
  mutable std::mutex label_mutex;
  std::string label;        // guarded by label_mutex
  std::string description;  // the tooltip's; guarded by label_mutex
  std::string bus_name;

  GObjectPtr<GDBusConnection> bus;
  GObjectPtr<GCancellable> cancellable{g_cancellable_new()};
  VariantRef icon;
  guint object_id = 0;
  guint watch_id = 0;
  guint watch_fallback_id = 0;  // the timer that starts the watch when the menu never shows
  bool name_owned = false;
  bool watch_answered = false;  // the first answer of the watch came in

  GObjectPtr<DbusmenuServer> menu_server;
  GObjectPtr<DbusmenuMenuitem> menu_root;
  std::vector<DbusmenuMenuitem*> menu_items;  // owned by the root, in menu order

  ~Core();

  void diagnostic(std::string_view text) const {
    if (options.diagnostics) options.diagnostics->line(text);
  }

  std::expected<void, std::string> export_item();
  void build_menu();
  bool menu_exported() const;
  void start_watch();
  void register_with(const char* watcher_owner);
  void apply_label(std::string text, std::string tip);

  GVariant* property(const gchar* name) const;
  void call(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation);

  std::weak_ptr<Core> self;
};

StatusItem::Core::~Core() {
  g_cancellable_cancel(cancellable.get());
  for (DbusmenuMenuitem* item : menu_items) g_signal_handlers_disconnect_by_data(item, this);
  if (menu_server.get() != nullptr) g_signal_handlers_disconnect_by_data(menu_server.get(), this);
  if (watch_fallback_id != 0) g_source_remove(watch_fallback_id);
  if (watch_id != 0) g_bus_unwatch_name(watch_id);
  if (bus.get() != nullptr) {
    if (object_id != 0) g_dbus_connection_unregister_object(bus.get(), object_id);
    if (name_owned) {
      g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
          bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "ReleaseName", g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    }
  }
  menu_server.reset();  // before the root it holds
}

GVariant* StatusItem::Core::property(const gchar* name) const {
  const std::string_view n(name);
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string(options.id.c_str());
  if (n == "Title") return g_variant_new_string(options.title.c_str());
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconPixmap") return g_variant_ref(icon.get());
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return no_pixmaps();
  if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" ||
      n == "AttentionIconName" || n == "AttentionMovieName" || n == "XAyatanaLabelGuide") {
    return g_variant_new_string("");
  }
  if (n == "ToolTip") {
    std::lock_guard lock(label_mutex);
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), options.tooltip.c_str(),
                         description.c_str());
  }
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  if (n == "XAyatanaLabel") {
    std::lock_guard lock(label_mutex);
    return g_variant_new_string(label.c_str());
  }
  return nullptr;
}

void StatusItem::Core::call(const gchar* method, GVariant* parameters,
                            GDBusMethodInvocation* invocation) {
  const std::string_view m(method);
  std::optional<ClickButton> button;
  if (m == "Activate") button = ClickButton::left;
  if (m == "SecondaryActivate") button = ClickButton::middle;
  if (m == "ContextMenu") button = ClickButton::right;
  // Answered before the handler runs: a handler that opens a window must not keep the host
  // waiting.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!button) return;  // Scroll: the icon has nothing to scroll
  gint32 x = 0;
  gint32 y = 0;
  g_variant_get(parameters, "(ii)", &x, &y);
  run_handler(handlers.on_click, Click{.button = *button, .x = x, .y = y});
}

std::expected<void, std::string> StatusItem::Core::export_item() {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kItemXml, &error);
  if (node == nullptr) return std::unexpected(error_text(error, "bad interface description"));

  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
         GVariant* parameters, GDBusMethodInvocation* invocation,
         gpointer core) { static_cast<Core*>(core)->call(method, parameters, invocation); },
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
         GError** error, gpointer core) -> GVariant* {
        GVariant* value = static_cast<const Core*>(core)->property(name);
        if (value == nullptr) {
          g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
        }
        return value;
      },
      nullptr,
      {}};
  object_id = g_dbus_connection_register_object(bus.get(), kItemPath, node->interfaces[0], &vtable,
                                                this, nullptr, &error);
  if (object_id == 0) {
    return std::unexpected(
        fmt::format("Failed to export the status-bar icon: {}", error_text(error, "refused")));
  }

  // The number is this process's own, so no other client holds the name.
  bus_name = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++items_made);
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", bus_name.c_str(), 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  guint32 answer = 0;
  if (reply != nullptr) g_variant_get(reply, "(u)", &answer);
  if (answer != 1 /* primary owner */) {
    return std::unexpected(fmt::format("Failed to take the bus name {}: {}", bus_name,
                                       error_text(error, "the bus gave it to another")));
  }
  name_owned = true;
  return {};
}

void StatusItem::Core::build_menu() {
  menu_root = GObjectPtr<DbusmenuMenuitem>(dbusmenu_menuitem_new_with_id(0));
  for (std::size_t i = 0; i < options.menu.size(); ++i) {
    const MenuEntry& entry = options.menu[i];
    DbusmenuMenuitem* item = dbusmenu_menuitem_new_with_id(dbusmenu_id(i));
    if (entry.separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      const std::string text = dbusmenu_label(label_text(entry.text));
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, text.c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(+[](DbusmenuMenuitem* chosen, guint, gpointer data) {
                         auto* core = static_cast<Core*>(data);
                         const auto index = entry_index(dbusmenu_menuitem_get_id(chosen),
                                                        core->options.menu.size());
                         if (!index) return;
                         run_handler(core->handlers.on_menu_item,
                                     std::string_view(core->options.menu[*index].id));
                       }),
                       this);
    }
    dbusmenu_menuitem_child_append(menu_root.get(), item);
    g_object_unref(item);  // the root holds it now
    menu_items.push_back(item);
  }
  // Exported once the server has the session bus (the same connection as the item's).
  menu_server = GObjectPtr<DbusmenuServer>(dbusmenu_server_new(kMenuPath));
  dbusmenu_server_set_root(menu_server.get(), menu_root.get());
}

void StatusItem::Core::register_with(const char* watcher_owner) {
  g_dbus_connection_call(
      bus.get(), watcher_owner, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
      g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
      cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<Core>> weak(static_cast<std::weak_ptr<Core>*>(data));
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply =
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply != nullptr) return;
        const auto core = weak->lock();
        if (!core || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        core->diagnostic(fmt::format("The status-bar host refused the Lumenwick icon: {}",
                                     error_text(error, "no answer")));
      },
      new std::weak_ptr<Core>(self));
}

void StatusItem::Core::apply_label(std::string text, std::string tip) {
  // The signals go out on the caller's thread, under the lock, so that they reach the host in the
  // order of the changes; GDBus writes them from its own thread and calls nothing of ours.
  std::lock_guard lock(label_mutex);
  const bool new_label = text != label;
  const bool new_tip = tip != description;
  label = std::move(text);
  description = std::move(tip);
  if (bus.get() == nullptr) return;
  if (new_label) {
    g_dbus_connection_emit_signal(bus.get(), nullptr, kItemPath, kItemInterface, "XAyatanaNewLabel",
                                  g_variant_new("(ss)", label.c_str(), ""), nullptr);
  }
  // A host reads the whole item again at every NewToolTip (KDE Plasma does).
  if (new_tip) {
    g_dbus_connection_emit_signal(bus.get(), nullptr, kItemPath, kItemInterface, "NewToolTip",
                                  nullptr, nullptr);
  }
}

std::expected<std::unique_ptr<StatusItem>, std::string> StatusItem::create(
    StatusItemOptions options, StatusItemHandlers handlers) {
  if (auto checked = check_menu(options.menu); !checked) return std::unexpected(checked.error());
  auto core = std::make_shared<Core>();
  core->self = core;
  core->label = label_text(options.label);
  core->description = core->label;
  options.id = label_text(options.id);
  options.title = label_text(options.title);
  options.tooltip = label_text(options.tooltip);
  core->options = std::move(options);
  core->handlers = std::move(handlers);
  core->icon = VariantRef(pixmaps_value(core->options.icon));

  g_autoptr(GError) error = nullptr;
  core->bus = GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (core->bus.get() == nullptr) {
    core->diagnostic(
        fmt::format("No session bus for the status-bar icon: {}", error_text(error, "no address")));
    return std::unique_ptr<StatusItem>(new StatusItem(std::move(core)));
  }
  if (auto exported = core->export_item(); !exported) return std::unexpected(exported.error());
  core->build_menu();

  // The watcher hears of the item only once its menu is on the bus too, so that a host reading
  // the menu at once finds it. libdbusmenu-glib exports the menu when its own lookup of the
  // session bus completes and then announces the layout; should that never come, the item is
  // registered after a while anyway.
  g_signal_connect(core->menu_server.get(), "layout-updated",
                   G_CALLBACK(+[](DbusmenuServer*, guint, gint, gpointer data) {
                     auto* core = static_cast<Core*>(data);
                     if (core->menu_exported()) core->start_watch();
                   }),
                   core.get());
  core->watch_fallback_id = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kMenuWaitSeconds,
      [](gpointer data) -> gboolean {
        auto* core = static_cast<Core*>(data);
        core->watch_fallback_id = 0;
        core->start_watch();
        return G_SOURCE_REMOVE;
      },
      core.get(), nullptr);
  return std::unique_ptr<StatusItem>(new StatusItem(std::move(core)));
}

bool StatusItem::Core::menu_exported() const {
  // GDBus keeps one object per path and interface: a second registration of the menu's
  // interface at its path fails exactly when the menu is exported. Both run on the main thread,
  // so the probe is gone again before the menu could be exported in between.
  static GDBusNodeInfo* const probe = g_dbus_node_info_new_for_xml(
      "<node><interface name='com.canonical.dbusmenu'/></node>", nullptr);
  const guint id = g_dbus_connection_register_object(bus.get(), kMenuPath, probe->interfaces[0],
                                                     nullptr, nullptr, nullptr, nullptr);
  if (id == 0) return true;
  g_dbus_connection_unregister_object(bus.get(), id);
  return false;
}

void StatusItem::Core::start_watch() {
  if (watch_id != 0) return;
  if (watch_fallback_id != 0) {
    g_source_remove(watch_fallback_id);
    watch_fallback_id = 0;
  }
  // Answers at once with the present owner (or its absence), then at every change of owner.
  watch_id = g_bus_watch_name_on_connection(
      bus.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
        const auto core = static_cast<std::weak_ptr<Core>*>(data)->lock();
        if (!core) return;
        core->watch_answered = true;
        core->register_with(owner);
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        const auto core = static_cast<std::weak_ptr<Core>*>(data)->lock();
        if (!core) return;
        // Said once, at start; a host that goes away later comes back with its desktop.
        if (!core->watch_answered) core->diagnostic(kNoHostLine);
        core->watch_answered = true;
      },
      new std::weak_ptr<Core>(self),
      [](gpointer data) { delete static_cast<std::weak_ptr<Core>*>(data); });
}

StatusItem::StatusItem(std::shared_ptr<Core> core) : core_(std::move(core)) {}

StatusItem::~StatusItem() = default;

void StatusItem::set_label(std::string_view title, std::string_view description) {
  core_->apply_label(label_text(title), label_text(description));
}

void StatusItem::set_label(std::string_view title) {
  std::string text = label_text(title);
  core_->apply_label(text, text);
}

std::string StatusItem::bus_name() const { return core_->bus_name; }

}  // namespace lumenwick::shell::tray

#include "fake_secret_service.h"

#include <algorithm>
#include <future>

#include <fmt/format.h>


namespace lumenwick::testing {
namespace {

constexpr const char* kServicePath = "/org/freedesktop/secrets";
constexpr const char* kCollectionPath = "/org/freedesktop/secrets/collection/login";
constexpr const char* kDefaultAlias = "/org/freedesktop/secrets/aliases/default";
constexpr const char* kPromptPath = "/org/freedesktop/secrets/prompt/create";
constexpr const char* kSessionPath = "/org/freedesktop/secrets/session/plain";

enum Interface { kService = 0, kCollection = 1, kPrompt = 2, kItem = 3 };

constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.Secret.Service">
    <property name="Collections" type="ao" access="read"/>
    <method name="OpenSession">
      <arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="CreateCollection">
      <arg type="a{sv}" direction="in"/><arg type="s" direction="in"/>
      <arg type="o" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg type="a{ss}" direction="in"/>
      <arg type="ao" direction="out"/><arg type="ao" direction="out"/>
    </method>
    <method name="Unlock">
      <arg type="ao" direction="in"/>
      <arg type="ao" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="GetSecrets">
      <arg type="ao" direction="in"/><arg type="o" direction="in"/>
      <arg type="a{o(oayays)}" direction="out"/>
    </method>
    <method name="ReadAlias">
      <arg type="s" direction="in"/><arg type="o" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.Secret.Collection">
    <method name="CreateItem">
      <arg type="a{sv}" direction="in"/><arg type="(oayays)" direction="in"/>
      <arg type="b" direction="in"/>
      <arg type="o" direction="out"/><arg type="o" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt"><arg type="s" direction="in"/></method>
    <method name="Dismiss"/>
    <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="Delete"><arg type="o" direction="out"/></method>
  </interface>
</node>)xml";

std::string bytes_of(GVariant* ay) {
  gsize n = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(ay, &n, 1));
  return std::string(data != nullptr ? data : "", n);
}

GVariant* bytes_variant(const std::string& s) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s.data(), s.size(), 1);
}

GVariant* paths_variant(const std::vector<std::string>& paths) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("ao"));
  for (const auto& p : paths) g_variant_builder_add(&b, "o", p.c_str());
  return g_variant_builder_end(&b);
}

}  // namespace

// ---- FakeSecretService -----------------------------------------------------------------------

FakeSecretService::FakeSecretService(const std::string& address)
    : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  g_autoptr(GError) error = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection_ == nullptr) return;
  node_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  if (node_ == nullptr) return;
  {
    // Calls are dispatched on the context that is current at registration: the service's own.
    g_autoptr(GMainContextPusher) pusher = g_main_context_pusher_new(context_);
    if (register_on(kServicePath, kService) == 0 || register_on(kPromptPath, kPrompt) == 0) {
      return;
    }
  }
  thread_ = std::thread([this] {
    g_autoptr(GMainContextPusher) pusher = g_main_context_pusher_new(context_);
    g_main_loop_run(loop_);
  });
  // DBUS_NAME_FLAG_DO_NOT_QUEUE; 1: the primary owner.
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  guint32 result = 0;
  if (reply != nullptr) g_variant_get(reply, "(u)", &result);
  ready_ = result == 1;
}

FakeSecretService::~FakeSecretService() {
  g_main_loop_quit(loop_);
  if (thread_.joinable()) thread_.join();
  if (connection_ != nullptr) {
    for (guint id : registrations_) g_dbus_connection_unregister_object(connection_, id);
    for (const auto& item : items_) {
      g_dbus_connection_unregister_object(connection_, item.registration);
    }
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  if (node_ != nullptr) g_dbus_node_info_unref(node_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

guint FakeSecretService::register_on(const char* path, int interface) {
  static const GDBusInterfaceVTable kVTable = {
      &FakeSecretService::on_call, &FakeSecretService::on_property, nullptr, {}};
  g_autoptr(GError) error = nullptr;
  const guint id = g_dbus_connection_register_object(
      connection_, path, node_->interfaces[interface], &kVTable, this, nullptr, &error);
  if (id != 0 && interface != kItem) registrations_.push_back(id);
  return id;
}

void FakeSecretService::on_service_thread(const std::function<void()>& job) {
  struct Call {
    const std::function<void()>* job;
    std::promise<void> done;
  } call{&job, {}};
  auto done = call.done.get_future();
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        (*c->job)();
        c->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &call);
  done.wait();
}

bool FakeSecretService::wait_prompted(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return prompted_; });
}

void FakeSecretService::complete_prompt() {
  on_service_thread([this] {
    {
      std::lock_guard lock(mutex_);
      collection_ = true;
    }
    // The alias stays the path libsecret stores through.
    register_on(kCollectionPath, kCollection);
    register_on(kDefaultAlias, kCollection);
    g_dbus_connection_emit_signal(
        connection_, nullptr, kPromptPath, "org.freedesktop.Secret.Prompt", "Completed",
        g_variant_new("(bv)", FALSE, g_variant_new_object_path(kCollectionPath)), nullptr);
  });
}

std::map<std::string, std::string> FakeSecretService::secrets() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::string> out;
  for (const auto& item : items_) {
    auto it = item.attributes.find("account");
    if (it != item.attributes.end()) out[it->second] = item.secret;
  }
  return out;
}

void FakeSecretService::on_call(GDBusConnection*, const gchar*, const gchar* path,
                                const gchar* interface, const gchar* method, GVariant* parameters,
                                GDBusMethodInvocation* invocation, gpointer self) {
  static_cast<FakeSecretService*>(self)->call(path, interface, method, parameters, invocation);
}

GVariant* FakeSecretService::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                         const gchar* property, GError** error, gpointer self) {
  auto* s = static_cast<FakeSecretService*>(self);
  if (g_strcmp0(property, "Collections") == 0) {
    std::lock_guard lock(s->mutex_);
    return paths_variant(s->collection_ ? std::vector<std::string>{kCollectionPath}
                                        : std::vector<std::string>{});
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

void FakeSecretService::call(const std::string& path, const std::string& interface,
                             const std::string& method, GVariant* parameters,
                             GDBusMethodInvocation* invocation) {
  const auto reply = [invocation](GVariant* v) {
    g_dbus_method_invocation_return_value(invocation, v);
  };
  if (interface == "org.freedesktop.Secret.Service") {
    if (method == "OpenSession") {
      const gchar* algorithm = nullptr;
      g_autoptr(GVariant) input = nullptr;
      g_variant_get(parameters, "(&sv)", &algorithm, &input);
      if (g_strcmp0(algorithm, "plain") != 0) {
        g_dbus_method_invocation_return_dbus_error(
            invocation, "org.freedesktop.DBus.Error.NotSupported", "plain sessions only");
        return;
      }
      return reply(g_variant_new("(vo)", g_variant_new_string(""), kSessionPath));
    }
    if (method == "CreateCollection") {
      {
        std::lock_guard lock(mutex_);
        if (collection_) return reply(g_variant_new("(oo)", kCollectionPath, "/"));
      }
      // "Choose password for new keyring": answered once the user has chosen.
      return reply(g_variant_new("(oo)", "/", kPromptPath));
    }
    if (method == "ReadAlias") {
      std::lock_guard lock(mutex_);
      return reply(g_variant_new("(o)", collection_ ? kCollectionPath : "/"));
    }
    if (method == "SearchItems") {
      g_autoptr(GVariant) wanted = g_variant_get_child_value(parameters, 0);
      std::vector<std::string> found;
      std::lock_guard lock(mutex_);
      for (const auto& item : items_) {
        bool match = true;
        GVariantIter iter;
        const gchar* key = nullptr;
        const gchar* value = nullptr;
        g_variant_iter_init(&iter, wanted);
        while (g_variant_iter_next(&iter, "{&s&s}", &key, &value)) {
          auto it = item.attributes.find(key);
          if (it == item.attributes.end() || it->second != value) match = false;
        }
        if (match) found.push_back(item.path);
      }
      return reply(g_variant_new("(@ao@ao)", paths_variant(found), paths_variant({})));
    }
    if (method == "Unlock") {
      // Nothing here is ever locked.
      g_autoptr(GVariant) paths = g_variant_get_child_value(parameters, 0);
      return reply(g_variant_new("(@aoo)", paths, "/"));
    }
    if (method == "GetSecrets") {
      g_autoptr(GVariant) paths = g_variant_get_child_value(parameters, 0);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{o(oayays)}"));
      std::lock_guard lock(mutex_);
      GVariantIter iter;
      const gchar* wanted = nullptr;
      g_variant_iter_init(&iter, paths);
      while (g_variant_iter_next(&iter, "&o", &wanted)) {
        for (const auto& item : items_) {
          if (item.path != wanted) continue;
          g_variant_builder_add(
              &b, "{o@(oayays)}", item.path.c_str(),
              g_variant_new("(o@ay@ays)", kSessionPath, bytes_variant(""),
                            bytes_variant(item.secret), item.content_type.c_str()));
        }
      }
      return reply(g_variant_new("(@a{o(oayays)})", g_variant_builder_end(&b)));
    }
  }
  if (interface == "org.freedesktop.Secret.Collection" && method == "CreateItem") {
    g_autoptr(GVariant) properties = g_variant_get_child_value(parameters, 0);
    g_autoptr(GVariant) secret = g_variant_get_child_value(parameters, 1);
    g_autoptr(GVariant) attributes = g_variant_lookup_value(
        properties, "org.freedesktop.Secret.Item.Attributes", G_VARIANT_TYPE("a{ss}"));
    Item item;
    if (attributes != nullptr) {
      GVariantIter iter;
      const gchar* key = nullptr;
      const gchar* value = nullptr;
      g_variant_iter_init(&iter, attributes);
      while (g_variant_iter_next(&iter, "{&s&s}", &key, &value)) item.attributes[key] = value;
    }
    g_autoptr(GVariant) value = g_variant_get_child_value(secret, 2);
    g_autoptr(GVariant) type = g_variant_get_child_value(secret, 3);
    item.secret = bytes_of(value);
    item.content_type = g_variant_get_string(type, nullptr);
    std::string item_path;
    {
      std::lock_guard lock(mutex_);
      auto same = std::find_if(items_.begin(), items_.end(),
                               [&](const Item& i) { return i.attributes == item.attributes; });
      if (same != items_.end()) {
        same->secret = item.secret;
        same->content_type = item.content_type;
        item_path = same->path;
      } else {
        item.path = fmt::format("{}/{}", kCollectionPath, next_item_++);
        item_path = item.path;
        items_.push_back(std::move(item));
        items_.back().registration = register_on(items_.back().path.c_str(), kItem);
      }
    }
    return reply(g_variant_new("(oo)", item_path.c_str(), "/"));
  }
  if (interface == "org.freedesktop.Secret.Prompt") {
    if (method == "Prompt") {
      {
        std::lock_guard lock(mutex_);
        prompted_ = true;
      }
      changed_.notify_all();
    }
    // Completed comes only when the test says the user answered.
    return reply(nullptr);
  }
  if (interface == "org.freedesktop.Secret.Item" && method == "Delete") {
    std::lock_guard lock(mutex_);
    auto it =
        std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i.path == path; });
    if (it != items_.end()) {
      g_dbus_connection_unregister_object(connection_, it->registration);
      items_.erase(it);
    }
    return reply(g_variant_new("(o)", "/"));
  }
  g_dbus_method_invocation_return_dbus_error(
      invocation, "org.freedesktop.DBus.Error.UnknownMethod",
      fmt::format("{}.{} is not served here", interface, method).c_str());
}

}  // namespace lumenwick::testing

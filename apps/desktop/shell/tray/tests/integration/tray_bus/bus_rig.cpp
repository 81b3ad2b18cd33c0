#include "bus_rig.h"

#include <errno.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <string_view>

namespace lumenwick::testing {

// --- MainThread ---

namespace {

struct Job {
  const std::function<void()>* job;
  std::promise<void> done;
};

gboolean run_job(gpointer data) {
  auto* job = static_cast<Job*>(data);
  (*job->job)();
  job->done.set_value();
  return G_SOURCE_REMOVE;
}

}  // namespace

MainThread::MainThread() : loop_(g_main_loop_new(nullptr, FALSE)) {
  std::promise<void> running;
  auto started = running.get_future();
  thread_ = std::thread([this, &running] {
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer promise) -> gboolean {
          static_cast<std::promise<void>*>(promise)->set_value();
          return G_SOURCE_REMOVE;
        },
        &running, nullptr);
    g_main_loop_run(loop_);
  });
  started.wait();
}

MainThread::~MainThread() {
  run([this] { g_main_loop_quit(loop_); });
  thread_.join();
  // What the last jobs queued (a watch's last words) runs before the loop goes.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_main_loop_unref(loop_);
}

void MainThread::run(const std::function<void()>& job) {
  Job queued{&job, {}};
  auto done = queued.done.get_future();
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_job, &queued, nullptr);
  done.wait();
}

// --- FakeWatcher ---

namespace {

constexpr const char* kWatcherXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

}  // namespace

struct FakeWatcher::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<Registration> registrations;
  std::vector<std::string> labels;
  std::vector<std::string> item_signals;

  static void on_method(GDBusConnection* connection, const gchar* sender, const gchar*,
                        const gchar*, const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
    auto* state = static_cast<State*>(self);
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      {
        std::lock_guard lock(state->mutex);
        state->registrations.push_back({sender, service});
      }
      g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                    "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", service), nullptr);
      state->changed.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* name, GError**, gpointer self) {
    auto* state = static_cast<State*>(self);
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) {
      return g_variant_new_boolean(TRUE);
    }
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    std::lock_guard lock(state->mutex);
    for (const auto& r : state->registrations) {
      g_variant_builder_add(&items, "s", r.service.c_str());
    }
    return g_variant_builder_end(&items);
  }

  static void on_item_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* member, GVariant* parameters, gpointer self) {
    auto* state = static_cast<State*>(self);
    const std::string_view name(member);
    const gchar* label = nullptr;
    const gchar* guide = nullptr;
    const bool is_label =
        name == "XAyatanaNewLabel" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"));
    if (is_label) g_variant_get(parameters, "(&s&s)", &label, &guide);
    {
      std::lock_guard lock(state->mutex);
      state->item_signals.emplace_back(name);
      if (is_label) state->labels.emplace_back(label);
    }
    state->changed.notify_all();
  }
};

FakeWatcher::FakeWatcher(const std::string& address)
    : state_(std::make_shared<State>()),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_.get(), FALSE)) {
  std::promise<void> started;
  auto started_future = started.get_future();
  thread_ = std::thread([this, address, &started] {
    g_main_context_push_thread_default(context_.get());
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_ != nullptr) {
      g_dbus_connection_signal_subscribe(connection_, nullptr, "org.kde.StatusNotifierItem",
                                         nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                         &State::on_item_signal, state_.get(), nullptr);
      g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      static const GDBusInterfaceVTable kVtable = {
          &State::on_method, &State::on_property, nullptr, {}};
      const guint id = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher",
                                                         node->interfaces[0], &kVtable,
                                                         state_.get(), nullptr, nullptr);
      g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 answer = 0;
      if (reply != nullptr) g_variant_get(reply, "(u)", &answer);
      ready_ = id != 0 && answer == 1;
    }
    started.set_value();
    g_main_loop_run(loop_.get());
    // Closing gives the name up; the item sees the watcher go. Replies already given are sent
    // first: a closed connection drops what it still holds, and the item would see a refusal.
    if (connection_ != nullptr) {
      g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context_.get());
  });
  started_future.wait();
}

FakeWatcher::~FakeWatcher() {
  g_main_context_invoke_full(
      context_.get(), G_PRIORITY_HIGH,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_.get(), nullptr);
  thread_.join();
}

bool FakeWatcher::wait_for_registrations(std::size_t count, std::chrono::seconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout,
                                  [&] { return state_->registrations.size() >= count; });
}

std::vector<Registration> FakeWatcher::registrations() const {
  std::lock_guard lock(state_->mutex);
  return state_->registrations;
}

bool FakeWatcher::wait_for_label(const std::string& label, std::chrono::seconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] {
    return std::find(state_->labels.begin(), state_->labels.end(), label) != state_->labels.end();
  });
}

std::vector<std::string> FakeWatcher::labels() const {
  std::lock_guard lock(state_->mutex);
  return state_->labels;
}

std::vector<std::string> FakeWatcher::item_signals() const {
  std::lock_guard lock(state_->mutex);
  return state_->item_signals;
}

bool FakeWatcher::wait_for_item_signals(std::size_t count, std::chrono::seconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout,
                                  [&] { return state_->item_signals.size() >= count; });
}

Variant FakeWatcher::call(const std::string& service, const char* path, const char* interface,
                          const char* method, GVariant* parameters, const char* reply_type,
                          std::string* error) {
  g_autoptr(GError) failure = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection_, service.c_str(), path, interface, method, parameters,
                                  reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
  if (reply == nullptr && error != nullptr && failure != nullptr) *error = failure->message;
  return Variant(reply);
}

Variant FakeWatcher::item_property(const std::string& service, const char* name) {
  Variant reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  return Variant(value);
}

Variant FakeWatcher::item_properties(const std::string& service) {
  Variant reply = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                       g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})");
  if (!reply) return nullptr;
  return Variant(g_variant_get_child_value(reply.get(), 0));
}

}  // namespace lumenwick::testing

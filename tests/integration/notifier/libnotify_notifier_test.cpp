// Real notifications through libnotify, received by a stand-in org.freedesktop.Notifications
// service (GDBus, in this process) on a private message bus: a dbus-daemon that the suite starts
// on an address of its own and stops by its process id. Nothing reaches the user's desktop.

#include "lumenwick/linux/libnotify_notifier.h"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace lumenwick::linux_impl {
namespace {

using namespace std::chrono_literals;

// A dbus-daemon of our own, listening on a socket in a temporary directory.
struct OwnBus {
  lumenwick::testing::TempDir dir;
  lumenwick::testing::PrivateBus bus{dir.path()};
  const std::string& address() const { return bus.address(); }
};

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)";

struct Received {
  std::string app_name;
  std::string summary;
  std::string body;
};

// The notification service: answers on a thread of its own, records every Notify and can hold
// its answer back until the test releases it.
class FakeNotifications {
 public:
  explicit FakeNotifications(const std::string& address)
      : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    g_autoptr(GError) error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_ == nullptr) return;
    g_autoptr(GDBusNodeInfo) node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (node == nullptr) return;
    static const GDBusInterfaceVTable kVTable = {&FakeNotifications::on_call, nullptr, nullptr, {}};
    {
      // Method calls are dispatched on the context that is current here: the service's own.
      g_autoptr(GMainContextPusher) pusher = g_main_context_pusher_new(context_);
      registration_ =
          g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                            node->interfaces[0], &kVTable, this, nullptr, &error);
    }
    if (registration_ == 0) return;
    thread_ = std::thread([this] {
      g_autoptr(GMainContextPusher) pusher = g_main_context_pusher_new(context_);
      g_main_loop_run(loop_);
    });
    // DBUS_NAME_FLAG_DO_NOT_QUEUE; 1: the primary owner. Once answered, calls to the name reach us.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    guint32 result = 0;
    if (reply != nullptr) g_variant_get(reply, "(u)", &result);
    ready_ = result == 1;
  }
  FakeNotifications(const FakeNotifications&) = delete;
  FakeNotifications& operator=(const FakeNotifications&) = delete;
  ~FakeNotifications() {
    release();
    g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    if (registration_ != 0) g_dbus_connection_unregister_object(connection_, registration_);
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  bool ready() const { return ready_; }

  void set_capabilities(std::vector<std::string> caps) {
    std::lock_guard lock(mutex_);
    caps_ = std::move(caps);
  }
  // Notify calls wait for release() before they are answered.
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    std::vector<GDBusMethodInvocation*> held;
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
      held.swap(held_);
    }
    for (auto* invocation : held) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    }
  }
  // The next Notify received (waits up to `timeout` for it).
  std::optional<Received> next(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [this] { return !received_.empty(); })) {
      return std::nullopt;
    }
    auto r = received_.front();
    received_.erase(received_.begin());
    return r;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self_ptr) {
    auto* self = static_cast<FakeNotifications*>(self_ptr);
    const std::string name = method;
    if (name == "GetCapabilities") {
      g_autoptr(GVariantBuilder) caps = g_variant_builder_new(G_VARIANT_TYPE("as"));
      {
        std::lock_guard lock(self->mutex_);
        for (const auto& c : self->caps_) g_variant_builder_add(caps, "s", c.c_str());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "fake", "lumenwick-tests", "1.0", "1.2"));
    } else if (name == "Notify") {
      const gchar* app = nullptr;
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      g_variant_get_child(parameters, 0, "&s", &app);
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      bool answer_now = true;
      {
        std::lock_guard lock(self->mutex_);
        self->received_.push_back(Received{app, summary, body});
        if (self->holding_) {
          self->held_.push_back(invocation);
          answer_now = false;
        }
      }
      self->changed_.notify_all();
      if (answer_now) g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else if (name == "CloseNotification") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.UnknownMethod", "unknown method");
    }
  }

  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  std::thread thread_;
  bool ready_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> caps_;
  bool holding_ = false;
  std::vector<GDBusMethodInvocation*> held_;
  std::vector<Received> received_;
};

class LibnotifyNotifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = new OwnBus();
    if (bus_->address().empty()) return;
    // libnotify talks to the session bus: this process's session bus is the private one.
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    // The process-wide session connection would end the process when its bus goes away; it is
    // kept here, told not to, and closed before the bus is stopped.
    session_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (session_ != nullptr) g_dbus_connection_set_exit_on_close(session_, FALSE);
    service_ = new FakeNotifications(bus_->address());
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
    if (session_ != nullptr) {
      g_dbus_connection_close_sync(session_, nullptr, nullptr);
      g_object_unref(session_);
      session_ = nullptr;
    }
    delete bus_;
    bus_ = nullptr;
  }
  void SetUp() override {
    ASSERT_FALSE(bus_->address().empty()) << "dbus-daemon did not start";
    ASSERT_NE(session_, nullptr);
    ASSERT_TRUE(service_->ready()) << "the stand-in service did not get its name";
  }

  static OwnBus* bus_;
  static GDBusConnection* session_;
  static FakeNotifications* service_;
};

OwnBus* LibnotifyNotifierTest::bus_ = nullptr;
GDBusConnection* LibnotifyNotifierTest::session_ = nullptr;
FakeNotifications* LibnotifyNotifierTest::service_ = nullptr;

TEST_F(LibnotifyNotifierTest, TheServiceGetsTheTextsAsTypedWithoutTheCallerWaitingForIt) {
  const std::string title = "Tool <b>X</b> & \"co\"";
  const std::string body = "org.example.<i>Tool</i> & 'co' \"x\" at 21:05. The wall knows.";
  struct Case {
    const char* name;
    std::vector<std::string> caps;
    std::string body_sent;
  };
  for (const auto& tc : {
           Case{"a service that reads markup in bodies",
                {"body", "body-markup", "actions"},
                "org.example.&lt;i&gt;Tool&lt;/i&gt; &amp; &#39;co&#39; &quot;x&quot; at 21:05. "
                "The wall "
                "knows."},
           Case{"a service that shows bodies as plain text", {"body", "actions"}, body},
       }) {
    SCOPED_TRACE(tc.name);
    service_->set_capabilities(tc.caps);
    service_->hold();
    {
      LibnotifyNotifier notifier;
      // Answers what is held before the notifier waits for its worker, also when a check fails.
      struct ReleaseOnExit {
        FakeNotifications* service;
        ~ReleaseOnExit() { service->release(); }
      } release_on_exit{service_};
      const auto began = std::chrono::steady_clock::now();
      notifier.show(title, body);
      // The service has not answered yet (it waits for release below); a show() that waited for
      // it would take D-Bus's 25 s reply time-out.
      EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
      const auto got = service_->next(20s);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(got->app_name, "Lumenwick");
      EXPECT_EQ(got->summary, title);
      EXPECT_EQ(got->body, tc.body_sent);
    }
  }
}

}  // namespace
}  // namespace lumenwick::linux_impl

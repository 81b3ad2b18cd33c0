#pragma once
// Who may speak to our D-Bus objects: the unique name that owns a well-known name (KWin's
// "org.kde.KWin", GNOME Shell's "org.gnome.Shell"), followed as it changes, so that only the
// desktop itself may report to the monitor.
//
// Threads: made, used and destroyed on the thread whose default main context was current when
// the connection was made (the monitor's thread); the changes are delivered there.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace lumenwick::linux_impl {

class NameOwnerWatch {
 public:
  // `changed` runs with the new owner (empty when the name lost its owner).
  NameOwnerWatch(GDBusConnection* bus, std::string name, int timeout_ms,
                 std::function<void(const std::string& owner)> changed);
  ~NameOwnerWatch();
  NameOwnerWatch(const NameOwnerWatch&) = delete;
  NameOwnerWatch& operator=(const NameOwnerWatch&) = delete;

  const std::string& owner() const { return owner_; }
  // Whether `sender` (a message's unique sender name) is the name's current owner.
  bool is_owner(const char* sender) const;

 private:
  static void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar*, GVariant* parameters, gpointer self);

  GDBusConnection* bus_;
  std::string name_;
  std::function<void(const std::string&)> changed_;
  std::string owner_;
  guint subscription_ = 0;
};

// An object registered on a connection, unregistered when the holder goes.
class RegisteredObject {
 public:
  RegisteredObject() = default;
  RegisteredObject(GDBusConnection* bus, guint id) : bus_(bus), id_(id) {}
  RegisteredObject(const RegisteredObject&) = delete;
  RegisteredObject& operator=(const RegisteredObject&) = delete;
  ~RegisteredObject() {
    if (bus_ != nullptr && id_ != 0) g_dbus_connection_unregister_object(bus_, id_);
  }
  explicit operator bool() const { return id_ != 0; }

 private:
  GDBusConnection* bus_ = nullptr;
  guint id_ = 0;
};

struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};
using NodeInfo = std::unique_ptr<GDBusNodeInfo, NodeInfoUnref>;

}  // namespace lumenwick::linux_impl

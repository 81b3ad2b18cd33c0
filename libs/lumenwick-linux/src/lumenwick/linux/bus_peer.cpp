#include "bus_peer.h"

#include <utility>

namespace lumenwick::linux_impl {

NameOwnerWatch::NameOwnerWatch(GDBusConnection* bus, std::string name, int timeout_ms,
                               std::function<void(const std::string&)> changed)
    : bus_(bus), name_(std::move(name)), changed_(std::move(changed)) {
  // Subscribed first, so that no change between the question and the subscription is missed.
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", name_.c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
      &NameOwnerWatch::on_owner_changed, this, nullptr);
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", name_.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
      timeout_ms, nullptr, nullptr);
  if (reply != nullptr) {
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    owner_ = owner;
  }
}

NameOwnerWatch::~NameOwnerWatch() {
  if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
}

bool NameOwnerWatch::is_owner(const char* sender) const {
  return sender != nullptr && !owner_.empty() && owner_ == sender;
}

void NameOwnerWatch::on_owner_changed(GDBusConnection*, const gchar* sender, const gchar*,
                                      const gchar*, const gchar*, GVariant* parameters,
                                      gpointer self) {
  try {
    // Only the bus itself says who owns a name.
    if (g_strcmp0(sender, "org.freedesktop.DBus") != 0) return;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    auto* watch = static_cast<NameOwnerWatch*>(self);
    const gchar *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    if (watch->name_ != name || watch->owner_ == new_owner) return;
    watch->owner_ = new_owner;
    if (watch->changed_) watch->changed_(watch->owner_);
  } catch (...) {
  }
}

}  // namespace lumenwick::linux_impl

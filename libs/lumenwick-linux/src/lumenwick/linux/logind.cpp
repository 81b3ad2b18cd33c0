#include "logind.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace lumenwick::linux_impl {

std::expected<BusConnection, std::string> connect_bus(GBusType type,
                                                      const std::optional<std::string>& address) {
  g_autoptr(GError) error = nullptr;
  g_autofree gchar* found = nullptr;
  if (!address) {
    found = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
    if (found == nullptr) return std::unexpected(error_text(error, "no bus address"));
  }
  const char* chosen = address ? address->c_str() : found;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      chosen,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) return std::unexpected(error_text(error, "the bus refused us"));
  return BusConnection(connection);
}

std::expected<UniqueFd, std::string> take_delay_inhibitor(GDBusConnection* bus, const char* what,
                                                          const char* why, int timeout_ms) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUnixFDList) fds = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, kLogindName, kLogindPath, kLogindManager, "Inhibit",
      g_variant_new("(ssss)", what, "Lumenwick", why, "delay"), G_VARIANT_TYPE("(h)"),
      G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &fds, nullptr, &error);
  if (reply == nullptr) return std::unexpected(error_text(error, "logind did not answer"));
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  if (fds == nullptr || index < 0 || index >= g_unix_fd_list_get_length(fds)) {
    return std::unexpected(std::string("logind answered no descriptor"));
  }
  // The list keeps its own descriptors; get hands out a duplicate of ours to keep.
  const int fd = g_unix_fd_list_get(fds, index, &error);
  if (fd < 0) return std::unexpected(error_text(error, "the descriptor could not be kept"));
  return UniqueFd(fd);
}

std::expected<std::string, std::string> logind_session_path(GDBusConnection* bus, int timeout_ms) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, kLogindName, kLogindPath, kLogindManager, "GetSession", g_variant_new("(s)", "auto"),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, &error);
  if (reply == nullptr) return std::unexpected(error_text(error, "logind did not answer"));
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  return std::string(path);
}

void bus_round_trip(GDBusConnection* bus, int timeout_ms) {
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
}

}  // namespace lumenwick::linux_impl

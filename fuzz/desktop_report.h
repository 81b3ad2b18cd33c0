#pragma once
// A D-Bus message as GDBus reads it off the session bus, for the targets of the desktop
// reporters' messages: the bytes must make a whole message, whose body then goes to the reader
// when it has the type that GDBus (for a method of ours) or our own check (for a signal) lets
// through.

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumenwick::fuzzing {

struct MessageUnref {
  void operator()(GDBusMessage* m) const { g_object_unref(m); }
};
using Message = std::unique_ptr<GDBusMessage, MessageUnref>;

inline Message message_from_bytes(const std::uint8_t* data, std::size_t size) {
  // GDBus first asks how long the message says it is, and reads exactly that much.
  if (size < 16) return nullptr;
  GError* error = nullptr;
  const gssize needed = g_dbus_message_bytes_needed(const_cast<guchar*>(data), size, &error);
  if (needed < 0) {
    g_clear_error(&error);
    return nullptr;
  }
  if (static_cast<std::size_t>(needed) != size) return nullptr;
  GDBusMessage* m = g_dbus_message_new_from_blob(const_cast<guchar*>(data), size,
                                                 G_DBUS_CAPABILITY_FLAGS_NONE, &error);
  g_clear_error(&error);
  return Message(m);
}

// The body, when it is of `type` (GDBus gives a method without arguments an empty tuple).
inline GVariant* body_of_type(GDBusMessage* m, const char* type) {
  GVariant* body = g_dbus_message_get_body(m);
  if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE(type))) return nullptr;
  return body;
}

}  // namespace lumenwick::fuzzing

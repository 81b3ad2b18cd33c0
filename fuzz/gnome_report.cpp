// libFuzzer target for the GNOME Shell extension's messages as the native side reads them: a
// whole D-Bus message (its FocusChanged signal, or its answer to GetFocus, with three strings and
// a process id), decoded by GDBus and then by the source's reader. Every input must give a
// result, never a crash; the window read is valid UTF-8 and has an application
// (window_identity.h).

#include <cstddef>
#include <cstdint>

#include "desktop_report.h"
#include "foreground_messages.h"
#include "window_identity.h"

using namespace lumenwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = fuzzing::message_from_bytes(data, size);
  if (!message) return 0;
  // The type as the header's byte: GDBus keeps a type it does not know, outside its enumeration.
  const int type = data[1];
  if (type != G_DBUS_MESSAGE_TYPE_SIGNAL && type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) return 0;
  GVariant* body = fuzzing::body_of_type(message.get(), "(sssu)");
  if (body == nullptr) return 0;
  if (const auto facts = linux_impl::facts_from_gnome_report(body)) fuzzing::check_window(*facts);
  return 0;
}

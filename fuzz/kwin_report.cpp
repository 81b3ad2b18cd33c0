// libFuzzer target for the KWin script's calls as the native side reads them: a whole D-Bus
// message (a method call "Activated" or "Front" with four strings, as the script sends it),
// decoded by GDBus and then by the source's reader. Every input must give a result, never a
// crash; the window read is valid UTF-8 and has an application (window_identity.h).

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
  if (data[1] != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return 0;
  // GDBus answers a call whose arguments do not match the method's with an error of its own.
  GVariant* body = fuzzing::body_of_type(message.get(), "(ssss)");
  if (body == nullptr) return 0;
  if (const auto facts = linux_impl::facts_from_kwin_report(body)) fuzzing::check_window(*facts);
  return 0;
}

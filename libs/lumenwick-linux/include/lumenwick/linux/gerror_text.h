#pragma once
// The text of a GLib error, as every failure answer that carries one shows it.

#include <glib.h>

#include <string>
#include <string_view>

namespace lumenwick::linux_impl {

// The error's message; `fallback` when there is no error or it carries no message.
inline std::string error_text(const GError* error, std::string_view fallback) {
  return error != nullptr && error->message != nullptr ? std::string(error->message)
                                                       : std::string(fallback);
}

}  // namespace lumenwick::linux_impl

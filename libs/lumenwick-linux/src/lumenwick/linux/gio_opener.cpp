#include "lumenwick/linux/gio_opener.h"

#include <gio/gio.h>

#include <string>

#include "lumenwick/linux/gerror_text.h"

namespace lumenwick::linux_impl {

std::expected<void, std::string> GioOpener::open_url(std::string_view url) {
  if (auto ok = platform::check_openable(url); !ok) return ok;
  const std::string uri(url);
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    return std::unexpected(error_text(error, "no application could open the URL"));
  }
  return {};
}

}  // namespace lumenwick::linux_impl

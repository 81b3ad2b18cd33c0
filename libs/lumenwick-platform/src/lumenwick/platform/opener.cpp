#include "lumenwick/platform/opener.h"

#include <fmt/format.h>

namespace lumenwick::platform {

std::optional<std::string> url_scheme(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!alpha && !(i > 0 && other)) return std::nullopt;
    scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return scheme;
}

std::expected<void, std::string> check_openable(std::string_view url) {
  for (const char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F)
      return std::unexpected(std::string("refusing to open a malformed URL"));
  }
  const auto scheme = url_scheme(url);
  if (!scheme) return std::unexpected(std::string("refusing to open a malformed URL"));
  if (*scheme == "http" || *scheme == "https" || *scheme == "mailto" || *scheme == "tel") {
    return {};
  }
  return std::unexpected(fmt::format("refusing to open URL with scheme `{}`", *scheme));
}

}  // namespace lumenwick::platform

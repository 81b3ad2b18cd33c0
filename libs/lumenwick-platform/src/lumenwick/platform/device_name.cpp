#include "lumenwick/platform/device_name.h"

#include <cstdint>
#include <optional>

#include "lumenwick/util/utf8.h"

namespace lumenwick::platform {
namespace {

// The White_Space property of Unicode.
bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The byte length of the whitespace scalar that ends `text`, 0 when it ends otherwise.
std::size_t trailing_whitespace_length(std::string_view text) {
  // A scalar is at most four bytes; find where the last one starts.
  for (std::size_t len = 1; len <= 4 && len <= text.size(); ++len) {
    const auto lead = static_cast<unsigned char>(text[text.size() - len]);
    if ((lead & 0xC0) == 0x80) continue;
    const util::Utf8Step d = util::decode_utf8(text.substr(text.size() - len));
    if (d.valid && d.length == len && is_unicode_whitespace(d.value)) return len;
    return 0;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    const util::Utf8Step d = util::decode_utf8(text);
    if (!d.valid || !is_unicode_whitespace(d.value)) break;
    text.remove_prefix(d.length);
  }
  while (!text.empty()) {
    const std::size_t len = trailing_whitespace_length(text);
    if (len == 0) break;
    text.remove_suffix(len);
  }
  return text;
}

std::string clamp_device_name(std::string_view raw) {
  if (!util::is_valid_utf8(raw)) return std::string(kUnknownDevice);
  const std::string_view trimmed = trim_unicode_whitespace(raw);
  if (trimmed.empty()) return std::string(kUnknownDevice);
  std::size_t bytes = 0;
  for (std::size_t chars = 0; chars < kMaxDeviceNameChars && bytes < trimmed.size(); ++chars) {
    bytes += util::decode_utf8(trimmed.substr(bytes)).length;
  }
  return std::string(trimmed.substr(0, bytes));
}

}  // namespace lumenwick::platform

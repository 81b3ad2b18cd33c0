#include "lumenwick/platform/device_name.h"

#include <cstdint>
#include <optional>

namespace lumenwick::platform {
namespace {

struct Decoded {
  char32_t value;
  std::size_t length;
};

// Decodes the scalar value at the start of `text`; none when the bytes are not well-formed.
std::optional<Decoded> decode(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return Decoded{b0, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, value = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, value = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() < length) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return Decoded{value, length};
}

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
    auto d = decode(text.substr(text.size() - len));
    if (d && d->length == len && is_unicode_whitespace(d->value)) return len;
    return 0;
  }
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  while (!text.empty()) {
    auto d = decode(text);
    if (!d) return false;
    text.remove_prefix(d->length);
  }
  return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  while (!text.empty()) {
    auto d = decode(text);
    if (!d || !is_unicode_whitespace(d->value)) break;
    text.remove_prefix(d->length);
  }
  while (!text.empty()) {
    const std::size_t len = trailing_whitespace_length(text);
    if (len == 0) break;
    text.remove_suffix(len);
  }
  return text;
}

std::string clamp_device_name(std::string_view raw) {
  if (!is_valid_utf8(raw)) return std::string(kUnknownDevice);
  const std::string_view trimmed = trim_unicode_whitespace(raw);
  if (trimmed.empty()) return std::string(kUnknownDevice);
  std::size_t bytes = 0;
  for (std::size_t chars = 0; chars < kMaxDeviceNameChars && bytes < trimmed.size(); ++chars) {
    bytes += decode(trimmed.substr(bytes))->length;
  }
  return std::string(trimmed.substr(0, bytes));
}

}  // namespace lumenwick::platform

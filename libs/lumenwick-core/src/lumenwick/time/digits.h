#pragma once
// Fixed-width decimal fields of the date and time texts.

#include <cstddef>
#include <string_view>

namespace lumenwick::time::detail {

// Reads exactly `width` ASCII digits at text[pos..] into `out` and advances pos.
inline bool read_digits(std::string_view text, std::size_t& pos, std::size_t width, int& out) {
  if (text.size() < pos + width) return false;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  pos += width;
  return true;
}

}  // namespace lumenwick::time::detail

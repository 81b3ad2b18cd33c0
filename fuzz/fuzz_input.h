#pragma once
// Small helpers the fuzz targets share: an input as text, cut into parts at a separator.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lumenwick::fuzzing {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The first `count - 1` separators cut the text; the last part keeps the rest, separators
// included. Always `count` parts (missing ones empty).
inline std::vector<std::string_view> split_parts(std::string_view text, std::string_view separator,
                                                 std::size_t count) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < count) {
    const auto at = text.find(separator);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(0, at));
    text.remove_prefix(at + separator.size());
  }
  parts.push_back(text);
  parts.resize(count);
  return parts;
}

}  // namespace lumenwick::fuzzing

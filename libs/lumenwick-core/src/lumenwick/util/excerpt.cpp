#include "lumenwick/util/excerpt.h"

#include "lumenwick/util/utf8.h"

namespace lumenwick::util {

std::string excerpt(std::string_view text, std::size_t max_bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Utf8Step step = decode_utf8(text.substr(pos));
    if (step.length > max_bytes - pos) break;
    const char32_t c = step.value;
    if (!step.valid) {
      append_utf8(out, U'\uFFFD');
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out.append(text.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

}  // namespace lumenwick::util

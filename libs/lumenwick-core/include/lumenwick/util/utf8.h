#pragma once
// UTF-8, the one reading of it that every module shares: well-formed means no overlong forms,
// no surrogates and nothing past U+10FFFF (the Unicode standard's table 3-7).

#include <cstddef>
#include <string>
#include <string_view>

namespace lumenwick::util {

// The first scalar value of a text. When the bytes there are not well-formed, `valid` is false
// and `length` is the maximal ill-formed subpart (at least one byte), the unit that a lossy
// reading replaces by one U+FFFD.
struct Utf8Step {
  char32_t value = 0;
  std::size_t length = 0;
  bool valid = false;
};

// `text` must not be empty.
Utf8Step decode_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

// `text` with every maximal ill-formed subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Appends the encoding of `cp` (a scalar value).
void append_utf8(std::string& out, char32_t cp);

}  // namespace lumenwick::util

#pragma once
// What a person sees of a text from outside (a service's answer, a file of a release) inside an
// error text or a diagnostic line: a bounded prefix, on one line.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumenwick::util {

// The first `max_bytes` bytes of `text`, cut before a character that would not fit whole,
// ill-formed UTF-8 replaced by U+FFFD, on one line. Control characters are escaped so that the
// text cannot pose as lines of a diagnostic: line feed, carriage return and tab as \n, \r and \t;
// every other C0 control and DEL as \u00XX (upper-case hexadecimal). A backslash stays as it is.
// The limit counts the bytes taken from `text`, not the escapes.
std::string excerpt(std::string_view text, std::size_t max_bytes);

}  // namespace lumenwick::util

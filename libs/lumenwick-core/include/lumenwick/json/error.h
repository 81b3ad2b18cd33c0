#pragma once
// The error of every JSON reader: a message and, for readers of text, where the reader stood.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace lumenwick::json {

struct Error {
  std::string message;
  // 1-based line; 0 means the error carries no position (readers of already parsed values).
  std::size_t line = 0;
  // Bytes of the line consumed when the error was raised (see TextSource for the exact rule).
  std::size_t column = 0;

  bool has_position() const { return line != 0; }
  // "message" or "message at line L column C".
  std::string to_string() const;
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}

// The standard messages, worded as every reader of the application words them.
std::string invalid_type_message(std::string_view unexpected, std::string_view expected);
std::string invalid_value_message(std::string_view unexpected, std::string_view expected);
std::string invalid_length_message(std::size_t length, std::string_view expected);
std::string missing_field_message(std::string_view field);
std::string duplicate_field_message(std::string_view field);
// `variants` already formatted, e.g. "one of `Honor`, `Public`, `Hardcore`".
std::string unknown_variant_message(std::string_view variant, std::string_view variants);

// Descriptions of what was found, as they appear in "invalid type: {}, expected {}".
std::string describe_string(std::string_view s);      // string "abc"
std::string describe_unsigned(unsigned long long v);  // integer `5`
std::string describe_signed(long long v);             // integer `-5`
std::string describe_float(double v);                 // floating point `1.5`
std::string describe_bool(bool v);                    // boolean `true`

}  // namespace lumenwick::json

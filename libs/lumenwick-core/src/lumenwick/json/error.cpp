#include "lumenwick/json/error.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

namespace lumenwick::json {

std::string Error::to_string() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::string invalid_type_message(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}

std::string invalid_value_message(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}

std::string invalid_length_message(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field_message(std::string_view field) {
  return fmt::format("missing field `{}`", field);
}

std::string duplicate_field_message(std::string_view field) {
  return fmt::format("duplicate field `{}`", field);
}

std::string unknown_variant_message(std::string_view variant, std::string_view variants) {
  return fmt::format("unknown variant `{}`, expected {}", variant, variants);
}

std::string describe_string(std::string_view s) {
  std::string out = "string \"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string describe_unsigned(unsigned long long v) { return fmt::format("integer `{}`", v); }

std::string describe_signed(long long v) { return fmt::format("integer `{}`", v); }

std::string describe_float(double v) {
  // Shortest digits that read back as the same number, laid out as the application's reader has
  // always shown them: integral values keep ".0" (100.0), plain decimals up to 16 integer digits,
  // otherwise an exponent without "+" (1e20, 1.5e-7).
  if (std::isnan(v)) return "floating point `NaN`";
  if (std::isinf(v)) return v < 0 ? "floating point `-inf`" : "floating point `inf`";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, end);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  auto e = sci.find('e');
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  int exp10 = std::stoi(sci.substr(e + 1));
  int length = static_cast<int>(digits.size());
  int kk = exp10 + 1;   // position of the decimal point after the first digit
  int k = kk - length;  // exponent of the last digit
  std::string text;
  if (digits == "0") {
    text = "0.0";
  } else if (k >= 0 && kk <= 16) {
    text = digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    text = digits.substr(0, static_cast<std::size_t>(kk)) + "." +
           digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    text = "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    text = digits + "e" + std::to_string(kk - 1);
  } else {
    text = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return fmt::format("floating point `{}{}`", sign, text);
}

std::string describe_bool(bool v) { return fmt::format("boolean `{}`", v ? "true" : "false"); }

}  // namespace lumenwick::json

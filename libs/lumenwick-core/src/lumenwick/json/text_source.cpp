#include "lumenwick/json/text_source.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "lumenwick/util/ascii.h"
#include "lumenwick/util/utf8.h"

namespace lumenwick::json {
namespace {

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// ---- positions -------------------------------------------------------------------------------

namespace {
Error positioned(std::string_view text, std::string message, std::size_t index) {
  std::size_t start_of_line = 0;
  std::size_t line = 1;
  for (std::size_t k = 0; k < index; ++k) {
    if (text[k] == '\n') {
      ++line;
      start_of_line = k + 1;
    }
  }
  return Error{std::move(message), line, index - start_of_line};
}
}  // namespace

Error TextSource::error_here(std::string message) const {
  return positioned(text_, std::move(message), pos_);
}

Error TextSource::error_peek(std::string message) const {
  return positioned(text_, std::move(message), std::min(pos_ + 1, text_.size()));
}

Error TextSource::locate(Error e) const {
  if (e.has_position()) return e;
  return error_here(std::move(e.message));
}

// ---- lexing ----------------------------------------------------------------------------------

void TextSource::skip_ws() {
  while (!at_end() && is_ws(cur())) ++pos_;
}

Result<void> TextSource::eat_colon_if_pending() {
  if (!pending_colon_) return {};
  skip_ws();
  if (at_end()) return std::unexpected(error_peek("EOF while parsing an object"));
  if (cur() != ':') return std::unexpected(error_peek("expected `:`"));
  ++pos_;
  pending_colon_ = false;
  return {};
}

Result<void> TextSource::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
    char c = cur();
    ++pos_;
    if (c != expected) return std::unexpected(error_here("expected ident"));
  }
  return {};
}

Result<std::string> TextSource::parse_string_body() {
  std::string out;
  while (true) {
    if (at_end()) return std::unexpected(error_here("EOF while parsing a string"));
    unsigned char c = static_cast<unsigned char>(cur());
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c < 0x20) {
      ++pos_;
      return std::unexpected(
          error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c >= 0x80) {
      const util::Utf8Step step = util::decode_utf8(text_.substr(pos_));
      const std::size_t n = step.length;
      if (!step.valid) {
        ++pos_;
        return std::unexpected(error_here("invalid unicode code point"));
      }
      out.append(text_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    if (c != '\\') {
      out += static_cast<char>(c);
      ++pos_;
      continue;
    }
    ++pos_;
    if (at_end()) return std::unexpected(error_here("EOF while parsing a string"));
    char e = cur();
    ++pos_;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto hex4 = [this]() -> Result<std::uint32_t> {
          if (pos_ + 4 > text_.size()) {
            pos_ = text_.size();
            return std::unexpected(error_here("EOF while parsing a string"));
          }
          std::uint32_t n = 0;
          for (int k = 0; k < 4; ++k) {
            int v = util::hex_digit_value(cur());
            ++pos_;
            if (v < 0) return std::unexpected(error_here("invalid escape"));
            n = (n << 4) | static_cast<std::uint32_t>(v);
          }
          return n;
        };
        auto n1 = hex4();
        if (!n1) return std::unexpected(n1.error());
        std::uint32_t cp = *n1;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::unexpected(error_here("lone leading surrogate in hex escape"));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          for (char want : {'\\', 'u'}) {
            if (at_end()) return std::unexpected(error_here("EOF while parsing a string"));
            char got = cur();
            ++pos_;
            if (got != want) return std::unexpected(error_here("unexpected end of hex escape"));
          }
          auto n2 = hex4();
          if (!n2) return std::unexpected(n2.error());
          if (*n2 < 0xDC00 || *n2 > 0xDFFF) {
            return std::unexpected(error_here("lone leading surrogate in hex escape"));
          }
          cp = (((cp - 0xD800) << 10) | (*n2 - 0xDC00)) + 0x10000;
        }
        util::append_utf8(out, cp);
        break;
      }
      default: return std::unexpected(error_here("invalid escape"));
    }
  }
}

Result<void> TextSource::skip_string_body() {
  auto s = parse_string_body();
  if (!s) return std::unexpected(s.error());
  return {};
}

Result<TextSource::NumberToken> TextSource::scan_number() {
  NumberToken t{.start = pos_};
  if (cur() == '-') {
    t.negative = true;
    ++pos_;
  }
  if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
  char first = cur();
  ++pos_;
  if (!util::is_ascii_digit(first)) return std::unexpected(error_here("invalid number"));
  bool overflow = false;
  std::uint64_t value = static_cast<std::uint64_t>(first - '0');
  if (first == '0') {
    if (!at_end() && util::is_ascii_digit(cur()))
      return std::unexpected(error_peek("invalid number"));
  } else {
    while (!at_end() && util::is_ascii_digit(cur())) {
      std::uint64_t d = static_cast<std::uint64_t>(cur() - '0');
      if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
      if (!overflow) value = value * 10 + d;
      ++pos_;
    }
  }
  bool is_float = overflow;
  if (!at_end() && cur() == '.') {
    is_float = true;
    ++pos_;
    if (at_end()) return std::unexpected(error_peek("EOF while parsing a value"));
    if (!util::is_ascii_digit(cur())) return std::unexpected(error_peek("invalid number"));
    while (!at_end() && util::is_ascii_digit(cur())) ++pos_;
  }
  if (!at_end() && (cur() == 'e' || cur() == 'E')) {
    is_float = true;
    ++pos_;
    if (!at_end() && (cur() == '+' || cur() == '-')) ++pos_;
    if (at_end()) return std::unexpected(error_here("EOF while parsing a value"));
    char d = cur();
    ++pos_;
    if (!util::is_ascii_digit(d)) return std::unexpected(error_here("invalid number"));
    while (!at_end() && util::is_ascii_digit(cur())) ++pos_;
  }
  t.is_float = is_float;
  t.value = value;
  return t;
}

Result<Number> TextSource::parse_number_token() {
  auto t = scan_number();
  if (!t) return std::unexpected(t.error());
  Number n;
  if (!t->is_float) {
    if (!t->negative) {
      n.type = Number::Type::Unsigned;
      n.u = t->value;
      return n;
    }
    // "-0" is read as the floating-point negative zero, like a negative beyond the signed range.
    if (t->value != 0 &&
        t->value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      n.type = Number::Type::Signed;
      n.i = static_cast<std::int64_t>(0 - t->value);
      return n;
    }
  }
  std::string token(text_.substr(t->start, pos_ - t->start));
  errno = 0;
  double f = std::strtod(token.c_str(), nullptr);
  if (std::isinf(f)) return std::unexpected(error_here("number out of range"));
  n.type = Number::Type::Float;
  n.f = f;
  return n;
}

Result<void> TextSource::push(bool is_object) {
  if (frames_.size() + 1 >= kMaxDepth) {
    return std::unexpected(error_peek("recursion limit exceeded"));
  }
  frames_.push_back(Frame{is_object, true});
  ++pos_;
  return {};
}

void TextSource::pop() {
  if (!frames_.empty()) frames_.pop_back();
}

// ---- values ----------------------------------------------------------------------------------

Result<Kind> TextSource::peek() {
  if (auto c = eat_colon_if_pending(); !c) return std::unexpected(c.error());
  skip_ws();
  if (at_end()) return std::unexpected(error_peek("EOF while parsing a value"));
  switch (cur()) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't':
    case 'f': return Kind::Bool;
    case 'n': return Kind::Null;
    default:
      if (cur() == '-' || util::is_ascii_digit(cur())) return Kind::Number;
      return std::unexpected(error_peek("expected value"));
  }
}

Error TextSource::invalid_type(std::string_view expected) {
  if (auto c = eat_colon_if_pending(); !c) return c.error();
  skip_ws();
  if (at_end()) return error_peek("EOF while parsing a value");
  std::string found;
  switch (cur()) {
    case 'n':
      ++pos_;
      if (auto r = parse_ident("ull"); !r) return r.error();
      found = "null";
      break;
    case 't':
      ++pos_;
      if (auto r = parse_ident("rue"); !r) return r.error();
      found = describe_bool(true);
      break;
    case 'f':
      ++pos_;
      if (auto r = parse_ident("alse"); !r) return r.error();
      found = describe_bool(false);
      break;
    case '"': {
      ++pos_;
      auto s = parse_string_body();
      if (!s) return s.error();
      found = describe_string(*s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      if (cur() != '-' && !util::is_ascii_digit(cur())) return error_peek("expected value");
      auto n = parse_number_token();
      if (!n) return n.error();
      switch (n->type) {
        case Number::Type::Unsigned: found = describe_unsigned(n->u); break;
        case Number::Type::Signed: found = describe_signed(n->i); break;
        case Number::Type::Float: found = describe_float(n->f); break;
      }
    }
  }
  return Error{invalid_type_message(found, expected)};
}

Result<std::string> TextSource::read_string(std::string_view expected) {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::String) return std::unexpected(locate(invalid_type(expected)));
  ++pos_;
  return parse_string_body();
}

Result<bool> TextSource::read_bool(std::string_view expected) {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Bool) return std::unexpected(locate(invalid_type(expected)));
  bool value = cur() == 't';
  ++pos_;
  if (auto r = parse_ident(value ? "rue" : "alse"); !r) return std::unexpected(r.error());
  return value;
}

Result<Number> TextSource::read_number(std::string_view expected) {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Number) return std::unexpected(locate(invalid_type(expected)));
  return parse_number_token();
}

Result<bool> TextSource::take_null() {
  if (auto c = eat_colon_if_pending(); !c) return std::unexpected(c.error());
  skip_ws();
  if (at_end() || cur() != 'n') return false;
  ++pos_;
  if (auto r = parse_ident("ull"); !r) return std::unexpected(r.error());
  return true;
}

Result<void> TextSource::skip_container(bool is_object) {
  if (auto r = push(is_object); !r) return r;
  while (true) {
    if (is_object) {
      auto key = next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
    } else {
      auto more = has_next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
    }
    if (auto r = skip_value(); !r) return r;
  }
  return is_object ? end_object() : end_array();
}

Result<void> TextSource::skip_value() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case Kind::Null: ++pos_; return parse_ident("ull");
    case Kind::Bool: {
      bool value = cur() == 't';
      ++pos_;
      return parse_ident(value ? "rue" : "alse");
    }
    case Kind::Number: {
      // Grammar only: a dropped number is never converted, so its size does not matter.
      auto t = scan_number();
      if (!t) return std::unexpected(t.error());
      return {};
    }
    case Kind::String: ++pos_; return skip_string_body();
    case Kind::Array: return skip_container(false);
    case Kind::Object: return skip_container(true);
  }
  return {};
}

// ---- containers ------------------------------------------------------------------------------

Result<void> TextSource::begin_object() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Object) return std::unexpected(locate(invalid_type("a map")));
  return push(true);
}

Result<bool> TextSource::advance_in_object() {
  skip_ws();
  if (at_end()) return std::unexpected(error_peek("EOF while parsing an object"));
  Frame& frame = frames_.back();
  if (cur() == '}') return false;
  if (frame.first) {
    frame.first = false;
  } else {
    if (cur() != ',') return std::unexpected(error_peek("expected `,` or `}`"));
    ++pos_;
    skip_ws();
    if (at_end()) return std::unexpected(error_peek("EOF while parsing a value"));
    if (cur() == '}') return std::unexpected(error_peek("trailing comma"));
  }
  if (cur() != '"') return std::unexpected(error_peek("key must be a string"));
  return true;
}

Result<std::optional<std::string>> TextSource::next_key() {
  pending_colon_ = false;
  auto more = advance_in_object();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<std::string>{};
  ++pos_;
  auto key = parse_string_body();
  if (!key) return std::unexpected(key.error());
  pending_colon_ = true;
  return std::optional<std::string>{std::move(*key)};
}

Result<std::optional<std::uint64_t>> TextSource::next_unsigned_key(std::string_view expected,
                                                                   std::uint64_t max) {
  pending_colon_ = false;
  auto more = advance_in_object();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::optional<std::uint64_t>{};
  ++pos_;
  if (at_end() || (cur() != '-' && !util::is_ascii_digit(cur()))) {
    return std::unexpected(error_here("invalid value: expected key to be a number in quotes"));
  }
  auto n = parse_number_token();
  if (!n) return std::unexpected(n.error());
  switch (n->type) {
    case Number::Type::Unsigned:
      if (n->u > max) {
        return std::unexpected(
            error_here(invalid_value_message(describe_unsigned(n->u), expected)));
      }
      break;
    case Number::Type::Signed:
      return std::unexpected(error_here(invalid_value_message(describe_signed(n->i), expected)));
    case Number::Type::Float:
      return std::unexpected(error_here(invalid_type_message(describe_float(n->f), expected)));
  }
  if (at_end() || cur() != '"') return std::unexpected(error_peek("expected `\"`"));
  ++pos_;
  pending_colon_ = true;
  return std::optional<std::uint64_t>{n->u};
}

Result<void> TextSource::end_object() {
  pending_colon_ = false;
  skip_ws();
  if (at_end()) return std::unexpected(error_peek("EOF while parsing an object"));
  if (cur() == '}') {
    ++pos_;
    pop();
    return {};
  }
  if (cur() == ',') return std::unexpected(error_peek("trailing comma"));
  return std::unexpected(error_peek("trailing characters"));
}

Result<void> TextSource::begin_array() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Array) return std::unexpected(locate(invalid_type("a sequence")));
  return push(false);
}

Result<bool> TextSource::has_next_element() {
  skip_ws();
  if (at_end()) return std::unexpected(error_peek("EOF while parsing a list"));
  Frame& frame = frames_.back();
  if (cur() == ']') return false;
  if (frame.first) {
    frame.first = false;
    return true;
  }
  if (cur() != ',') return std::unexpected(error_peek("expected `,` or `]`"));
  ++pos_;
  skip_ws();
  if (at_end()) return std::unexpected(error_peek("EOF while parsing a value"));
  if (cur() == ']') return std::unexpected(error_peek("trailing comma"));
  return true;
}

Result<void> TextSource::end_array() {
  skip_ws();
  if (at_end()) return std::unexpected(error_peek("EOF while parsing a list"));
  if (cur() == ']') {
    ++pos_;
    pop();
    return {};
  }
  if (cur() == ',') {
    ++pos_;
    skip_ws();
    if (!at_end() && cur() == ']') return std::unexpected(error_peek("trailing comma"));
  }
  return std::unexpected(error_peek("trailing characters"));
}

void TextSource::recover_container() {
  // What the container's own closing step consumes before it gives up: white space, then its
  // closing bracket; in an array a comma and the white space after it instead.
  pending_colon_ = false;
  skip_ws();
  if (at_end() || frames_.empty()) return;
  if (frames_.back().is_object) {
    if (cur() == '}') {
      ++pos_;
      pop();
    }
    return;
  }
  if (cur() == ']') {
    ++pos_;
    pop();
  } else if (cur() == ',') {
    ++pos_;
    skip_ws();
  }
}

Result<std::string> TextSource::begin_variant_object() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Object) return std::unexpected(error_peek("expected value"));
  if (auto r = push(true); !r) return std::unexpected(r.error());
  auto name = read_string("variant identifier");
  if (!name) return std::unexpected(name.error());
  pending_colon_ = true;
  return name;
}

Result<void> TextSource::end_variant_object() {
  skip_ws();
  if (at_end()) return std::unexpected(error_here("EOF while parsing an object"));
  if (cur() != '}') return std::unexpected(error_here("expected value"));
  ++pos_;
  pop();
  return {};
}

Error TextSource::not_an_enum() {
  if (auto c = eat_colon_if_pending(); !c) return c.error();
  skip_ws();
  if (at_end()) return error_peek("EOF while parsing a value");
  return error_peek("expected value");
}

Result<void> TextSource::finish() {
  skip_ws();
  if (!at_end()) return std::unexpected(error_peek("trailing characters"));
  return {};
}

}  // namespace lumenwick::json

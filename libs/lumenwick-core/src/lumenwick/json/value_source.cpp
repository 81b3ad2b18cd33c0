#include "lumenwick/json/value_source.h"

#include "lumenwick/json/text_source.h"

#include <charconv>
#include <limits>

namespace lumenwick::json {
namespace {

std::string describe(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return describe_bool(v.get<bool>());
    case nlohmann::json::value_t::number_unsigned: return describe_unsigned(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: {
      auto i = v.get<std::int64_t>();
      if (i >= 0) return describe_unsigned(static_cast<std::uint64_t>(i));
      return describe_signed(i);
    }
    case nlohmann::json::value_t::number_float: return describe_float(v.get<double>());
    case nlohmann::json::value_t::string: return describe_string(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "unknown value";
  }
}

Kind kind_of(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return Kind::Null;
    case nlohmann::json::value_t::boolean: return Kind::Bool;
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_float: return Kind::Number;
    case nlohmann::json::value_t::string: return Kind::String;
    case nlohmann::json::value_t::array: return Kind::Array;
    case nlohmann::json::value_t::object: return Kind::Object;
    default: return Kind::Null;
  }
}

}  // namespace

ValueSource::ValueSource(const nlohmann::json& root) : root_(&root) {}

const nlohmann::json* ValueSource::next_value() {
  if (frames_.empty()) return root_taken_ ? nullptr : root_;
  Frame& top = frames_.back();
  if (top.container->is_object()) {
    if (top.it == top.container->cend()) return nullptr;
    return &top.it.value();
  }
  if (top.index >= top.container->size()) return nullptr;
  return &(*top.container)[top.index];
}

void ValueSource::consume() {
  if (frames_.empty()) {
    root_taken_ = true;
    return;
  }
  Frame& top = frames_.back();
  if (top.container->is_object()) {
    if (top.it != top.container->cend()) ++top.it;
  } else {
    ++top.index;
  }
}

Result<Kind> ValueSource::peek() {
  const auto* v = next_value();
  if (!v) return fail("EOF while parsing a value");
  return kind_of(*v);
}

Error ValueSource::invalid_type(std::string_view expected) {
  const auto* v = next_value();
  if (!v) return Error{"EOF while parsing a value"};
  std::string found = describe(*v);
  if (!v->is_array() && !v->is_object()) consume();
  return Error{invalid_type_message(found, expected)};
}

Result<std::string> ValueSource::read_string(std::string_view expected) {
  const auto* v = next_value();
  if (!v) return fail("EOF while parsing a value");
  if (!v->is_string()) return std::unexpected(invalid_type(expected));
  std::string s = v->get<std::string>();
  consume();
  return s;
}

Result<bool> ValueSource::read_bool(std::string_view expected) {
  const auto* v = next_value();
  if (!v) return fail("EOF while parsing a value");
  if (!v->is_boolean()) return std::unexpected(invalid_type(expected));
  bool b = v->get<bool>();
  consume();
  return b;
}

Result<Number> ValueSource::read_number(std::string_view expected) {
  const auto* v = next_value();
  if (!v) return fail("EOF while parsing a value");
  Number n;
  if (v->is_number_unsigned()) {
    n.type = Number::Type::Unsigned;
    n.u = v->get<std::uint64_t>();
  } else if (v->is_number_integer()) {
    auto i = v->get<std::int64_t>();
    if (i >= 0) {
      n.type = Number::Type::Unsigned;
      n.u = static_cast<std::uint64_t>(i);
    } else {
      n.type = Number::Type::Signed;
      n.i = i;
    }
  } else if (v->is_number_float()) {
    n.type = Number::Type::Float;
    n.f = v->get<double>();
  } else {
    return std::unexpected(invalid_type(expected));
  }
  consume();
  return n;
}

Result<bool> ValueSource::take_null() {
  const auto* v = next_value();
  if (!v || !v->is_null()) return false;
  consume();
  return true;
}

Result<void> ValueSource::skip_value() {
  if (!next_value()) return fail("EOF while parsing a value");
  consume();
  return {};
}

Result<void> ValueSource::begin_object() {
  const auto* v = next_value();
  if (!v) return fail("EOF while parsing a value");
  if (!v->is_object()) return std::unexpected(invalid_type("a map"));
  frames_.push_back(Frame{v, v->cbegin(), 0});
  return {};
}

Result<std::optional<std::string>> ValueSource::next_key() {
  Frame& top = frames_.back();
  if (top.it == top.container->cend()) return std::optional<std::string>{};
  return std::optional<std::string>{top.it.key()};
}

Result<std::optional<std::uint64_t>> ValueSource::next_unsigned_key(std::string_view expected,
                                                                    std::uint64_t max) {
  Frame& top = frames_.back();
  if (top.it == top.container->cend()) return std::optional<std::uint64_t>{};
  // The name is read exactly as the text reader reads a numeric key in quotes, so both give one
  // set of messages (without the position here).
  std::string name = top.it.key();
  for (char& c : name) {
    // Characters that cannot continue a number and would change the quoted text below.
    if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = 'x';
  }
  const std::string quoted = "{\"" + name + "\":null}";
  TextSource text(quoted);
  if (auto b = text.begin_object(); !b) return fail(b.error().message);
  auto key = text.next_unsigned_key(expected, max);
  if (!key) return fail(key.error().message);
  if (!*key) return fail("invalid value: expected key to be a number in quotes");
  return key;
}

Result<void> ValueSource::end_object() {
  frames_.pop_back();
  consume();
  return {};
}

Result<void> ValueSource::begin_array() {
  const auto* v = next_value();
  if (!v) return fail("EOF while parsing a value");
  if (!v->is_array()) return std::unexpected(invalid_type("a sequence"));
  frames_.push_back(Frame{v, v->cend(), 0});
  return {};
}

Result<bool> ValueSource::has_next_element() {
  Frame& top = frames_.back();
  return top.index < top.container->size();
}

Result<void> ValueSource::end_array() {
  Frame& top = frames_.back();
  if (top.index < top.container->size()) {
    return fail(invalid_length_message(top.container->size(), "fewer elements in array"));
  }
  frames_.pop_back();
  consume();
  return {};
}

void ValueSource::recover_container() {}

Result<std::string> ValueSource::begin_variant_object() {
  const auto* v = next_value();
  if (!v) return fail("EOF while parsing a value");
  if (!v->is_object() || v->size() != 1) {
    return fail(invalid_value_message("map", "map with a single key"));
  }
  frames_.push_back(Frame{v, v->cbegin(), 0});
  return v->cbegin().key();
}

Result<void> ValueSource::end_variant_object() {
  frames_.pop_back();
  consume();
  return {};
}

Error ValueSource::not_an_enum() { return invalid_type("string or map"); }

}  // namespace lumenwick::json

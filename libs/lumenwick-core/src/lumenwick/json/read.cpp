#include "lumenwick/json/read.h"

#include <fmt/format.h>

namespace lumenwick::json {

Result<std::string> read_string(Source& src) { return src.read_string("a string"); }

Result<bool> read_bool(Source& src) { return src.read_bool("a boolean"); }

Result<std::uint64_t> read_unsigned(Source& src, std::string_view expected, std::uint64_t max) {
  auto n = src.read_number(expected);
  if (!n) return std::unexpected(n.error());
  switch (n->type) {
    case Number::Type::Unsigned:
      if (n->u > max) {
        return std::unexpected(
            src.locate(Error{invalid_value_message(describe_unsigned(n->u), expected)}));
      }
      return n->u;
    case Number::Type::Signed:
      return std::unexpected(
          src.locate(Error{invalid_value_message(describe_signed(n->i), expected)}));
    case Number::Type::Float: break;
  }
  return std::unexpected(src.locate(Error{invalid_type_message(describe_float(n->f), expected)}));
}

Result<std::int64_t> read_signed(Source& src, std::string_view expected, std::int64_t min,
                                 std::int64_t max) {
  auto n = src.read_number(expected);
  if (!n) return std::unexpected(n.error());
  switch (n->type) {
    case Number::Type::Unsigned:
      if (n->u > static_cast<std::uint64_t>(max)) {
        return std::unexpected(
            src.locate(Error{invalid_value_message(describe_unsigned(n->u), expected)}));
      }
      return static_cast<std::int64_t>(n->u);
    case Number::Type::Signed:
      if (n->i < min) {
        return std::unexpected(
            src.locate(Error{invalid_value_message(describe_signed(n->i), expected)}));
      }
      return n->i;
    case Number::Type::Float: break;
  }
  return std::unexpected(src.locate(Error{invalid_type_message(describe_float(n->f), expected)}));
}

Result<std::uint8_t> read_u8(Source& src) {
  auto v = read_unsigned(src, "u8", 0xFF);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint8_t>(*v);
}

Result<std::uint16_t> read_u16(Source& src) {
  auto v = read_unsigned(src, "u16", 0xFFFF);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint16_t>(*v);
}

Result<std::uint32_t> read_u32(Source& src) {
  auto v = read_unsigned(src, "u32", 0xFFFFFFFFu);
  if (!v) return std::unexpected(v.error());
  return static_cast<std::uint32_t>(*v);
}

Result<std::uint64_t> read_u64(Source& src) {
  return read_unsigned(src, "u64", std::numeric_limits<std::uint64_t>::max());
}

Result<std::int64_t> read_i64(Source& src) {
  return read_signed(src, "i64", std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max());
}

Result<double> read_f64(Source& src) {
  auto n = src.read_number("f64");
  if (!n) return std::unexpected(n.error());
  switch (n->type) {
    case Number::Type::Unsigned: return static_cast<double>(n->u);
    case Number::Type::Signed: return static_cast<double>(n->i);
    case Number::Type::Float: return n->f;
  }
  return n->f;
}

Result<nlohmann::json> read_any(Source& src) {
  auto kind = src.peek();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case Kind::Null: {
      auto r = src.take_null();
      if (!r) return std::unexpected(r.error());
      return nlohmann::json(nullptr);
    }
    case Kind::Bool: {
      auto b = src.read_bool("a boolean");
      if (!b) return std::unexpected(b.error());
      return nlohmann::json(*b);
    }
    case Kind::Number: {
      auto n = src.read_number("a number");
      if (!n) return std::unexpected(n.error());
      switch (n->type) {
        case Number::Type::Unsigned: return nlohmann::json(n->u);
        case Number::Type::Signed: return nlohmann::json(n->i);
        case Number::Type::Float: return nlohmann::json(n->f);
      }
      return nlohmann::json(n->f);
    }
    case Kind::String: {
      auto s = src.read_string("a string");
      if (!s) return std::unexpected(s.error());
      return nlohmann::json(std::move(*s));
    }
    case Kind::Array: {
      if (auto b = src.begin_array(); !b) return std::unexpected(b.error());
      nlohmann::json out = nlohmann::json::array();
      while (true) {
        auto more = src.has_next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto v = read_any(src);
        if (!v) return std::unexpected(v.error());
        out.push_back(std::move(*v));
      }
      if (auto e = src.end_array(); !e) return std::unexpected(e.error());
      return out;
    }
    case Kind::Object: {
      if (auto b = src.begin_object(); !b) return std::unexpected(b.error());
      nlohmann::json out = nlohmann::json::object();
      while (true) {
        auto key = src.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        auto v = read_any(src);
        if (!v) return std::unexpected(v.error());
        out[std::move(**key)] = std::move(*v);  // a repeated member: the later one stays
      }
      if (auto e = src.end_object(); !e) return std::unexpected(e.error());
      return out;
    }
  }
  return nlohmann::json(nullptr);
}

Result<nlohmann::json> parse_any(std::string_view text) { return parse_text(text, read_any); }

namespace detail {

Result<void> read_record(Source& src, const RecordShape& shape) {
  auto fail_inside = [&src](Error e) -> Result<void> {
    src.recover_container();
    return std::unexpected(src.locate(std::move(e)));
  };
  auto kind = src.peek();
  if (!kind) return std::unexpected(kind.error());

  if (*kind == Kind::Object) {
    if (auto b = src.begin_object(); !b) return b;
    std::vector<bool> seen(shape.count, false);
    while (true) {
      auto key = src.next_key();
      if (!key) return fail_inside(key.error());
      if (!*key) break;
      std::size_t index = shape.count;
      for (std::size_t i = 0; i < shape.count; ++i) {
        if (shape.field_name(i) == **key) {
          index = i;
          break;
        }
      }
      if (index == shape.count) {
        if (auto r = src.skip_value(); !r) return fail_inside(r.error());
        continue;
      }
      if (seen[index]) return fail_inside(Error{duplicate_field_message(shape.field_name(index))});
      if (auto r = shape.read_field(index, src); !r) return fail_inside(r.error());
      seen[index] = true;
    }
    if (auto e = src.end_object(); !e) return e;
    for (std::size_t i = 0; i < shape.count; ++i) {
      if (!seen[i] && shape.presence(i) == Presence::Required) {
        return std::unexpected(src.locate(Error{missing_field_message(shape.field_name(i))}));
      }
    }
    return {};
  }

  if (*kind == Kind::Array) {
    if (auto b = src.begin_array(); !b) return b;
    for (std::size_t i = 0; i < shape.count; ++i) {
      auto more = src.has_next_element();
      if (!more) return fail_inside(more.error());
      if (!*more) {
        if (shape.presence(i) == Presence::Defaulted) continue;
        return fail_inside(Error{
            invalid_length_message(i, fmt::format("struct {} with {} element{}", shape.name,
                                                  shape.count, shape.count == 1 ? "" : "s"))});
      }
      if (auto r = shape.read_field(i, src); !r) return fail_inside(r.error());
    }
    if (auto e = src.end_array(); !e) return std::unexpected(src.locate(e.error()));
    return {};
  }

  return std::unexpected(src.locate(src.invalid_type(fmt::format("struct {}", shape.name))));
}

}  // namespace detail
}  // namespace lumenwick::json

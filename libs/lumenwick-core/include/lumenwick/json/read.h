#pragma once
// Readers of JSON values over a Source, and declarative field tables for records.
//
// A record is read from an object (members by exact name, unknown members read and dropped, a
// member given twice refused, the first missing required member reported in declaration order)
// or from an array of its fields in declaration order.
//
//   static const json::Fields<Window> fields{
//       json::field("start", &Window::start, read_time_of_day),
//       json::field("end", &Window::end, read_time_of_day)};
//   return json::read_record<Window>(src, "DailyWindow", fields);
//
// Parsing text: json::parse_text(text, reader) runs the reader over the whole text and refuses
// anything but white space after the value ("trailing characters"); json::parse_value does the
// same over a parsed nlohmann::json without positions.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/json/error.h"
#include "lumenwick/json/source.h"

namespace lumenwick::json {

// Scalars. The expected part of their type errors: "a string", "a boolean", "u8", "u16", "u32",
// "u64", "i64", "f64".
Result<std::string> read_string(Source& src);
Result<bool> read_bool(Source& src);
Result<std::uint8_t> read_u8(Source& src);
Result<std::uint16_t> read_u16(Source& src);
Result<std::uint32_t> read_u32(Source& src);
Result<std::uint64_t> read_u64(Source& src);
Result<std::int64_t> read_i64(Source& src);
Result<double> read_f64(Source& src);
// Any well-formed value, as a parsed value.
Result<nlohmann::json> read_any(Source& src);
// Unsigned or signed integer with a range check, for other widths; `expected` names the type.
Result<std::uint64_t> read_unsigned(Source& src, std::string_view expected, std::uint64_t max);
Result<std::int64_t> read_signed(Source& src, std::string_view expected, std::int64_t min,
                                 std::int64_t max);

template <class R>
using ReadResultOf = typename std::invoke_result_t<R, Source&>::value_type;

// null gives nullopt; any other value is read by `reader`.
template <class R>
auto read_optional(Source& src, R reader) -> Result<std::optional<ReadResultOf<R>>> {
  auto is_null = src.take_null();
  if (!is_null) return std::unexpected(is_null.error());
  if (*is_null) return std::optional<ReadResultOf<R>>{};
  auto v = reader(src);
  if (!v) return std::unexpected(v.error());
  return std::optional<ReadResultOf<R>>{std::move(*v)};
}

// An array whose elements `reader` reads; expected part "a sequence".
template <class R>
auto read_vector(Source& src, R reader) -> Result<std::vector<ReadResultOf<R>>> {
  auto kind = src.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != Kind::Array) return std::unexpected(src.locate(src.invalid_type("a sequence")));
  if (auto b = src.begin_array(); !b) return std::unexpected(b.error());
  std::vector<ReadResultOf<R>> out;
  while (true) {
    auto more = src.has_next_element();
    if (!more) {
      src.recover_container();
      return std::unexpected(src.locate(more.error()));
    }
    if (!*more) break;
    auto v = reader(src);
    if (!v) {
      src.recover_container();
      return std::unexpected(src.locate(v.error()));
    }
    out.push_back(std::move(*v));
  }
  if (auto e = src.end_array(); !e) return std::unexpected(src.locate(e.error()));
  return out;
}

// Binds a reader to use later: read_optional_of(read_string) reads an optional text, and so on.
template <class R>
auto optional_of(R reader) {
  return [reader](Source& src) { return read_optional(src, reader); };
}
template <class R>
auto vector_of(R reader) {
  return [reader](Source& src) { return read_vector(src, reader); };
}

// How a member behaves when it is absent.
enum class Presence {
  Required,   // absent: "missing field `{}`" (object) or an invalid length (array)
  Optional,   // an optional value: absent from an object gives the default; required in an array
  Defaulted,  // absent from an object, or left off the end of an array, gives the default
};

template <class T>
struct Field {
  std::string_view name;
  Presence presence = Presence::Required;
  std::function<Result<void>(Source&, T&)> read;
};

template <class T>
using Fields = std::vector<Field<T>>;

template <class T, class M, class R>
Field<T> field(std::string_view name, M T::*member, R reader,
               Presence presence = Presence::Required) {
  return Field<T>{name, presence, [member, reader](Source& src, T& out) -> Result<void> {
                    auto v = reader(src);
                    if (!v) return std::unexpected(v.error());
                    out.*member = std::move(*v);
                    return {};
                  }};
}

namespace detail {
// Type-erased record reading; `fields` and `out` are seen through the callbacks.
struct RecordShape {
  std::string_view name;
  std::size_t count;
  std::function<std::string_view(std::size_t)> field_name;
  std::function<Presence(std::size_t)> presence;
  std::function<Result<void>(std::size_t, Source&)> read_field;
};
Result<void> read_record(Source& src, const RecordShape& shape);
}  // namespace detail

// Reads a record; members that are absent and not required keep their value in `initial`.
// `name` is the record's name as errors show it ("Config" gives "struct Config").
template <class T>
Result<T> read_record(Source& src, std::string_view name, const Fields<T>& fields,
                      T initial = T{}) {
  T out = std::move(initial);
  detail::RecordShape shape{name, fields.size(), [&](std::size_t i) { return fields[i].name; },
                            [&](std::size_t i) { return fields[i].presence; },
                            [&](std::size_t i, Source& s) { return fields[i].read(s, out); }};
  if (auto r = detail::read_record(src, shape); !r) return std::unexpected(r.error());
  return out;
}

// Runs `reader` over the whole text: white space may surround the value, nothing else.
template <class R>
auto parse_text(std::string_view text, R reader) -> Result<ReadResultOf<R>>;

// Runs `reader` over a parsed value; errors carry no position.
template <class R>
auto parse_value(const nlohmann::json& value, R reader) -> Result<ReadResultOf<R>>;

// Strictly parses any JSON text (the same grammar and messages as the record readers).
Result<nlohmann::json> parse_any(std::string_view text);

}  // namespace lumenwick::json

#include "lumenwick/json/text_source.h"
#include "lumenwick/json/value_source.h"

namespace lumenwick::json {

template <class R>
auto parse_text(std::string_view text, R reader) -> Result<ReadResultOf<R>> {
  TextSource src(text);
  auto v = reader(src);
  if (!v) return std::unexpected(v.error());
  if (auto e = src.finish(); !e) return std::unexpected(e.error());
  return v;
}

template <class R>
auto parse_value(const nlohmann::json& value, R reader) -> Result<ReadResultOf<R>> {
  ValueSource src(value);
  return reader(src);
}

}  // namespace lumenwick::json

#pragma once
// A pull source of JSON values. Two implementations: TextSource reads text (errors carry line and
// column) and ValueSource walks an already parsed nlohmann::json value (errors carry no position).
// Record readers are written once against this interface (see read.h), so both give one set of
// messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lumenwick/json/error.h"

namespace lumenwick::json {

enum class Kind { Null, Bool, Number, String, Array, Object };

// A JSON number as the reader found it.
struct Number {
  enum class Type { Unsigned, Signed, Float } type = Type::Unsigned;
  std::uint64_t u = 0;  // Type::Unsigned
  std::int64_t i = 0;   // Type::Signed (always negative)
  double f = 0;         // Type::Float
};

class Source {
 public:
  virtual ~Source() = default;

  // The kind of the next value, without consuming it. Fails at the end of input with
  // "EOF while parsing a value" and on anything that cannot start a value with "expected value".
  virtual Result<Kind> peek() = 0;

  // Scalars. Each fails with "invalid type: {found}, expected {expected}" when the next value is of
  // another kind (the offending scalar is consumed, as the reader's position shows).
  virtual Result<std::string> read_string(std::string_view expected) = 0;
  virtual Result<bool> read_bool(std::string_view expected) = 0;
  virtual Result<Number> read_number(std::string_view expected) = 0;
  // Consumes a null and answers true; answers false, consuming nothing, for any other value.
  virtual Result<bool> take_null() = 0;
  // Reads and drops one well-formed value. Only its grammar is checked: a number is not converted,
  // so one beyond the range of a double is dropped like any other.
  virtual Result<void> skip_value() = 0;

  // Objects: begin_object after peek() gave Object; next_key answers each member name (the value
  // is then read with any call above) and nullopt at the closing brace; end_object consumes it.
  virtual Result<void> begin_object() = 0;
  virtual Result<std::optional<std::string>> next_key() = 0;
  virtual Result<void> end_object() = 0;

  // Arrays: begin_array after peek() gave Array; has_next_element before each element; end_array
  // closes it (text: "trailing characters" when elements remain; values: an invalid length).
  virtual Result<void> begin_array() = 0;
  virtual Result<bool> has_next_element() = 0;
  virtual Result<void> end_array() = 0;

  // A record reader that fails inside an object or array calls this before returning the error:
  // the reader skips white space and a closing bracket of the container, as the reader of text
  // always does.
  virtual void recover_container() = 0;

  // Objects used as an enumeration variant ({"Public": null}): begin_variant_object after peek()
  // gave Object answers the variant's name (its value is read next), end_variant_object closes it.
  // not_an_enum is the error for any other kind of value where a variant was expected.
  virtual Result<std::string> begin_variant_object() = 0;
  virtual Result<void> end_variant_object() = 0;
  virtual Error not_an_enum() = 0;

  // Like next_key for maps keyed by unsigned numbers written in quotes ({"3": ...}): the name
  // must hold one JSON integer of at most `max`; `expected` names its type ("u32").
  virtual Result<std::optional<std::uint64_t>> next_unsigned_key(std::string_view expected,
                                                                 std::uint64_t max) = 0;

  // Builds "invalid type: {found}, expected {expected}" for the next value, consuming it when it
  // is a scalar. Used by readers that accept several kinds.
  virtual Error invalid_type(std::string_view expected) = 0;

  // Gives an error raised by a reader the position the source stands at, if it has none yet.
  virtual Error locate(Error e) const = 0;
};

}  // namespace lumenwick::json

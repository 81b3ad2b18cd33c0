#pragma once
// A strict pull reader of JSON text with positions.
//
// Position rule (one place for it): an error reports the 1-based line and, as its column, the
// number of bytes of that line consumed so far. Errors about the next character ("trailing
// characters", "expected `:`", the end of input) count that character as consumed, unless the
// input has ended. So "{} x" fails with "trailing characters at line 1 column 4", "" with
// "EOF while parsing a value at line 1 column 0", and a wrong type or number stands at the value's
// last byte. An error of a value's own rules, found after the value was read whole ("Invalid
// time"), is placed by the enclosing container when it gives up: after white space and its
// closing bracket (or, in an array, a comma and white space) when they come next.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lumenwick/json/source.h"

namespace lumenwick::json {

class TextSource final : public Source {
 public:
  // Deepest nesting of arrays and objects accepted ("recursion limit exceeded" beyond).
  static constexpr std::size_t kMaxDepth = 128;

  explicit TextSource(std::string_view text) : text_(text) {}

  Result<Kind> peek() override;
  Result<std::string> read_string(std::string_view expected) override;
  Result<bool> read_bool(std::string_view expected) override;
  Result<Number> read_number(std::string_view expected) override;
  Result<bool> take_null() override;
  Result<void> skip_value() override;
  Result<void> begin_object() override;
  Result<std::optional<std::string>> next_key() override;
  Result<void> end_object() override;
  Result<void> begin_array() override;
  Result<bool> has_next_element() override;
  Result<void> end_array() override;
  void recover_container() override;
  Result<std::string> begin_variant_object() override;
  Result<void> end_variant_object() override;
  Error not_an_enum() override;
  Result<std::optional<std::uint64_t>> next_unsigned_key(std::string_view expected,
                                                         std::uint64_t max) override;
  Error invalid_type(std::string_view expected) override;
  Error locate(Error e) const override;

  // After the top-level value: only white space may follow ("trailing characters").
  Result<void> finish();

 private:
  struct Frame {
    bool is_object;
    bool first;
  };

  void skip_ws();
  bool at_end() const { return pos_ >= text_.size(); }
  char cur() const { return text_[pos_]; }
  Error error_here(std::string message) const;  // position: bytes consumed
  Error error_peek(std::string message) const;  // position: the next byte counted
  Result<void> eat_colon_if_pending();
  Result<std::string> parse_string_body();  // after the opening quote
  // A number token as the grammar reads it, before any conversion.
  struct NumberToken {
    std::size_t start = 0;    // the first byte of the token
    bool negative = false;    // a leading "-"
    bool is_float = false;    // a fraction, an exponent, or digits beyond 64 bits
    std::uint64_t value = 0;  // the integer digits when !is_float
  };
  Result<NumberToken> scan_number();    // grammar only; the reader stands after the token
  Result<Number> parse_number_token();  // scan_number, then the value ("number out of range")
  Result<void> parse_ident(std::string_view rest);  // after the first letter
  Result<void> skip_string_body();
  Result<void> push(bool is_object);
  void pop();
  Result<bool> advance_in_object();  // commas between members; true when a key follows
  Result<void> skip_container(bool is_object);

  std::string_view text_;
  std::size_t pos_ = 0;
  bool pending_colon_ = false;
  std::vector<Frame> frames_;
};

}  // namespace lumenwick::json

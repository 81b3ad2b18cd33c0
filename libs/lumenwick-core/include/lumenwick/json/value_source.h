#pragma once
// A Source over an already parsed nlohmann::json value (command arguments, built values).
// The same readers give the same messages as over text, without a position.

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumenwick/json/source.h"

namespace lumenwick::json {

class ValueSource final : public Source {
 public:
  explicit ValueSource(const nlohmann::json& root);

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
  Error locate(Error e) const override { return e; }

 private:
  struct Frame {
    const nlohmann::json* container;
    nlohmann::json::const_iterator it;
    std::size_t index = 0;
  };
  const nlohmann::json* next_value();  // the value the next call reads, or null when none
  void consume();                      // the next value has been read

  const nlohmann::json* root_;
  bool root_taken_ = false;
  std::vector<Frame> frames_;
};

}  // namespace lumenwick::json

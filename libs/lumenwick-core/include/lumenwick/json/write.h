#pragma once
// Writers: compact in declaration order (records built as ordered_json), compact with keys sorted
// (event payloads, built as json), and indented by two spaces (credentials, settings).
// Writing never throws: text that is not valid UTF-8 is replaced.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace lumenwick::json {

std::string write_compact(const nlohmann::ordered_json& value);
std::string write_compact(const nlohmann::json& value);  // keys in byte order
std::string write_indented(const nlohmann::ordered_json& value);
std::string write_indented(const nlohmann::json& value);

}  // namespace lumenwick::json

#include "lumenwick/json/write.h"
#include <nlohmann/json.hpp>

namespace lumenwick::json {

namespace {
template <class J>
std::string dump(const J& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string write_compact(const nlohmann::ordered_json& value) { return dump(value, -1); }
std::string write_compact(const nlohmann::json& value) { return dump(value, -1); }
std::string write_indented(const nlohmann::ordered_json& value) { return dump(value, 2); }
std::string write_indented(const nlohmann::json& value) { return dump(value, 2); }

}  // namespace lumenwick::json

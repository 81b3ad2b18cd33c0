#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lumenwick/json/write.h"

namespace lumenwick::json {
namespace {

TEST(JsonWriters, CompactSortedAndIndentedForms) {
  nlohmann::ordered_json ordered;
  ordered["zeta"] = 1;
  ordered["alpha"] = nlohmann::ordered_json::array();
  ordered["mid"] = nlohmann::ordered_json::object();
  EXPECT_EQ(write_compact(ordered), R"({"zeta":1,"alpha":[],"mid":{}})");
  EXPECT_EQ(write_indented(ordered), "{\n  \"zeta\": 1,\n  \"alpha\": [],\n  \"mid\": {}\n}");

  nlohmann::json sorted;
  sorted["night"] = "2025-03-01";
  sorted["app_id"] = "com.x";
  sorted["Upper"] = true;
  EXPECT_EQ(write_compact(sorted), R"({"Upper":true,"app_id":"com.x","night":"2025-03-01"})");

  nlohmann::json text = "tab\t quote\" slash/ ctl\x01 \xc3\xa9";
  EXPECT_EQ(write_compact(text), "\"tab\\t quote\\\" slash/ ctl\\u0001 \xc3\xa9\"");
}

TEST(JsonWriters, InvalidTextNeverThrows) {
  nlohmann::json bad = std::string(
      "a\xff"
      "b");
  EXPECT_NO_THROW({
    auto s = write_compact(bad);
    EXPECT_FALSE(s.empty());
  });
}

}  // namespace
}  // namespace lumenwick::json

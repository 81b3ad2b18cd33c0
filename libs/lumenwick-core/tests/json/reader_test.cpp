// The strict reader: grammar errors with their positions, scalars, records in both forms, and
// the same readers over parsed values.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "lumenwick/json/read.h"

namespace lumenwick::json {
namespace {

std::string any_error(std::string_view text) {
  auto r = parse_any(text);
  return r ? std::string("ok") : r.error().to_string();
}

struct GrammarCase {
  std::string text;
  std::string expected;
};

TEST(JsonGrammar, ErrorsCarryTheReadersPosition) {
  const std::vector<GrammarCase> cases{
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  x", "trailing characters at line 3 column 3"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"1e400", "number out of range at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":\n  trux}", "expected ident at line 2 column 6"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(any_error(c.text), c.expected) << "input: " << c.text;
  }
}

TEST(JsonGrammar, AcceptsWellFormedValues) {
  auto v = parse_any(
      " {\"a\": [1, -2, 3.5, true, false, null, \"x\\u00e9\\ud83d\\ude00\\n\"], \"b\": {}} ");
  ASSERT_TRUE(v) << v.error().to_string();
  EXPECT_EQ((*v)["a"][0].get<std::uint64_t>(), 1u);
  EXPECT_EQ((*v)["a"][1].get<std::int64_t>(), -2);
  EXPECT_EQ((*v)["a"][2].get<double>(), 3.5);
  EXPECT_EQ((*v)["a"][6].get<std::string>(), "x\xc3\xa9\xf0\x9f\x98\x80\n");
  EXPECT_TRUE((*v)["b"].is_object());
  // A repeated member of a free-form value keeps the later one.
  EXPECT_EQ((*parse_any("{\"k\":1,\"k\":2}"))["k"], 2);
}

TEST(JsonGrammar, NestingIsBounded) {
  std::string ok(TextSource::kMaxDepth - 1, '[');
  ok += std::string(TextSource::kMaxDepth - 1, ']');
  EXPECT_TRUE(parse_any(ok));
  std::string deep(TextSource::kMaxDepth, '[');
  deep += std::string(TextSource::kMaxDepth, ']');
  auto r = parse_any(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(parse_any(std::string(100000, '[')));
}

struct ScalarCase {
  std::string text;
  std::string expected;  // "ok:<value>" or the error text
};

template <class R>
std::string scalar(std::string_view text, R reader) {
  auto r = parse_text(text, reader);
  if (!r) return r.error().to_string();
  if constexpr (std::is_same_v<ReadResultOf<R>, std::string>) {
    return "ok:" + *r;
  } else if constexpr (std::is_same_v<ReadResultOf<R>, bool>) {
    return std::string("ok:") + (*r ? "true" : "false");
  } else {
    return "ok:" + std::to_string(*r);
  }
}

TEST(JsonScalars, WidthsAndTypes) {
  EXPECT_EQ(scalar("255", read_u8), "ok:255");
  EXPECT_EQ(scalar("256", read_u8), "invalid value: integer `256`, expected u8 at line 1 column 3");
  EXPECT_EQ(scalar("-1", read_u32), "invalid value: integer `-1`, expected u32 at line 1 column 2");
  EXPECT_EQ(scalar("4294967295", read_u32), "ok:4294967295");
  EXPECT_EQ(scalar("4294967296", read_u32),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
  EXPECT_EQ(scalar("1.5", read_u32),
            "invalid type: floating point `1.5`, expected u32 at line 1 column 3");
  EXPECT_EQ(scalar("1e2", read_u32),
            "invalid type: floating point `100.0`, expected u32 at line 1 column 3");
  EXPECT_EQ(scalar("-0", read_u32),
            "invalid type: floating point `-0.0`, expected u32 at line 1 column 2");
  EXPECT_EQ(scalar("18446744073709551615", read_u64), "ok:18446744073709551615");
  EXPECT_EQ(
      scalar("18446744073709551616", read_u64),
      "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20");
  EXPECT_EQ(scalar("-9223372036854775808", read_i64), "ok:-9223372036854775808");
  EXPECT_EQ(scalar("9223372036854775808", read_i64),
            "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
  EXPECT_EQ(scalar("\"7\"", read_u32),
            "invalid type: string \"7\", expected u32 at line 1 column 3");
  EXPECT_EQ(scalar("true", read_string),
            "invalid type: boolean `true`, expected a string at line 1 column 4");
  EXPECT_EQ(scalar("null", read_string),
            "invalid type: null, expected a string at line 1 column 4");
  EXPECT_EQ(scalar(" [1]", read_string),
            "invalid type: sequence, expected a string at line 1 column 1");
  EXPECT_EQ(scalar("{}", read_bool), "invalid type: map, expected a boolean at line 1 column 0");
  EXPECT_EQ(scalar("\"a\\\"b\"", read_bool),
            "invalid type: string \"a\\\"b\", expected a boolean at line 1 column 6");
  EXPECT_EQ(scalar("false", read_bool), "ok:false");
  // How floating-point values are shown in messages.
  const std::vector<std::pair<std::string, std::string>> floats{
      {"0.1", "0.1"},         {"-2.5", "-2.5"},     {"1e15", "1000000000000000.0"},
      {"1e16", "1e16"},       {"1.5e-7", "1.5e-7"}, {"0.0001", "0.0001"},
      {"0.00001", "0.00001"}, {"0.000001", "1e-6"}, {"123.456", "123.456"},
      {"0.0", "0.0"},
  };
  for (const auto& [text, shown] : floats) {
    EXPECT_EQ(scalar(text, read_bool), "invalid type: floating point `" + shown +
                                           "`, expected a boolean at line 1 column " +
                                           std::to_string(text.size()));
  }
}

struct Rec {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> note;
  bool flag = true;
  friend bool operator==(const Rec&, const Rec&) = default;
};

Result<Rec> read_rec(Source& src) {
  static const Fields<Rec> fields{
      field("name", &Rec::name, read_string),
      field("count", &Rec::count, read_u32),
      field("note", &Rec::note, optional_of(read_string), Presence::Optional),
      field("flag", &Rec::flag, read_bool, Presence::Defaulted),
  };
  return read_record<Rec>(src, "Rec", fields);
}

std::string rec_text(std::string_view text) {
  auto r = parse_text(text, read_rec);
  if (!r) return r.error().to_string();
  return "ok:" + r->name + "/" + std::to_string(r->count) + "/" + r->note.value_or("-") + "/" +
         (r->flag ? "t" : "f");
}

TEST(JsonRecords, ObjectAndArrayForms) {
  const std::vector<GrammarCase> cases{
      {R"({"name":"a","count":1})", "ok:a/1/-/t"},
      {R"({"count":1,"name":"a","note":"n","flag":false})", "ok:a/1/n/f"},
      {R"({"name":"a","count":1,"note":null})", "ok:a/1/-/t"},
      {R"({"name":"a","other":{"deep":[1,{"x":null}]},"count":2})", "ok:a/2/-/t"},
      {R"({"name":"a","other":[1,,2],"count":2})", "expected value at line 1 column 24"},
      {R"({"count":1,"count":2,"name":"a"})", "duplicate field `count` at line 1 column 18"},
      {R"({"count":1,"count" :2})", "duplicate field `count` at line 1 column 19"},
      {R"({})", "missing field `name` at line 1 column 2"},
      {R"({"count":1})", "missing field `name` at line 1 column 11"},
      {R"({"name":"a"} )", "missing field `count` at line 1 column 12"},
      {R"({"name":5,"count":1})",
       "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"name":"a","count":"1"})",
       "invalid type: string \"1\", expected u32 at line 1 column 23"},
      {R"(["a",1,null])", "ok:a/1/-/t"},
      {R"(["a",1,"n",false])", "ok:a/1/n/f"},
      {R"(["a",1])", "invalid length 2, expected struct Rec with 4 elements at line 1 column 7"},
      {R"([])", "invalid length 0, expected struct Rec with 4 elements at line 1 column 2"},
      {R"(["a",1,null,true,5])", "trailing characters at line 1 column 18"},
      {R"("rec")", "invalid type: string \"rec\", expected struct Rec at line 1 column 5"},
      {R"(7)", "invalid type: integer `7`, expected struct Rec at line 1 column 1"},
      {R"({"name":"a","count":1} x)", "trailing characters at line 1 column 24"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rec_text(c.text), c.expected) << "input: " << c.text;
  }
}

// An unknown member is checked against the grammar and dropped: its numbers are never converted,
// so one beyond the range of a double does not spoil the record. A member that is read keeps its
// error, and so does a free-form value, which keeps every number it holds.
TEST(JsonRecords, UnknownMembersHoldAnyWellFormedNumber) {
  const std::vector<std::string> unknown{
      "1e999",
      "-1e999",
      "1.7976931348623157e309",
      R"([1e999,{"y":-1e999}])",
      R"({"1e999":[[-1e999]],"z":"1e999"})",
  };
  for (const auto& value : unknown) {
    EXPECT_EQ(rec_text(R"({"name":"a","x":)" + value + R"(,"count":1})"), "ok:a/1/-/t") << value;
    EXPECT_EQ(rec_text(R"({"count":1,"name":"a","x":)" + value + "}"), "ok:a/1/-/t") << value;
  }
  EXPECT_EQ(rec_text(R"({"name":"a","count":1e999})"), "number out of range at line 1 column 25");
  EXPECT_EQ(any_error(R"({"x":1e999})"), "number out of range at line 1 column 10");
  EXPECT_EQ(any_error(R"([0,-1e999])"), "number out of range at line 1 column 9");
}

TEST(JsonRecords, SkippedValuesKeepTheGrammarAndItsPositions) {
  const std::vector<GrammarCase> cases{
      {R"({"name":"a","x":01,"count":1})", "invalid number at line 1 column 18"},
      {R"({"name":"a","x":1e,"count":1})", "invalid number at line 1 column 19"},
      {R"({"name":"a","x":-,"count":1})", "invalid number at line 1 column 18"},
      {R"({"name":"a","x":1.e9,"count":1})", "invalid number at line 1 column 19"},
      {R"({"name":"a","x":1e999x,"count":1})", "expected `,` or `}` at line 1 column 22"},
      {R"({"name":"a","x":[1e999 2],"count":1})", "expected `,` or `]` at line 1 column 24"},
      {R"({"name":"a","x":["\q"],"count":1})", "invalid escape at line 1 column 20"},
      {R"({"name":"a","x":{"1e999"},"count":1})", "expected `:` at line 1 column 25"},
      {R"({"name":"a","x":1e999)", "EOF while parsing an object at line 1 column 21"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rec_text(c.text), c.expected) << "input: " << c.text;
  }
}

TEST(JsonRecords, UnknownMemberNestingIsBounded) {
  // The record itself is one level; the member may hold the rest.
  auto nested = [](std::size_t levels) {
    return R"({"name":"a","count":1,"x":)" + std::string(levels, '[') + "1e999" +
           std::string(levels, ']') + "}";
  };
  EXPECT_EQ(rec_text(nested(TextSource::kMaxDepth - 2)), "ok:a/1/-/t");
  auto deep = rec_text(nested(TextSource::kMaxDepth - 1));
  EXPECT_EQ(deep.substr(0, 24), "recursion limit exceeded") << deep;
}

TEST(JsonRecords, SameMessagesOverParsedValuesWithoutPosition) {
  auto read = [](const nlohmann::json& v) {
    auto r = parse_value(v, read_rec);
    return r ? std::string("ok:") + r->name : r.error().to_string();
  };
  EXPECT_EQ(read(nlohmann::json::parse(R"({"name":"a","count":1,"x":[1]})")), "ok:a");
  EXPECT_EQ(read(nlohmann::json::parse(R"({"count":1})")), "missing field `name`");
  EXPECT_EQ(read(nlohmann::json::parse(R"({"name":"a","count":-3})")),
            "invalid value: integer `-3`, expected u32");
  EXPECT_EQ(read(nlohmann::json::parse(R"({"name":"a","count":1.5})")),
            "invalid type: floating point `1.5`, expected u32");
  EXPECT_EQ(read(nlohmann::json::parse(R"({"name":true,"count":1})")),
            "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(read(nlohmann::json::parse(R"(["a"])")),
            "invalid length 1, expected struct Rec with 4 elements");
  EXPECT_EQ(read(nlohmann::json::parse(R"(["a",1,null,true,5])")),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(read(nlohmann::json(nullptr)), "invalid type: null, expected struct Rec");
  EXPECT_EQ(read(nlohmann::json(3)), "invalid type: integer `3`, expected struct Rec");
  // A built value may hold an infinity; where it is not read it does not matter.
  EXPECT_EQ(read({{"name", "a"}, {"count", 1}, {"x", {std::numeric_limits<double>::infinity()}}}),
            "ok:a");
}

TEST(JsonRecords, SingleFieldRecordNamesOneElement) {
  struct One {
    std::string token;
  };
  auto reader = [](Source& src) {
    static const Fields<One> fields{field("token", &One::token, read_string)};
    return read_record<One>(src, "One", fields);
  };
  auto r = parse_text("[]", reader);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid length 0, expected struct One with 1 element");
  EXPECT_EQ(parse_text("[\"t\"]", reader)->token, "t");
}

}  // namespace
}  // namespace lumenwick::json

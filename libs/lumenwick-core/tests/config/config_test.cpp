// config.json: the defaults, both forms of the record, the value types and their messages.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumenwick/config/config.h"
#include "lumenwick/json/read.h"
#include "lumenwick/json/write.h"

namespace lumenwick::config {
namespace {

const std::string kDefaultsText =
    R"({"windows_by_weekday":{},"weekends_off":false,"default_window":{"start":"21:00","end":"06:00"},)"
    R"("grace_seconds":300,"strict_mode":false,"watched_apps":[],"mode":"Public",)"
    R"("overrides_remaining_this_month":2,"pauses_used_this_month":0,"last_month_key":null,)"
    R"("server_url":")" +
    default_server_url() +
    R"(","paused_today":false,"idle_threshold_secs":180,"usage_tracking_enabled":true})";

const std::string kNineMembers =
    R"({"windows_by_weekday":{},"weekends_off":true,"default_window":{"start":"20:30","end":"05:00"},)"
    R"("grace_seconds":120,"strict_mode":true,"watched_apps":["com.a","com.b"],"mode":"Hardcore",)"
    R"("overrides_remaining_this_month":1,"pauses_used_this_month":3})";

std::string read_error(std::string_view text) {
  auto r = Config::from_json_string(text);
  return r ? std::string("ok") : r.error().to_string();
}

TEST(ConfigFile, DefaultsAreWrittenByteForByteAndReadBackEqual) {
  EXPECT_EQ(default_server_url().rfind("https://", 0), 0u);
  EXPECT_NE(default_server_url().back(), '/');
  Config c = Config::defaults();
  EXPECT_EQ(c.to_json_string(), kDefaultsText);
  auto back = Config::from_json_string(kDefaultsText);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, c);
}

TEST(ConfigFile, NineMembersTakeTheDefaultsOfTheRest) {
  auto c = Config::from_json_string(kNineMembers);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_FALSE(c->last_month_key);
  EXPECT_EQ(c->server_url, default_server_url());
  EXPECT_FALSE(c->paused_today);
  EXPECT_EQ(c->idle_threshold_secs, 180u);
  EXPECT_TRUE(c->usage_tracking_enabled);
  EXPECT_EQ(c->mode, Mode::Hardcore);
  EXPECT_EQ(c->watched_apps, (std::vector<std::string>{"com.a", "com.b"}));
  EXPECT_EQ(c->default_window, (DailyWindow{{20, 30}, {5, 0}}));
}

TEST(ConfigFile, FullRecordRoundTrips) {
  Config c = Config::defaults();
  c.windows_by_weekday[4] = DailyWindow{{22, 0}, {5, 30}};
  c.windows_by_weekday[9] = DailyWindow{{20, 0}, {3, 0}};
  c.last_month_key = "2025-03";
  c.server_url = "https://example.test/\"quoted\"";
  c.watched_apps = {"com.microsoft.VSCode", "dev.zed.Zed"};
  c.mode = Mode::Hardcore;
  c.paused_today = true;
  c.idle_threshold_secs = 600;
  c.usage_tracking_enabled = false;
  auto back = Config::from_json_string(c.to_json_string());
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, c);
  EXPECT_NE(c.to_json_string().find(R"("9":{"start":"20:00","end":"03:00"})"), std::string::npos);
}

TEST(ConfigFile, ReadingErrors) {
  std::string without_grace_and_mode = kNineMembers;
  without_grace_and_mode.replace(without_grace_and_mode.find(R"("grace_seconds":120,)"), 20, "");
  without_grace_and_mode.replace(without_grace_and_mode.find(R"("mode":"Hardcore",)"), 18, "");
  EXPECT_EQ(read_error(without_grace_and_mode).substr(0, 31), "missing field `grace_seconds` a");

  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n\t", "EOF while parsing a value at line 2 column 1"},
      {kDefaultsText + " x",
       "trailing characters at line 1 column " + std::to_string(kDefaultsText.size() + 2)},
      {kDefaultsText + "\n", "ok"},
      {"\"config\"", "invalid type: string \"config\", expected struct Config at line 1 column 8"},
      {"null", "invalid type: null, expected struct Config at line 1 column 4"},
      {R"({"weekends_off":false,"weekends_off":true})",
       "duplicate field `weekends_off` at line 1 column 36"},
      {R"({"grace_seconds":-5})", "invalid value: integer `-5`, expected u32 at line 1 column 19"},
      {R"({"grace_seconds":300.0})",
       "invalid type: floating point `300.0`, expected u32 at line 1 column 22"},
      {R"({"grace_seconds":3e2})",
       "invalid type: floating point `300.0`, expected u32 at line 1 column 20"},
      {R"({"pauses_used_this_month":256})",
       "invalid value: integer `256`, expected u8 at line 1 column 29"},
      {R"({"server_url":null})", "invalid type: null, expected a string at line 1 column 18"},
      {R"({"watched_apps":"com.a"})",
       "invalid type: string \"com.a\", expected a sequence at line 1 column 23"},
      {R"({"mode":"hardcore"})",
       "unknown variant `hardcore`, expected one of `Honor`, `Public`, `Hardcore` at line 1 column "
       "18"},
      {R"({"mode":3})", "expected value at line 1 column 9"},
      {R"({"windows_by_weekday":[]})",
       "invalid type: sequence, expected a map at line 1 column 22"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.expected) << c.text;
}

TEST(ConfigFile, UnknownMembersAreReadThenDropped) {
  std::string text = kNineMembers;
  text.insert(1, R"("future":{"nested":[1,2,{"x":null}]},)");
  auto c = Config::from_json_string(text);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(c->to_json_string().find("future"), std::string::npos);
  std::string malformed = kNineMembers;
  malformed.insert(1, R"("future":[1,},)");
  EXPECT_FALSE(Config::from_json_string(malformed));
}

// A number of an unknown member is never converted, so one beyond the range of a double is
// dropped with the member; in a member that is read it is still refused.
TEST(ConfigFile, UnknownMembersMayHoldNumbersOutOfRange) {
  const std::vector<std::string> numbers{
      "1e999",
      "-1e999",
      "1.7976931348623157e309",
      R"({"x":[1e999,{"y":-1e999}]})",
  };
  for (const auto& n : numbers) {
    SCOPED_TRACE(n);
    std::string text = kNineMembers;
    text.insert(1, R"("x":)" + n + ",");
    auto c = Config::from_json_string(text);
    ASSERT_TRUE(c) << c.error().to_string();
    EXPECT_EQ(*c, *Config::from_json_string(kNineMembers));

    for (const std::string& w : {R"({"x":)" + n + R"(,"start":"20:00","end":"05:00"})",
                                 R"({"start":"20:00","end":"05:00","x":)" + n + "}"}) {
      auto read = json::parse_text(w, read_daily_window);
      ASSERT_TRUE(read) << w << ": " << read.error().to_string();
      EXPECT_EQ(*read, (DailyWindow{{20, 0}, {5, 0}}));
    }
    // A window inside the weekday map of the file.
    std::string in_map = kNineMembers;
    in_map.replace(
        in_map.find(R"("windows_by_weekday":{})"), 23,
        R"("windows_by_weekday":{"2":{"start":"20:00","x":)" + n + R"(,"end":"05:00"}})");
    auto m = Config::from_json_string(in_map);
    ASSERT_TRUE(m) << m.error().to_string();
    EXPECT_EQ(m->windows_by_weekday.at(2), (DailyWindow{{20, 0}, {5, 0}}));
  }
  EXPECT_EQ(read_error(R"({"grace_seconds":1e999})"), "number out of range at line 1 column 22");
  EXPECT_EQ(read_error(R"({"weekends_off":-1e999})"), "number out of range at line 1 column 22");
  auto used = json::parse_text(R"({"start":1e999,"end":"05:00"})", read_daily_window);
  ASSERT_FALSE(used);
  EXPECT_EQ(used.error().to_string(), "number out of range at line 1 column 14");
}

TEST(ConfigFile, ArrayForm) {
  const std::string ten =
      R"([{},false,{"start":"21:00","end":"06:00"},300,false,[],"Public",2,0,null])";
  auto c = Config::from_json_string(ten);
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_EQ(*c, Config::defaults());

  auto fourteen = Config::from_json_string(
      R"([{},false,["20:00","03:00"],60,true,["a"],"Honor",0,4,"2025-02","https://x.test",true,600,false])");
  ASSERT_TRUE(fourteen) << fourteen.error().to_string();
  EXPECT_EQ(fourteen->last_month_key, "2025-02");
  EXPECT_EQ(fourteen->server_url, "https://x.test");
  EXPECT_FALSE(fourteen->usage_tracking_enabled);

  EXPECT_EQ(read_error(R"([{},false,{"start":"21:00","end":"06:00"},300,false,[],"Public",2,0])"),
            "invalid length 9, expected struct Config with 14 elements at line 1 column 68");
  EXPECT_EQ(
      read_error(
          R"([{},false,{"start":"21:00","end":"06:00"},300,false,[],"Public",2,0,null,"u",false,1,true,0])")
          .substr(0, 19),
      "trailing characters");
}

TEST(ConfigValues, ModeForms) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases{
      {R"("Public")", "Public"},
      {R"("Honor")", "Public"},
      {R"("Hardcore")", "Hardcore"},
      {R"({"Hardcore":null})", "Hardcore"},
      {R"({"Honor": null })", "Public"},
      {R"("public")",
       "unknown variant `public`, expected one of `Honor`, `Public`, `Hardcore` at line 1 column "
       "8"},
      {R"({"Hardcore":1})", "invalid type: integer `1`, expected unit at line 1 column 13"},
      {R"({"Nope":null})",
       "unknown variant `Nope`, expected one of `Honor`, `Public`, `Hardcore` at line 1 column 7"},
      {R"(true)", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = json::parse_text(c.text, read_mode);
    EXPECT_EQ(r ? std::string(mode_text(*r)) : r.error().to_string(), c.expected) << c.text;
  }
  auto honor = Config::from_json_string(
      R"({"windows_by_weekday":{},"weekends_off":false,"default_window":{"start":"21:00","end":"06:00"},"grace_seconds":300,"strict_mode":false,"watched_apps":[],"mode":"Honor","overrides_remaining_this_month":2,"pauses_used_this_month":0})");
  ASSERT_TRUE(honor);
  EXPECT_NE(honor->to_json_string().find(R"("mode":"Public")"), std::string::npos);
  // Over a parsed value: the same words, no position.
  auto v = json::parse_value(nlohmann::json(5), read_mode);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().to_string(), "invalid type: integer `5`, expected string or map");
}

TEST(ConfigValues, TimeOfDayTable) {
  struct Case {
    std::string text;  // JSON text
    std::string expected;
  };
  const std::vector<Case> cases{
      {R"("21:00")", "21:00"},
      {R"("7:5")", "07:05"},
      {R"("+7:05")", "07:05"},
      {R"("007:0005")", "07:05"},
      {R"("23:59")", "23:59"},
      {R"("00:00")", "00:00"},
      // A time read on its own: its own faults carry no position (see TimePositions).
      {R"("24:00")", "Invalid time"},
      {R"("12:60")", "Invalid time"},
      {R"("21:00:00")", "invalid time format"},
      {R"("2100")", "invalid time format"},
      {R"("")", "invalid time format"},
      {R"(":30")", "cannot parse integer from empty string"},
      {R"("21:")", "cannot parse integer from empty string"},
      {R"(" 21:00")", "invalid digit found in string"},
      {R"("-1:00")", "invalid digit found in string"},
      {R"("+:00")", "invalid digit found in string"},
      {R"("24:x")", "invalid digit found in string"},
      {R"("x:60")", "invalid digit found in string"},
      {R"("99999999999:00")", "number too large to fit in target type"},
      // The overflow is met before the bad character, so it is the fault reported.
      {R"("99999999999x:00")", "number too large to fit in target type"},
      {R"("4294967296:00")", "number too large to fit in target type"},
      {R"("4294967295:00")", "Invalid time"},
      {R"(2100)", "invalid type: integer `2100`, expected a string at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = json::parse_text(c.text, read_time_of_day);
    EXPECT_EQ(r ? r->to_string() : r.error().to_string(), c.expected) << c.text;
  }
}

// A fault of a time's own rules is placed where its window gives up: after the closing brace
// when the time was the last member, after a comma and white space in the array form.
TEST(ConfigValues, TimePositions) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases{
      {R"({"start":"24:00","end":"06:00"})", "Invalid time at line 1 column 16"},
      {R"({"start":"21:00","end":"24:00"})", "Invalid time at line 1 column 31"},
      {R"({"start":"21:00","end":"24:00"  })", "Invalid time at line 1 column 33"},
      {R"(["24:00", "06:00"])", "Invalid time at line 1 column 10"},
      {R"(["21:00","2100" ])", "invalid time format at line 1 column 17"},
  };
  for (const auto& c : cases) {
    auto r = json::parse_text(c.text, read_daily_window);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.expected) << c.text;
  }
  auto in_config = Config::from_json_string(
      "{\"windows_by_weekday\":{},\"weekends_off\":false,\"default_window\":\n"
      " {\"start\":\"21:00\",\"end\":\"6:60\"}}");
  ASSERT_FALSE(in_config);
  EXPECT_EQ(in_config.error().to_string(), "Invalid time at line 2 column 31");
}

TEST(ConfigValues, WindowForms) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases{
      {R"({"start":"21:00","end":"06:00"})", "21:00-06:00"},
      {R"({"end":"05:00","start":"20:00","x":[1]})", "20:00-05:00"},
      {R"(["22:00","04:30"])", "22:00-04:30"},
      {R"({"start":"21:00"})", "missing field `end` at line 1 column 17"},
      {R"({})", "missing field `start` at line 1 column 2"},
      {R"({"start":"21:00","start":"22:00"})", "duplicate field `start` at line 1 column 24"},
      {R"(["22:00"])",
       "invalid length 1, expected struct DailyWindow with 2 elements at line 1 column 9"},
      {R"(["22:00","04:30","01:00"])", "trailing characters at line 1 column 18"},
      {R"("21:00-06:00")",
       "invalid type: string \"21:00-06:00\", expected struct DailyWindow at line 1 column 13"},
  };
  for (const auto& c : cases) {
    auto r = json::parse_text(c.text, read_daily_window);
    EXPECT_EQ(r ? r->start.to_string() + "-" + r->end.to_string() : r.error().to_string(),
              c.expected)
        << c.text;
  }
}

TEST(ConfigValues, WeekdayKeys) {
  const std::string w = R"({"start":"21:00","end":"06:00"})";
  const std::string w2 = R"({"start":"22:00","end":"05:00"})";
  auto seven = json::parse_text(R"({"7":)" + w + "}", read_weekday_windows);
  ASSERT_TRUE(seven) << seven.error().to_string();
  EXPECT_EQ(seven->count(7), 1u);
  EXPECT_EQ(json::write_compact(weekday_windows_json(*seven)), R"({"7":)" + w + "}");

  auto repeated = json::parse_text(R"({"3":)" + w + R"(,"3":)" + w2 + "}", read_weekday_windows);
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->at(3), (DailyWindow{{22, 0}, {5, 0}}));

  struct Case {
    std::string key;
    std::string expected_prefix;
  };
  const std::vector<Case> cases{
      {"Mon", "invalid value: expected key to be a number in quotes at line 1 column 2"},
      {"", "invalid value: expected key to be a number in quotes at line 1 column 2"},
      {"03", "invalid number at line 1 column 4"},
      {"3x", "expected `\"` at line 1 column 4"},
      {"1.5", "invalid type: floating point `1.5`, expected u32"},
      {"1e1", "invalid type: floating point `10.0`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      // A key is read as a number, so one beyond the range of a double is refused.
      {"1e999", "number out of range at line 1 column 7"},
  };
  for (const auto& c : cases) {
    auto r = json::parse_text("{\"" + c.key + "\":" + w + "}", read_weekday_windows);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error().to_string().substr(0, c.expected_prefix.size()), c.expected_prefix)
        << c.key;
    // An already parsed value gives the same message, without the position.
    auto v = json::parse_value(nlohmann::json::object({{c.key, nlohmann::json::parse(w)}}),
                               read_weekday_windows);
    ASSERT_FALSE(v) << c.key;
    EXPECT_FALSE(v.error().has_position());
    EXPECT_EQ(v.error().message, r.error().message) << c.key;
  }
  EXPECT_TRUE(json::parse_text(R"({"4294967295":)" + w + "}", read_weekday_windows));
  auto parsed = json::parse_value(nlohmann::json::object({{"9", nlohmann::json::parse(w)}}),
                                  read_weekday_windows);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->count(9), 1u);
}

}  // namespace
}  // namespace lumenwick::config

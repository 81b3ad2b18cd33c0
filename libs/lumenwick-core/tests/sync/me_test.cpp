#include "lumenwick/sync/me.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumenwick/json/read.h"
#include "lumenwick/json/write.h"
#include "sync_test_util.h"

namespace lumenwick::sync::test {
namespace {

using date::day;
using date::month;
using date::year;
using ::testing::HasSubstr;

date::year_month_day ymd(int y, unsigned m, unsigned d) {
  return date::year_month_day{year{y}, month{m}, day{d}};
}

json::Result<MeInfo> parse_me(std::string_view text) {
  return json::parse_text(text, read_me_info);
}

TEST(MeInfoReader, NullsDefaultsAndFailures) {
  struct Case {
    const char* text;
    std::optional<MeInfo> expected;  // none: the read fails
    std::string message_part;
  };
  MeInfo with_fall;
  with_fall.latest_fall = LatestFall{"f-1", "2025-03-01T22:10:00Z", false};
  MeInfo streak4;
  streak4.streak.current_days = 4;
  MeInfo full{"a@b.c", "night-owl", true, {12, 30}, LatestFall{"f-2", "x", true}};

  const std::vector<Case> cases = {
      {"{}", MeInfo{}, ""},
      {R"({"latest_fall": null, "email": null, "handle": null})", MeInfo{}, ""},
      {R"({"streak": null})", std::nullopt, "invalid type: null, expected struct MeStreakInfo"},
      {R"({"wall_rest_opt_in": null})", std::nullopt, "invalid type: null, expected a boolean"},
      {R"({"latest_fall": {"id": "f-1", "occurred_at": "2025-03-01T22:10:00Z"}})", with_fall, ""},
      {R"({"latest_fall": {"id": "f-1"}})", std::nullopt, "missing field `occurred_at`"},
      {R"({"latest_fall": {"occurred_at": "x"}})", std::nullopt, "missing field `id`"},
      {R"({"streak": {"current_days": 4}})", streak4, ""},
      {R"({"streak": {"current_days": -1}})", std::nullopt, "invalid value: integer `-1`"},
      {R"({"streak": {"current_days": 4294967296}})", std::nullopt, "expected u32"},
      {R"({"email": "a@b.c", "handle": "night-owl", "wall_rest_opt_in": true,
           "streak": {"current_days": 12, "longest_days": 30, "extra": [1]},
           "latest_fall": {"id": "f-2", "occurred_at": "x", "pardoned": true}, "new_key": {}})",
       full, ""},
      {R"(["a@b.c", "night-owl", true, [12, 30], ["f-2", "x", true]])", full, ""},
      {R"({"email": "a", "email": "b"})", std::nullopt, "duplicate field `email`"},
      {R"({"email": 5})", std::nullopt, "invalid type: integer `5`, expected a string"},
      {R"("profile")", std::nullopt, "expected struct MeInfo"},
      {"[]", std::nullopt, "invalid length 0, expected struct MeInfo with 5 elements"},
      {"{} {}", std::nullopt, "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto me = parse_me(c.text);
    if (c.expected) {
      ASSERT_TRUE(me.has_value()) << me.error().to_string();
      EXPECT_EQ(*me, *c.expected);
    } else {
      ASSERT_FALSE(me.has_value());
      EXPECT_THAT(me.error().to_string(), HasSubstr(c.message_part));
    }
  }
}

// The service may add members whose numbers no double can hold; they are dropped unread, at the
// top and inside the nested records. A member that is read still refuses such a number.
TEST(MeInfoReader, UnknownMembersMayHoldNumbersOutOfRange) {
  const std::vector<std::string> numbers{
      "1e999",
      "-1e999",
      "1.7976931348623157e309",
      R"({"x":[1e999,{"y":-1e999}]})",
  };
  MeInfo expected;
  expected.email = "a@b.c";
  expected.streak = {4, 9};
  expected.latest_fall = LatestFall{"f-1", "x", false};
  // Every "%" of the answer stands for the member's value.
  const std::string answer =
      R"({"x":%,"email":"a@b.c","streak":{"current_days":4,"y":%,"longest_days":9},)"
      R"("latest_fall":{"id":"f-1","occurred_at":"x","z":%}})";
  for (const auto& n : numbers) {
    std::string text;
    for (char c : answer) text += c == '%' ? n : std::string(1, c);
    auto me = parse_me(text);
    ASSERT_TRUE(me.has_value()) << text << ": " << me.error().to_string();
    EXPECT_EQ(*me, expected) << text;
  }
  auto used = parse_me(R"({"streak":{"current_days":1e999}})");
  ASSERT_FALSE(used.has_value());
  EXPECT_EQ(used.error().to_string(), "number out of range at line 1 column 31");
}

TEST(MeNightsReader, NullsDefaultsAndFailures) {
  struct Case {
    const char* text;
    bool ok;
    std::string message_part;
  };
  const std::vector<Case> failing = {
      {R"({"current_days": 1})", false, "missing field `today`"},
      {R"({"today": "2025-03-01", "nights": null})", false,
       "invalid type: null, expected a sequence"},
      {R"({"today": "2025-03-01", "nights": [{"status": "clean"}]})", false,
       "missing field `date`"},
      {R"({"today": "2025-03-01", "nights": [{"date": "2025-03-01"}]})", false,
       "missing field `status`"},
      {R"({"today": "2025-03-01", "nights": [{"date": "2025-03-01", "status": "clean",
           "streak_at_night": -1}]})",
       false, "invalid value: integer `-1`, expected u32"},
      {R"({"today": "2025-02-30"})", false, "input is out of range"},
      {R"({"today": "yesterday"})", false, "input contains invalid characters"},
      {R"({"today": 20250301})", false, "expected a formatted date string"},
  };
  for (const auto& c : failing) {
    SCOPED_TRACE(c.text);
    auto nights = MeNights::from_json_string(c.text);
    ASSERT_FALSE(nights.has_value());
    EXPECT_THAT(nights.error().to_string(), HasSubstr(c.message_part));
  }

  auto minimal = MeNights::from_json_string(R"({"today": "2025-03-01", "first_night": null})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error().to_string();
  EXPECT_EQ(*minimal, (MeNights{0, 0, ymd(2025, 3, 1), std::nullopt, {}}));

  auto full = MeNights::from_json_string(R"({
      "current_days": 3, "longest_days": 9, "today": "2025-03-04", "first_night": "2024-12-01",
      "nights": [
        {"date": "2025-03-01", "status": "clean", "streak_at_night": 1},
        {"date": "2025-03-02", "status": "paused", "monitored": false, "note": "x"},
        {"date": "2025-03-03", "status": "abducted-by-aliens", "streak_at_night": 3,
         "monitored": true}
      ]})");
  ASSERT_TRUE(full.has_value()) << full.error().to_string();
  EXPECT_EQ(full->current_days, 3u);
  EXPECT_EQ(full->first_night, ymd(2024, 12, 1));
  ASSERT_EQ(full->nights.size(), 3u);
  EXPECT_EQ(full->nights[0], (MeNight{ymd(2025, 3, 1), "clean", 1, true}));  // monitored default
  EXPECT_EQ(full->nights[1], (MeNight{ymd(2025, 3, 2), "paused", 0, false}));
  EXPECT_EQ(full->nights[2].status, "abducted-by-aliens");  // any word is kept
}

TEST(MeNightsWriter, WritesEveryKeyInOrderAndReadsBack) {
  const MeNight night{ymd(2025, 3, 1), "clean", 3, true};
  EXPECT_EQ(json::write_compact(me_night_json(night)),
            R"({"date":"2025-03-01","status":"clean","streak_at_night":3,"monitored":true})");
  auto back = json::parse_text(json::write_compact(me_night_json(night)), read_me_night);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, night);

  const MeNights nights{
      2, 5, ymd(2025, 3, 2), std::nullopt, {night, MeNight{ymd(2025, 3, 2), "fall", 0, false}}};
  EXPECT_EQ(nights.to_json_string(),
            R"({"current_days":2,"longest_days":5,"today":"2025-03-02","first_night":null,)"
            R"("nights":[{"date":"2025-03-01","status":"clean","streak_at_night":3,)"
            R"("monitored":true},{"date":"2025-03-02","status":"fall","streak_at_night":0,)"
            R"("monitored":false}]})");
  auto round = MeNights::from_json_string(nights.to_json_string());
  ASSERT_TRUE(round.has_value());
  EXPECT_EQ(*round, nights);

  MeNights with_first = nights;
  with_first.first_night = ymd(2024, 1, 9);
  EXPECT_THAT(with_first.to_json_string(), HasSubstr(R"("first_night":"2024-01-09")"));
}

TEST_F(ServiceTest, FetchMeSendsTheSessionTokenAndSortsTheAnswer) {
  service.on("GET", "/v1/me",
             std::vector<Reply>{
                 Reply::json(200, R"({"email":"a@b.c","streak":{"longest_days":2}})"),
                 Reply::json(401, R"({"error":"expired"})"),
                 Reply::json(200, R"({"streak":null})"),
             });
  auto me = client.fetch_me(base(), "session-a");
  ASSERT_TRUE(me.has_value()) << me.error().to_string();
  EXPECT_EQ(me->email, "a@b.c");
  EXPECT_EQ(me->streak, (MeStreakInfo{0, 2}));
  const auto req = service.requests().at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/v1/me");
  EXPECT_TRUE(req.header("Authorization") == std::optional<std::string>("Bearer session-a"));
  EXPECT_EQ(req.body, "");

  me = client.fetch_me(base(), "session-a");
  ASSERT_FALSE(me.has_value());
  EXPECT_EQ(me.error(), SyncError::server(401, R"({"error":"expired"})"));

  me = client.fetch_me(base(), "session-a");
  ASSERT_FALSE(me.has_value());
  EXPECT_TRUE(me.error().is<SyncError::Transport>());
}

TEST_F(ServiceTest, FetchMeDropsUnknownMembersWithNumbersOutOfRange) {
  service.on("GET", "/v1/me",
             std::vector<Reply>{
                 Reply::json(200, R"({"email":"a@b.c","score":1e999,"rank":[-1e999]})"),
                 Reply::json(200, R"({"streak":{"longest_days":1e999}})"),
             });
  auto me = client.fetch_me(base(), "session-a");
  ASSERT_TRUE(me.has_value()) << me.error().to_string();
  EXPECT_EQ(me->email, "a@b.c");

  me = client.fetch_me(base(), "session-a");
  ASSERT_FALSE(me.has_value());
  EXPECT_TRUE(me.error().is<SyncError::Transport>());
  EXPECT_THAT(me.error().to_string(), HasSubstr("number out of range"));
}

TEST_F(ServiceTest, FetchNightsAsksForOneHundredFiftyDays) {
  service.on("GET", "/v1/me/nights",
             std::vector<Reply>{Reply::json(200, R"({"today":"2025-03-01","current_days":4})"),
                                Reply::json(404, "")});
  auto nights = client.fetch_nights(base(), "session-b");
  ASSERT_TRUE(nights.has_value()) << nights.error().to_string();
  EXPECT_EQ(nights->current_days, 4u);
  const auto req = service.requests().at(0);
  EXPECT_EQ(req.target, "/v1/me/nights?days=150");
  EXPECT_TRUE(req.header("Authorization") == std::optional<std::string>("Bearer session-b"));

  nights = client.fetch_nights(base(), "session-b");
  ASSERT_FALSE(nights.has_value());
  EXPECT_EQ(nights.error(), SyncError::server(404, ""));
}

}  // namespace
}  // namespace lumenwick::sync::test

#include "lumenwick/account/server_nights.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "lumenwick/util/file.h"
#include "support/temp_dir.h"

namespace lumenwick::server_nights {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNights =
    R"({"current_days":3,"longest_days":8,"today":"2025-03-04","first_night":null,)"
    R"("nights":[{"date":"2025-03-03","status":"clean","streak_at_night":3,"monitored":true}]})";

time::Instant at(const char* text) { return time::parse_rfc3339(text).value(); }

ServerNightsCache sample_cache() {
  auto nights = sync::MeNights::from_json_string(kNights);
  EXPECT_TRUE(nights.has_value());
  return ServerNightsCache{std::nullopt, at("2025-03-04T08:00:00.250Z"),
                           nights.value_or(sync::MeNights{})};
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

class ServerNightsFileTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::filesystem::path path = dir.file("server_nights.json");
};

TEST_F(ServerNightsFileTest, WrittenCompactlyThroughATmpSiblingAndReadBack) {
  ServerNightsCache cache = sample_cache();
  save(dir.path(), cache);
  EXPECT_EQ(util::read_file(path).value_or(""),
            std::string(R"({"account":null,"fetched_at":"2025-03-04T08:00:00.250Z","nights":)") +
                kNights + "}");
  EXPECT_FALSE(std::filesystem::exists(dir.file("server_nights.json.tmp")));
  EXPECT_EQ(load(dir.path()), cache);

  cache.account = "a@b.c";
  cache.fetched_at = at("2025-03-04T08:00:00Z");
  save(dir.path(), cache);
  EXPECT_THAT(util::read_file(path).value_or(""),
              ::testing::StartsWith(R"({"account":"a@b.c","fetched_at":"2025-03-04T08:00:00Z",)"));
  EXPECT_EQ(load(dir.path()), cache);

  // A write that cannot go through leaves the previous cache in place.
  std::filesystem::create_directory(dir.file("server_nights.json.tmp"));
  ServerNightsCache other = cache;
  other.account = "other@b.c";
  save(dir.path(), other);
  EXPECT_EQ(load(dir.path()), cache);
}

TEST_F(ServerNightsFileTest, ReadingRules) {
  EXPECT_FALSE(load(dir.path()).has_value());
  const std::string nights = kNights;
  struct Case {
    std::string text;
    bool readable;
  };
  const std::vector<Case> cases = {
      {R"({"account":"a","fetched_at":"2025-03-04T09:00:00+01:00","nights":)" + nights + "}", true},
      {R"({"fetched_at":"2025-03-04T08:00:00Z","nights":)" + nights + ",\"x\":1}", true},
      {R"([null,"2025-03-04T08:00:00Z",)" + nights + "]", true},
      {R"(["2025-03-04T08:00:00Z",)" + nights + "]", false},
      {R"({"account":null,"nights":)" + nights + "}", false},
      {R"({"account":null,"fetched_at":"2025-03-04T08:00:00Z"})", false},
      {R"({"account":null,"fetched_at":"yesterday","nights":)" + nights + "}", false},
      {R"({"account":null,"fetched_at":"2025-03-04T08:00:00Z","nights":{"current_days":1}})",
       false},
      {R"({"account":null,"account":null,"fetched_at":"2025-03-04T08:00:00Z","nights":)" + nights +
           "}",
       false},
      {R"({"account":null,"fetched_at":"2025-03-04T08:00:00Z","nights":)" + nights + "} x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(path, c.text);
    EXPECT_EQ(load(dir.path()).has_value(), c.readable);
  }
  write_text(path, cases[0].text);
  EXPECT_EQ(load(dir.path())->fetched_at, at("2025-03-04T08:00:00Z"));
}

TEST_F(ServerNightsFileTest, ClearRemovesTheFileAndIsSilentWhenItIsGone) {
  save(dir.path(), sample_cache());
  ASSERT_TRUE(std::filesystem::exists(path));
  clear(dir.path());
  EXPECT_FALSE(std::filesystem::exists(path));
  clear(dir.path());
  clear(dir.file("no-such-dir"));
}

TEST(ServerNightsUse, FreshnessAccountAndStreakRules) {
  ServerNightsCache cache = sample_cache();
  cache.fetched_at = at("2025-03-04T08:00:00Z");
  const SessionStreak no_email{std::nullopt, std::nullopt, 0};
  const auto fetched = cache.fetched_at;

  struct Case {
    const char* name;
    std::optional<std::string> account;
    std::optional<SessionStreak> session;
    time::Instant now;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"exactly a day old", std::nullopt, no_email, fetched + 86400s, true},
      {"a day and a nanosecond", std::nullopt, no_email, fetched + 86400s + 1ns, false},
      {"fetched in the future", std::nullopt, no_email, fetched - 3600s, true},
      {"no session", std::nullopt, std::nullopt, fetched, false},
      {"null account, session with e-mail", std::nullopt, SessionStreak{"a@b.c", std::nullopt, 0},
       fetched, false},
      {"same account", "a@b.c", SessionStreak{"a@b.c", std::nullopt, 0}, fetched, true},
      {"other account", "a@b.c", SessionStreak{"x@b.c", std::nullopt, 0}, fetched, false},
      {"account, session without e-mail", "a@b.c", no_email, fetched, false},
      {"older than the profile streak, same count", std::nullopt,
       SessionStreak{std::nullopt, fetched + 60s, 3}, fetched + 120s, true},
      {"older than the profile streak, other count", std::nullopt,
       SessionStreak{std::nullopt, fetched + 60s, 4}, fetched + 120s, false},
      {"as new as the profile streak", std::nullopt, SessionStreak{std::nullopt, fetched, 4},
       fetched, true},
      {"newer than the profile streak", std::nullopt, SessionStreak{std::nullopt, fetched - 60s, 4},
       fetched, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cache.account = c.account;
    EXPECT_EQ(is_usable(cache, c.session, c.now), c.usable);
  }
}

}  // namespace
}  // namespace lumenwick::server_nights

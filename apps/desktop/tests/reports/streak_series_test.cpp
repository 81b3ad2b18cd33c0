#include "lumenwick/driver/streak_series.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumenwick/driver/publication.h"
#include "lumenwick/vevevovi/timeline_cache.h"
#include "read_rig.h"

namespace lumenwick::driver {
namespace {

using namespace read_test;

// The series as text: source, current/longest, first night, then each night date:status:streak.
std::string render(const MergedSeries& s) {
  std::string out = std::string(to_string(s.source)) + " " + std::to_string(s.current_days) + "/" +
                    std::to_string(s.longest_days) + " first " +
                    (s.first_night ? time::format_date(*s.first_night) : "-");
  for (const auto& [d, n] : s.nights) {
    out += " " + time::format_date(d).substr(5) + ":" + std::string(to_string(n.status)) + ":" +
           std::to_string(n.streak);
  }
  return out;
}

sync::MeNights service_nights(std::uint32_t current, std::uint32_t longest,
                              std::vector<sync::MeNight> nights) {
  sync::MeNights m;
  m.current_days = current;
  m.longest_days = longest;
  m.today = y2025 / March / 1;
  m.first_night = y2025 / February / 20;
  m.nights = std::move(nights);
  return m;
}

struct Case {
  const char* name;
  std::vector<const char*> local;  // verdicts of the nights from 02-25 on
  std::optional<credentials::SessionCreds> session;
  std::optional<server_nights::ServerNightsCache> cache;
  const char* expected;
};

credentials::SessionCreds session_of(std::optional<std::string> email, std::uint32_t current,
                                     std::uint32_t longest, std::optional<time::Instant> fetched) {
  credentials::SessionCreds s;
  s.session_jwt = "jwt";
  s.base_url = "https://example.test";
  s.email = std::move(email);
  s.streak_current_days = current;
  s.streak_longest_days = longest;
  s.streak_fetched_at = fetched;
  return s;
}

TEST(StreakSeries, ChoosesItsSourceAndMergesTheNights) {
  const auto day = [](unsigned d) { return y2025 / February / date::day{d}; };
  const std::vector<sync::MeNight> two = {{day(26), "clean", 19, true},
                                          {day(27), "clean", 20, true}};
  const auto cache_at = [&](std::optional<std::string> account, time::Instant fetched,
                            std::vector<sync::MeNight> nights = {}) {
    return server_nights::ServerNightsCache{std::move(account), fetched,
                                            service_nights(20, 20, nights.empty() ? two : nights)};
  };
  const auto alice = std::optional<std::string>("alice@example.test");
  const auto fetched_today = utc(y2025 / March / 1, 8);
  const auto four = std::vector<const char*>{"clean", "clean", "clean", "clean"};

  const std::vector<Case> cases = {
      {"no session: local, whatever the cache holds", four, std::nullopt,
       cache_at(std::nullopt, noon()),
       "local 4/4 first 2025-02-25 02-25:clean:1 02-26:clean:2 02-27:clean:3 02-28:clean:4"},
      {"cache without an account, session with one: ignored", four,
       session_of(alice, 10, 12, fetched_today), cache_at(std::nullopt, noon()),
       "server_me 10/12 first 2025-02-25 02-25:clean:7 02-26:clean:8 02-27:clean:9 "
       "02-28:clean:10"},
      {"cache with an account, session without: ignored", four,
       session_of(std::nullopt, 10, 12, fetched_today), cache_at(alice, noon()),
       "server_me 10/12 first 2025-02-25 02-25:clean:7 02-26:clean:8 02-27:clean:9 "
       "02-28:clean:10"},
      {"cache fetched exactly a day ago: used, later local nights continue it", four,
       session_of(alice, 20, 20, std::nullopt), cache_at(alice, noon() - seconds(86400)),
       "server 21/21 first 2025-02-20 02-26:clean:19 02-27:clean:20 02-28:clean:21"},
      {"cache fetched a day and a second ago: ignored", four,
       session_of(alice, 20, 20, std::nullopt), cache_at(alice, noon() - seconds(86401)),
       "server_me 20/20 first 2025-02-25 02-25:clean:17 02-26:clean:18 02-27:clean:19 "
       "02-28:clean:20"},
      {"profile streak fetched after the cache and different: ignored", four,
       session_of(alice, 10, 12, fetched_today), cache_at(alice, fetched_today - hours(1)),
       "server_me 10/12 first 2025-02-25 02-25:clean:7 02-26:clean:8 02-27:clean:9 "
       "02-28:clean:10"},
      {"profile streak fetched after the cache and equal: used", four,
       session_of(alice, 20, 12, fetched_today), cache_at(alice, fetched_today - hours(1)),
       "server 21/21 first 2025-02-20 02-26:clean:19 02-27:clean:20 02-28:clean:21"},
      {"a profile streak never fetched re-anchors the latest night on 0", four,
       session_of(alice, 0, 0, std::nullopt), std::nullopt,
       "server_me 0/4 first 2025-02-25 02-25:clean:1 02-26:clean:2 02-27:clean:3 02-28:clean:0"},
      {"a local fall inside the counted streak was pardoned",
       {"clean", "fall", "clean", "clean"},
       session_of(alice, 10, 10, fetched_today),
       std::nullopt,
       "server_me 10/10 first 2025-02-25 02-25:clean:7 02-26:pardoned:8 02-27:clean:9 "
       "02-28:clean:10"},
      {"nights from the fetch day on continue the profile streak", four,
       session_of(alice, 10, 10, utc(day(27), 8)), std::nullopt,
       "server_me 12/12 first 2025-02-25 02-25:clean:9 02-26:clean:10 02-27:clean:11 "
       "02-28:clean:12"},
      {"cache ending today, no later local night: its current streak", four,
       session_of(alice, 20, 20, std::nullopt),
       cache_at(alice, noon(),
                {{day(27), "weird", 0, true}, {y2025 / March / 1, "clean", 20, true}}),
       "server 20/20 first 2025-02-20 02-27:unverified:0 03-01:clean:20"},
      {"empty log, no session", {}, std::nullopt, std::nullopt, "local 0/0 first -"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadRig rig;
    for (std::size_t i = 0; i < c.local.size(); ++i) {
      rig.night(day(25 + static_cast<unsigned>(i)), c.local[i]);
    }
    if (c.session) rig.session(*c.session);
    if (c.cache) rig.cache(*c.cache);
    auto inputs = streak_inputs(rig.data_dir, rig.log, time::Zone::utc(), noon());
    ASSERT_TRUE(inputs.has_value()) << inputs.error();
    EXPECT_EQ(render(merged_series(*inputs)), c.expected);
  }
}

// The status-bar streak worked out from the kept timeline equals the merged series' over the
// whole log, night after night, whichever source sets it.
TEST(StreakSeries, TheKeptTimelineGivesTheWholeLogStreak) {
  const auto alice = std::optional<std::string>("alice@example.test");
  const date::sys_days last{y2025 / February / 28};
  const auto day_back = [&](int n) { return date::year_month_day{last - date::days{n}}; };
  const auto cache_of = [&](std::vector<sync::MeNight> nights) {
    return server_nights::ServerNightsCache{alice, noon() - hours(1),
                                            service_nights(30, 40, std::move(nights))};
  };
  struct Sources {
    const char* name;
    std::optional<credentials::SessionCreds> session;
    std::optional<server_nights::ServerNightsCache> cache;
  };
  const std::vector<Sources> sources = {
      {"local only", std::nullopt, std::nullopt},
      {"profile streak fetched two days ago", session_of(alice, 10, 12, utc(day_back(1), 8)),
       std::nullopt},
      {"profile streak fetched long ago", session_of(alice, 3, 12, utc(day_back(90), 8)),
       std::nullopt},
      {"profile streak never fetched", session_of(alice, 4, 4, std::nullopt), std::nullopt},
      {"service nights up to a week ago", session_of(alice, 30, 40, std::nullopt),
       cache_of({{day_back(20), "clean", 29, true}, {day_back(7), "clean", 30, true}})},
      {"service nights without nights", session_of(alice, 30, 40, std::nullopt), cache_of({})},
  };
  // About four months: falls, unverified nights and two long absences.
  std::vector<std::pair<date::year_month_day, const char*>> nights;
  for (int n = 130; n >= 0; --n) {
    if ((n >= 60 && n < 67) || (n >= 3 && n < 9)) continue;
    nights.emplace_back(day_back(n), n % 11 == 5 ? "fall" : n % 13 == 2 ? "unverified" : "clean");
  }
  for (const Sources& src : sources) {
    SCOPED_TRACE(src.name);
    ReadRig rig;
    // A commit per row; waiting for the disk at each would only slow the test.
    ASSERT_TRUE(rig.log.connection().execute("PRAGMA synchronous=OFF").has_value());
    if (src.session) rig.session(*src.session);
    if (src.cache) rig.cache(*src.cache);
    vevevovi::timeline::TimelineCache cache;
    std::size_t kept = 0;
    for (const auto& [night, verdict] : nights) {
      rig.night(night, verdict);
      const auto count = rig.log.count_events();
      ASSERT_TRUE(count.has_value());
      const auto streak =
          tray_streak(rig.data_dir, rig.log, time::Zone::utc(), noon(), *count, &cache);
      kept += cache.last_was_incremental() ? 1 : 0;
      auto inputs = streak_inputs(rig.data_dir, rig.log, time::Zone::utc(), noon());
      ASSERT_TRUE(inputs.has_value()) << inputs.error();
      ASSERT_EQ(streak, merged_series(*inputs).current_days) << time::format_date(night);
      ASSERT_EQ(streak, tray_streak(rig.data_dir, rig.log, time::Zone::utc(), noon(), *count));
    }
    EXPECT_GT(kept, nights.size() / 2);
  }
}

TEST(StreakSeries, AnUnreadableLogGivesTheEventLogText) {
  ReadRig rig;
  ASSERT_TRUE(rig.log.connection().execute("DROP TABLE events").has_value());
  auto inputs = streak_inputs(rig.data_dir, rig.log, time::Zone::utc(), noon());
  ASSERT_FALSE(inputs.has_value());
  EXPECT_EQ(inputs.error(), "Database error: no such table: events");
}

}  // namespace
}  // namespace lumenwick::driver

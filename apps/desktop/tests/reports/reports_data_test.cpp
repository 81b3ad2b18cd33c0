#include "lumenwick/reports/reports_data.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "read_rig.h"
#include "support/fixed_time_zone_source.h"

namespace lumenwick::reports {
namespace {

using namespace read_test;

struct ReportsTest : ::testing::Test {
  ReadRig rig;
  testing::FixedTimeZoneSource zones{"UTC"};
  driver::ConfigPayload config;

  std::expected<ReportsData, std::string> report(std::uint32_t days, time::Instant now) {
    return reports_data_from(rig.data_dir, config, rig.log, days, now, zones);
  }
  std::string nights(std::uint32_t days, time::Instant now) {
    auto r = report(days, now);
    if (!r) return "error: " + r.error();
    return reports_data_json(*r)["nights"].dump();
  }
};

TEST_F(ReportsTest, ZeroDaysReportsNoNightButTheUsageOfTheSpan) {
  for (unsigned d = 25; d <= 28; ++d) rig.night(y2025 / February / date::day{d}, "clean");
  rig.usage(utc(y2025 / February / 28, 22), "com.example.game", 600);
  rig.usage(utc(y2025 / February / 28, 23), "com.example.game", 0);
  auto r = report(0, noon());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(reports_data_json(*r).dump(),
            R"({"tz":"UTC","today":"2025-03-01","now_local_hour":12,"now_local_minute":0,)"
            R"("downtime_start":"21:00","downtime_end":"06:00","strict_mode":false,)"
            R"("grace_seconds":300,"streak_current_days":4,"streak_longest_days":4,)"
            R"("streak_source":"local","usage_hours":[{"local_date":"2025-02-28",)"
            R"("local_hour":22,"app_id":"com.example.game","category":"Other",)"
            R"("active_seconds":600}],"nights":[],"app_names":{}})");
}

// A completion logged less than five minutes after the window's end closes that night's grace
// countdown; one logged later belongs to the next date's night.
TEST_F(ReportsTest, ACompletionCountsForTheNightThatEndedUpToFiveMinutesLate) {
  const auto mar = [](unsigned d) { return y2025 / March / date::day{d}; };
  for (unsigned d : {1u, 2u}) {
    rig.append("window_started", utc(mar(d), 21), {{"night", time::format_date(mar(d))}});
    rig.append("grace_started", utc(mar(d + 1), 5, 50),
               {{"app_id", "com.example.game"}, {"grace_seconds_given", 300}});
  }
  rig.append("window_completed", utc(mar(2), 6, 4), {{"clean", true}, {"unverified", false}});
  rig.append("window_completed", utc(mar(3), 6, 6), {{"clean", true}, {"unverified", false}});
  EXPECT_EQ(nights(3, utc(mar(3), 12)),
            R"([{"date":"2025-03-01","status":"clean","fall_hour":null,"fall_app":null,)"
            R"("streak_at_night":1,"late_app":"com.example.game","late_app_name":null,)"
            R"("past_cutoff_seconds":300,"closed_within_grace":true},)"
            R"({"date":"2025-03-02","status":"clean","fall_hour":null,"fall_app":null,)"
            R"("streak_at_night":2,"late_app":"com.example.game","late_app_name":null,)"
            R"("past_cutoff_seconds":0,"closed_within_grace":true}])");
}

// Past the cut-off: the closed countdowns, each up to its grace, without a violation; the
// violation's foreground seconds with one.
TEST_F(ReportsTest, PastTheCutOffSecondsAndTheLateApplication) {
  const auto feb27 = y2025 / February / 27;
  const auto feb28 = y2025 / February / 28;
  ASSERT_TRUE(rig.log.upsert_app_name("com.example.game", "Example Game", noon()).has_value());
  rig.append("window_started", utc(feb27, 21), {{"night", "2025-02-27"}});
  rig.append("grace_started", utc(feb27, 22),
             {{"app_id", "com.example.chat"}, {"grace_seconds_given", 300}});
  rig.append("grace_resolved", utc(feb27, 22, 2), nlohmann::json::object());
  rig.append("grace_started", utc(feb27, 23),
             {{"app_id", "com.example.game"}, {"grace_seconds_given", 300}});
  rig.append("grace_resolved", utc(feb27, 23, 6, 40), nlohmann::json::object());
  rig.append("window_completed", utc(feb28, 6), {{"clean", true}, {"unverified", false}});
  rig.append("window_started", utc(feb28, 21), {{"night", "2025-02-28"}});
  rig.append("grace_started", utc(feb28, 23),
             {{"app_id", "com.example.game"}, {"grace_seconds_given", 300}});
  rig.append("violation", utc(feb28, 23, 30),
             {{"app_id", "com.example.game"}, {"foreground_seconds", 900}});
  rig.append("window_completed", utc(y2025 / March / 1, 6),
             {{"clean", false}, {"unverified", false}});
  EXPECT_EQ(nights(3, noon()),
            R"([{"date":"2025-02-27","status":"clean","fall_hour":null,"fall_app":null,)"
            R"("streak_at_night":1,"late_app":"com.example.chat","late_app_name":null,)"
            R"("past_cutoff_seconds":420,"closed_within_grace":true},)"
            R"({"date":"2025-02-28","status":"fall","fall_hour":23,)"
            R"("fall_app":"com.example.game","streak_at_night":0,"late_app":"com.example.game",)"
            R"("late_app_name":"Example Game","past_cutoff_seconds":900,)"
            R"("closed_within_grace":false}])");
}

TEST_F(ReportsTest, AWindowThatDoesNotParseEndsTheCall) {
  struct Case {
    const char* start;
    const char* end;
  };
  for (const Case c :
       {Case{"24:00", "06:00"}, Case{"21:60", "06:00"}, Case{"21", "06:00"}, Case{"21:00", "-6:00"},
        Case{"21:00", "06:0x"}, Case{"4294967296:00", "06:00"}}) {
    SCOPED_TRACE(std::string(c.start) + "-" + c.end);
    config.downtime_start = c.start;
    config.downtime_end = c.end;
    EXPECT_EQ(nights(7, noon()), "error: invalid downtime window");
  }
}

TEST(ParseHhmm, ReadsTwoUnsignedNumbersWithoutRangeCheck) {
  using P = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(parse_hhmm("21:00"), (P{{21, 0}}));
  EXPECT_EQ(parse_hhmm("+7:+05"), (P{{7, 5}}));
  EXPECT_EQ(parse_hhmm("99:4294967295"), (P{{99, 4294967295u}}));
  EXPECT_EQ(parse_hhmm("21:00:00"), P{});
  EXPECT_EQ(parse_hhmm(":00"), P{});
  EXPECT_EQ(parse_hhmm("++1:00"), P{});
  EXPECT_EQ(parse_hhmm(" 1:00"), P{});
}

TEST_F(ReportsTest, ADayCountBeyondTheCalendarGivesAnError) {
  EXPECT_EQ(nights(4294967295u, noon()), "error: days out of range");
  EXPECT_EQ(nights(36500, noon()), "[]");  // a century is still fine
}

}  // namespace
}  // namespace lumenwick::reports

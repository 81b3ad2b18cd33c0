#include "lumenwick/usage/usage_summary.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lumenwick/event_log/event_log.h"
#include "lumenwick/json/write.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"
#include "lumenwick/watched_apps/watched_apps.h"

namespace lumenwick::usage_summary {
namespace {

using date::March;
using date::year_month_day;
using event_log::UsageRow;

constexpr year_month_day kMon = date::year{2025} / March / 3;  // a Monday
constexpr year_month_day kWed = date::year{2025} / March / 5;

time::Instant at(const std::string& text) {
  auto t = time::parse_rfc3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(time::Instant{});
}

time::Zone zone(const char* name) {
  auto z = time::Zone::find(name);
  EXPECT_TRUE(z.has_value()) << name;
  return z.value_or(time::Zone::utc());
}

UsageRow row(const std::string& hour, std::string app, std::uint32_t seconds,
             std::string local_tz = "UTC") {
  return UsageRow{at(hour), std::move(app), std::move(local_tz), seconds, false};
}

const std::vector<watched_apps::CatalogApp>& catalog() {
  static const auto apps = watched_apps::bundled_catalog().apps;
  return apps;
}

TEST(Summarize, NoRowsGivesZeroDays) {
  const auto s = summarize({}, zone("Europe/Berlin"), kMon, kWed, 21, 6, catalog());
  const std::vector<DaySummary> days{
      {"2025-03-03", 0, 0}, {"2025-03-04", 0, 0}, {"2025-03-05", 0, 0}};
  EXPECT_EQ(s.days, days);
  EXPECT_TRUE(s.top_apps.empty());
  EXPECT_EQ(s.total_active_seconds, 0u);
  EXPECT_EQ(s.tz, "Europe/Berlin");

  // First date after the last: no days, and rows count nowhere.
  const std::vector<UsageRow> rows{row("2025-03-04T12:00:00Z", "com.a", 100)};
  const auto empty = summarize(rows, zone("UTC"), kWed, kMon, 21, 6, catalog());
  EXPECT_TRUE(empty.days.empty());
  EXPECT_TRUE(empty.top_apps.empty());
  EXPECT_EQ(empty.total_active_seconds, 0u);

  // A single day, and days running across a month end.
  EXPECT_EQ(summarize({}, zone("UTC"), kMon, kMon, 21, 6, catalog()).days.size(), 1u);
  const auto across = summarize({}, zone("UTC"), date::year{2024} / date::February / 28,
                                date::year{2024} / March / 1, 21, 6, catalog());
  ASSERT_EQ(across.days.size(), 3u);
  EXPECT_EQ(across.days[1].local_date, "2024-02-29");
}

TEST(LateNightHour, WindowRules) {
  struct Case {
    std::uint32_t start, end, hour;
    bool late;
  };
  const std::vector<Case> cases{
      {21, 6, 21, true},  {21, 6, 23, true},   {21, 6, 0, true},    {21, 6, 5, true},
      {21, 6, 6, false},  {21, 6, 20, false},  {21, 6, 12, false},  {21, 23, 21, true},
      {21, 23, 22, true}, {21, 23, 23, false}, {21, 23, 20, false}, {0, 6, 0, true},
      {0, 6, 6, false},   {22, 22, 22, false}, {23, 0, 23, true},   {23, 0, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_late_night_hour(c.hour, c.start, c.end), c.late)
        << c.start << "-" << c.end << " at " << c.hour;
  }
}

TEST(Summarize, LateNightSecondsFollowTheLocalHour) {
  struct Case {
    const char* label;
    const char* zone;
    std::uint32_t start, end;
    const char* hour_utc;
    const char* local_date;  // the day the row lands on
    bool late;
  };
  const std::vector<Case> cases{
      {"05:00 is late", "UTC", 21, 6, "2025-03-04T05:00:00Z", "2025-03-04", true},
      {"06:00 is not", "UTC", 21, 6, "2025-03-04T06:00:00Z", "2025-03-04", false},
      {"21 to 23: 22:00 is late", "UTC", 21, 23, "2025-03-04T22:00:00Z", "2025-03-04", true},
      {"21 to 23: 23:00 is not", "UTC", 21, 23, "2025-03-04T23:00:00Z", "2025-03-04", false},
      {"+05:30: UTC 15:00 is local hour 20", "Asia/Kolkata", 21, 6, "2025-03-04T15:00:00Z",
       "2025-03-04", false},
      {"+05:30: UTC 15:30 is local hour 21", "Asia/Kolkata", 21, 6, "2025-03-04T15:30:00Z",
       "2025-03-04", true},
      {"+05:30: UTC 18:30 is the next local day", "Asia/Kolkata", 21, 6, "2025-03-04T18:30:00Z",
       "2025-03-05", true},
      {"-05:00: UTC 02:00 is the evening before", "America/New_York", 21, 6, "2025-03-05T02:00:00Z",
       "2025-03-04", true},
      {"-05:00: UTC 01:00 is local 20:00", "America/New_York", 21, 6, "2025-03-05T01:00:00Z",
       "2025-03-04", false},
  };
  for (const auto& c : cases) {
    // The row's own zone plays no part.
    const std::vector<UsageRow> rows{row(c.hour_utc, "com.a", 600, "Asia/Tokyo")};
    const auto s = summarize(rows, zone(c.zone), kMon, kWed, c.start, c.end, catalog());
    ASSERT_EQ(s.days.size(), 3u) << c.label;
    for (const auto& d : s.days) {
      const bool here = d.local_date == c.local_date;
      EXPECT_EQ(d.active_seconds, here ? 600u : 0u) << c.label << " " << d.local_date;
      EXPECT_EQ(d.late_night_seconds, here && c.late ? 600u : 0u) << c.label << " " << d.local_date;
    }
    EXPECT_EQ(s.total_active_seconds, 600u) << c.label;
    EXPECT_EQ(s.tz, c.zone) << c.label;
  }
}

TEST(Summarize, SameRowsInTwoZones) {
  const std::vector<UsageRow> rows{
      row("2025-03-03T20:00:00Z", "com.a", 100),  // Berlin 21:00 Mon; New York 15:00 Mon
      row("2025-03-04T02:00:00Z", "com.a", 200),  // Berlin 03:00 Tue; New York 21:00 Mon
      row("2025-03-04T12:00:00Z", "com.a", 400),  // Berlin 13:00 Tue; New York 07:00 Tue
      row("2025-03-03T03:00:00Z", "com.a", 800),  // Berlin 04:00 Mon; New York 22:00 Sun
  };
  const auto berlin = summarize(rows, zone("Europe/Berlin"), kMon, kWed, 21, 6, catalog());
  EXPECT_EQ(berlin.days,
            (std::vector<DaySummary>{
                {"2025-03-03", 900, 900}, {"2025-03-04", 600, 200}, {"2025-03-05", 0, 0}}));
  EXPECT_EQ(berlin.total_active_seconds, 1500u);

  const auto new_york = summarize(rows, zone("America/New_York"), kMon, kWed, 21, 6, catalog());
  // The Sunday-evening row lies before the first day and counts nowhere.
  EXPECT_EQ(new_york.days,
            (std::vector<DaySummary>{
                {"2025-03-03", 300, 200}, {"2025-03-04", 400, 0}, {"2025-03-05", 0, 0}}));
  EXPECT_EQ(new_york.total_active_seconds, 700u);
  ASSERT_EQ(new_york.top_apps.size(), 1u);
  EXPECT_EQ(new_york.top_apps[0].active_seconds, 700u);
}

TEST(Summarize, TopAppsOrderAndTotals) {
  std::vector<UsageRow> rows;
  // Twelve applications with distinct totals, the smallest first in the rows.
  for (std::uint32_t i = 1; i <= 12; ++i) {
    rows.push_back(row("2025-03-04T10:00:00Z", fmt::format("com.app{:02}", i), i * 10));
  }
  const auto s = summarize(rows, zone("UTC"), kMon, kWed, 21, 6, catalog());
  ASSERT_EQ(s.top_apps.size(), 10u);
  for (std::size_t k = 0; k < 10; ++k) {
    EXPECT_EQ(s.top_apps[k].app_id, fmt::format("com.app{:02}", 12 - k));
    EXPECT_EQ(s.top_apps[k].active_seconds, (12 - k) * 10);
    EXPECT_EQ(s.top_apps[k].category, "Other");
    EXPECT_FALSE(s.top_apps[k].display_name.has_value());
  }
  EXPECT_EQ(s.total_active_seconds, 780u);  // all twelve, 10 + 20 + ... + 120
  EXPECT_EQ(s.days[1].active_seconds, 780u);
}

TEST(Summarize, TiesByIdentifierInByteOrder) {
  const std::vector<UsageRow> rows{
      row("2025-03-03T10:00:00Z", "com.b", 50),
      row("2025-03-03T10:00:00Z", "com.a.b", 50),
      row("2025-03-03T11:00:00Z", "com.a", 30),
      row("2025-03-04T11:00:00Z", "com.a", 20),  // the same application on another day adds up
      row("2025-03-03T10:00:00Z", "Zed", 50),    // upper case sorts before lower case
      row("2025-03-03T10:00:00Z", "com.c", 70),
      row("2025-03-03T10:00:00Z", "COM.A", 5),  // identifiers are compared exactly
  };
  const auto s = summarize(rows, zone("UTC"), kMon, kWed, 21, 6, catalog());
  std::vector<std::pair<std::string, std::uint32_t>> got;
  for (const auto& a : s.top_apps) got.emplace_back(a.app_id, a.active_seconds);
  const std::vector<std::pair<std::string, std::uint32_t>> expected{
      {"com.c", 70}, {"Zed", 50}, {"com.a", 50}, {"com.a.b", 50}, {"com.b", 50}, {"COM.A", 5}};
  EXPECT_EQ(got, expected);
}

TEST(Summarize, CategoriesFromCatalogThenBuiltinThenOther) {
  const std::vector<UsageRow> rows{
      row("2025-03-03T10:00:00Z", "com.microsoft.VSCode", 300),
      row("2025-03-03T10:00:00Z", "com.google.Chrome", 200),
      row("2025-03-03T10:00:00Z", "org.example.unknown", 100),
  };
  const auto s = summarize(rows, zone("UTC"), kMon, kWed, 21, 6, catalog());
  ASSERT_EQ(s.top_apps.size(), 3u);
  EXPECT_EQ(s.top_apps[0], (AppTotal{"com.microsoft.VSCode", "Editors & IDEs", 300, std::nullopt}));
  EXPECT_EQ(s.top_apps[1], (AppTotal{"com.google.Chrome", "Browsers", 200, std::nullopt}));
  EXPECT_EQ(s.top_apps[2], (AppTotal{"org.example.unknown", "Other", 100, std::nullopt}));

  // The catalog passed in is the one consulted first.
  const std::vector<watched_apps::CatalogApp> custom{
      {"Chrome", "com.google.chrome", "Custom", std::nullopt}};
  const auto c = summarize(rows, zone("UTC"), kMon, kWed, 21, 6, custom);
  EXPECT_EQ(c.top_apps[0].category, "Other");
  EXPECT_EQ(c.top_apps[1].category, "Custom");
}

TEST(Summarize, TotalsStopAtTheLargestCount) {
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  const std::vector<UsageRow> rows{
      row("2025-03-03T22:00:00Z", "com.a", 4'000'000'000u),
      row("2025-03-03T23:00:00Z", "com.a", 4'000'000'000u),
      row("2025-03-04T10:00:00Z", "com.b", 1),
  };
  const auto s = summarize(rows, zone("UTC"), kMon, kWed, 21, 6, catalog());
  EXPECT_EQ(s.days[0].active_seconds, kMax);
  EXPECT_EQ(s.days[0].late_night_seconds, kMax);
  EXPECT_EQ(s.days[1].active_seconds, 1u);
  EXPECT_EQ(s.total_active_seconds, kMax);
  ASSERT_EQ(s.top_apps.size(), 2u);
  EXPECT_EQ(s.top_apps[0].app_id, "com.a");
  EXPECT_EQ(s.top_apps[0].active_seconds, kMax);
}

TEST(SortAppTotals, StableAndByIdentifier) {
  std::vector<AppTotal> apps{{"com.b", "X", 10, std::nullopt},
                             {"com.a", "Y", 10, "A"},
                             {"com.c", "Z", 20, std::nullopt},
                             {"com.a", "W", 10, std::nullopt}};
  sort_app_totals(apps);
  ASSERT_EQ(apps.size(), 4u);
  EXPECT_EQ(apps[0].app_id, "com.c");
  EXPECT_EQ(apps[1].category, "Y");  // equal elements keep their order
  EXPECT_EQ(apps[2].category, "W");
  EXPECT_EQ(apps[3].app_id, "com.b");
}

TEST(SummaryJson, CompactInDeclarationOrder) {
  UsageSummary s;
  s.days = {{"2025-03-03", 120, 60}};
  s.top_apps = {{"com.a", "Other", 120, std::nullopt}, {"com.b", "Browsers", 60, "B \"app\""}};
  s.total_active_seconds = 180;
  s.tz = "Europe/Berlin";
  EXPECT_EQ(json::write_compact(usage_summary_json(s)),
            R"({"days":[{"local_date":"2025-03-03","active_seconds":120,"late_night_seconds":60}],)"
            R"("top_apps":[{"app_id":"com.a","category":"Other","active_seconds":120},)"
            R"({"app_id":"com.b","category":"Browsers","active_seconds":60,)"
            R"("display_name":"B \"app\""}],"total_active_seconds":180,"tz":"Europe/Berlin"})");
  EXPECT_EQ(json::write_compact(usage_summary_json(UsageSummary{})),
            R"({"days":[],"top_apps":[],"total_active_seconds":0,"tz":""})");
}

}  // namespace
}  // namespace lumenwick::usage_summary

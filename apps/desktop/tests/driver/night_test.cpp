#include "lumenwick/driver/night.h"

#include <gtest/gtest.h>

#include "harness.h"
#include "lumenwick/util/file.h"
#include "support/fixed_time_zone_source.h"
#include "support/temp_dir.h"

namespace lumenwick::driver::night {
namespace {

using driver::test::utc;
using driver::test::ymd;

time::LocalDateTime at(date::year_month_day d, int h, int m, int s, int ms = 0) {
  time::LocalDateTime out;
  out.date = d;
  out.hour = std::chrono::hours(h);
  out.minute = std::chrono::minutes(m);
  out.second = std::chrono::seconds(s);
  out.subsecond = std::chrono::milliseconds(ms);
  return out;
}

config::DailyWindow window(std::uint32_t sh, std::uint32_t sm, std::uint32_t eh, std::uint32_t em) {
  return config::DailyWindow{{sh, sm}, {eh, em}};
}

time::Zone zone(std::string_view name) { return *time::Zone::find(name); }

TEST(NightHelpers, InsideTheWindowAndItsNight) {
  struct Case {
    config::DailyWindow window;
    time::LocalDateTime local;
    bool inside;
    date::year_month_day night;
  };
  const auto evening = window(21, 0, 6, 0);
  const auto early = window(1, 0, 5, 0);
  const auto always = window(12, 0, 12, 0);
  const auto mar1 = ymd(2025, 3, 1);
  const auto mar2 = ymd(2025, 3, 2);
  const Case cases[] = {
      {evening, at(mar1, 20, 59, 59), false, mar1},
      {evening, at(mar1, 20, 59, 59, 999), false, mar1},  // the fraction does not count
      {evening, at(mar1, 21, 0, 0), true, mar1},
      {evening, at(mar2, 0, 0, 0), true, mar1},
      {evening, at(mar2, 2, 0, 0), true, mar1},
      {evening, at(mar2, 5, 59, 59), true, mar1},
      {evening, at(mar2, 6, 0, 0), false, mar2},
      {evening, at(mar2, 12, 0, 0), false, mar2},
      {early, at(mar2, 0, 59, 59), false, mar2},
      {early, at(mar2, 1, 0, 0), true, mar2},
      {early, at(mar2, 4, 59, 59), true, mar2},
      {early, at(mar2, 5, 0, 0), false, mar2},
      {early, at(mar2, 23, 0, 0), false, mar2},
      {always, at(mar2, 0, 0, 0), true, mar2},
      {always, at(mar2, 11, 59, 59), true, mar2},
      {always, at(mar2, 12, 0, 0), true, mar2},
      {always, at(mar2, 23, 59, 59), true, mar2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.window.start.to_string() << "-" << c.window.end.to_string() << " at "
                 << time::format_date(c.local.date) << " " << c.local.hour.count() << ":"
                 << c.local.minute.count() << ":" << c.local.second.count());
    EXPECT_EQ(is_in_window(c.local, c.window), c.inside);
    EXPECT_EQ(night_for(c.local, c.window), c.night);
  }
}

TEST(NightHelpers, NightOfAnInstantIsReadInTheZone) {
  // 05:30 on 2 March in Berlin, 23:30 on 1 March in New York: both the night of 1 March.
  const auto t = utc("2025-03-02T04:30:00Z");
  EXPECT_EQ(night_for(t, zone("Europe/Berlin"), window(21, 0, 6, 0)), ymd(2025, 3, 1));
  EXPECT_EQ(night_for(t, zone("America/New_York"), window(21, 0, 6, 0)), ymd(2025, 3, 1));
  EXPECT_TRUE(is_in_window(t, zone("America/New_York"), window(21, 0, 6, 0)));
  EXPECT_FALSE(is_in_window(t, zone("America/New_York"), window(1, 0, 5, 0)));
  EXPECT_TRUE(is_in_window(t, zone("Europe/Berlin"), window(1, 0, 6, 0)));
}

// The expected instants were read with the system's `date`, for example
// TZ=Europe/Berlin date -d '2025-03-30 03:00' +%s, then date -u -d @<seconds>.
TEST(NightHelpers, PlannedEndAcrossTheClockChanges) {
  struct Case {
    const char* what;
    date::year_month_day night;
    const char* zone;
    config::DailyWindow window;
    const char* planned_end;
  };
  const Case cases[] = {
      {"Berlin in winter", ymd(2025, 3, 1), "Europe/Berlin", window(21, 0, 6, 0),
       "2025-03-02T05:00:00Z"},
      {"a window within one day ends on its night", ymd(2025, 3, 1), "UTC", window(1, 0, 5, 0),
       "2025-03-01T05:00:00Z"},
      {"start equal to end ends a day later", ymd(2025, 3, 1), "UTC", window(12, 0, 12, 0),
       "2025-03-02T12:00:00Z"},
      // 02:00 to 03:00 does not exist on 30 March: the first whole minute after it is 03:00.
      {"end skipped by the spring change", ymd(2025, 3, 29), "Europe/Berlin", window(21, 0, 2, 30),
       "2025-03-30T01:00:00Z"},
      {"end at the start of the skipped hour", ymd(2025, 3, 29), "Europe/Berlin",
       window(21, 0, 2, 0), "2025-03-30T01:00:00Z"},
      {"end right before the skipped hour", ymd(2025, 3, 29), "Europe/Berlin", window(21, 0, 1, 59),
       "2025-03-30T00:59:00Z"},
      {"end in the hour the autumn change repeats: the earlier", ymd(2025, 10, 25), "Europe/Berlin",
       window(21, 0, 2, 30), "2025-10-26T00:30:00Z"},
      {"end after the repeated hour", ymd(2025, 10, 25), "Europe/Berlin", window(21, 0, 3, 0),
       "2025-10-26T02:00:00Z"},
      {"end skipped in New York", ymd(2025, 3, 8), "America/New_York", window(21, 0, 2, 30),
       "2025-03-09T07:00:00Z"},
      // Samoa skipped 30 December 2011 whole: no minute of the 180 exists, so the end is read as
      // if it were UTC.
      {"end on a skipped day", ymd(2011, 12, 29), "Pacific/Apia", window(21, 0, 6, 0),
       "2011-12-30T06:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(time::rfc3339_z_fraction(planned_end_for(c.night, zone(c.zone), c.window)),
              c.planned_end);
  }
}

TEST(NightHelpers, ZoneNotInTheDatabaseIsUtc) {
  struct Case {
    const char* name;
    const char* resolved;
  };
  const Case cases[] = {{"Europe/Berlin", "Europe/Berlin"},
                        {"Mars/Olympus_Mons", "UTC"},
                        {"", "UTC"},
                        {"../../etc/passwd", "UTC"}};
  for (const auto& c : cases) {
    lumenwick::testing::FixedTimeZoneSource source(c.name);
    EXPECT_EQ(resolve_local_tz(source).name(), c.resolved) << c.name;
  }
  // A night's end in the fallback zone is the UTC reading.
  EXPECT_EQ(planned_end_for(ymd(2025, 3, 1), time::Zone::utc(), window(21, 0, 6, 0)),
            utc("2025-03-02T06:00:00Z"));
}

TEST(WindowFiles, OpenWindowTextAndReadBack) {
  lumenwick::testing::TempDir dir;
  const OpenWindow w{ymd(2025, 3, 1), utc("2025-03-01T20:00:00.250Z"), utc("2025-03-02T05:00:00Z"),
                     "Europe/Berlin"};
  ASSERT_TRUE(save_open_window(w, dir.path()));
  EXPECT_EQ(*util::read_file(dir.path() / "open_window.json"),
            R"({"night":"2025-03-01","started_at":"2025-03-01T20:00:00.250Z",)"
            R"("planned_end":"2025-03-02T05:00:00Z","tz":"Europe/Berlin"})");
  EXPECT_EQ(read_open_window(dir.path()), w);
  // A window nobody could watch keeps its mark in the file; an unmarked one has no such key.
  OpenWindow marked = w;
  marked.unverified = true;
  ASSERT_TRUE(save_open_window(marked, dir.path()));
  EXPECT_EQ(*util::read_file(dir.path() / "open_window.json"),
            R"({"night":"2025-03-01","started_at":"2025-03-01T20:00:00.250Z",)"
            R"("planned_end":"2025-03-02T05:00:00Z","tz":"Europe/Berlin","unverified":true})");
  EXPECT_EQ(read_open_window(dir.path()), marked);
  ASSERT_TRUE(clear_open_window(dir.path()));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "open_window.json"));
  EXPECT_TRUE(clear_open_window(dir.path()));  // nothing to delete is fine
}

TEST(WindowFiles, OpenWindowReadings) {
  struct Case {
    const char* text;
    bool readable;
  };
  const Case cases[] = {
      {R"({"tz":"UTC","extra":1,"night":"2025-03-01","started_at":"2025-03-01T21:00:00+00:00",)"
       R"("planned_end":"2025-03-02T06:00:00Z"})",
       true},
      {R"({"night":"2025-03-01","started_at":"2025-03-01T21:00:00Z","tz":"UTC"})", false},
      {R"({"night":"2025-02-30","started_at":"2025-03-01T21:00:00Z",)"
       R"("planned_end":"2025-03-02T06:00:00Z","tz":"UTC"})",
       false},
      {R"({"night":"2025-03-01","started_at":"2025-03-01T21:00:00Z",)"
       R"("planned_end":"2025-03-02T06:00:00Z","tz":null})",
       false},
      {R"({"night":"2025-03-01","started_at":"2025-03-01T21:00:00Z",)"
       R"("planned_end":"2025-03-02T06:00:00Z","tz":"UTC","unverified":false})",
       true},
      {R"({"night":"2025-03-01","started_at":"2025-03-01T21:00:00Z",)"
       R"("planned_end":"2025-03-02T06:00:00Z","tz":"UTC","unverified":"yes"})",
       false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    lumenwick::testing::TempDir dir;
    ASSERT_TRUE(util::write_file_atomic(dir.path() / "open_window.json", c.text));
    const auto read = read_open_window(dir.path());
    EXPECT_EQ(read.has_value(), c.readable) << c.text;
    if (read) {
      EXPECT_EQ(*read, (OpenWindow{ymd(2025, 3, 1), utc("2025-03-01T21:00:00Z"),
                                   utc("2025-03-02T06:00:00Z"), "UTC"}));
    }
  }
  lumenwick::testing::TempDir empty;
  EXPECT_EQ(read_open_window(empty.path()), std::nullopt);
}

TEST(WindowFiles, NightStateTextAndReadings) {
  lumenwick::testing::TempDir dir;
  ASSERT_TRUE(save_night_state(NightState{}, dir.path()));
  EXPECT_EQ(*util::read_file(dir.path() / "night_state.json"),
            R"({"last_night_started":null,"previous_planned_end":null})");
  const NightState both{ymd(2025, 3, 1), utc("2025-03-02T05:00:00Z")};
  ASSERT_TRUE(save_night_state(both, dir.path()));
  EXPECT_EQ(*util::read_file(dir.path() / "night_state.json"),
            R"({"last_night_started":"2025-03-01","previous_planned_end":"2025-03-02T05:00:00Z"})");
  EXPECT_EQ(read_night_state(dir.path()), both);

  struct Case {
    const char* text;
    NightState read;
  };
  const Case cases[] = {
      {R"({"last_night_started":"2025-03-01"})", NightState{ymd(2025, 3, 1), std::nullopt}},
      {R"({"previous_planned_end":"2025-03-02T05:00:00Z","other":[1]})",
       NightState{std::nullopt, utc("2025-03-02T05:00:00Z")}},
      {R"({})", NightState{}},
      {R"({"last_night_started":5})", NightState{}},
      {"[", NightState{}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(util::write_file_atomic(dir.path() / "night_state.json", c.text));
    EXPECT_EQ(read_night_state(dir.path()), c.read) << c.text;
  }
  lumenwick::testing::TempDir empty;
  EXPECT_EQ(read_night_state(empty.path()), NightState{});
}

}  // namespace
}  // namespace lumenwick::driver::night

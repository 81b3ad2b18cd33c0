// The streak pipeline: windows, window and night verdicts, pause and pardon, today, dark-night
// breaks, and the streak timeline. Cases are written in the row notation of notation.h.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lumenwick/time/local.h"
#include "lumenwick/vevevovi/streak.h"
#include "lumenwick/vevevovi/timeline.h"
#include "notation.h"

namespace lumenwick::vevevovi {
namespace {

using notation::at;
using notation::day;
using notation::render;

// A window on the night of 1 March, 21:00 to 06:00 UTC, with a planned end of 06:00.
#define START                                                                                              \
  R"(window_started 2025-03-01T21:00:00Z UTC {"night":"2025-03-01","planned_end":"2025-03-02T06:00:00Z"})" \
  "\n"
#define DONE                                                                       \
  R"(window_completed 2025-03-02T06:00:00Z UTC {"clean":true,"unverified":false})" \
  "\n"
#define GAP "monitoring_gap 2025-03-01T23:30:00Z UTC "
// The night that ended with the leap second of 31 December 2016.
#define NEW_YEAR_2017_START                                                                                \
  R"(window_started 2016-12-31T21:00:00Z UTC {"night":"2016-12-31","planned_end":"2017-01-01T06:00:00Z"})" \
  "\n"
#define NEW_YEAR_2017_DONE                                                         \
  R"(window_completed 2017-01-01T06:00:00Z UTC {"clean":true,"unverified":false})" \
  "\n"
#define NEW_YEAR_2017_NOW "2017-01-01T12:00:00Z"
#define COMPLETE "window_completed 2025-03-02T06:00:00Z UTC "

// ---------------------------------------------------------------------------------------------
// Window cutting.

struct SegmentCase {
  const char* name;
  std::string rows;
  std::string windows;  // rendered windows, in any order
};

std::string sorted_windows(const std::string& rendered) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= rendered.size() && !rendered.empty()) {
    const auto end = rendered.find("; ", start);
    parts.push_back(rendered.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 2;
  }
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

TEST(SegmentEventsIntoWindows, CutsRowsIntoWindows) {
  const std::vector<SegmentCase> cases = {
      {"no rows", "", ""},
      {"rows before the first start and a stray completion are dropped",
       "grace_started 2025-03-01T20:00:00Z UTC\n"
       R"(window_completed 2025-03-01T20:30:00Z UTC {"clean":true,"unverified":false})"
       "\n" START "violation 2025-03-01T23:00:00Z UTC #v1\n" DONE
       "agent_started 2025-03-02T07:00:00Z UTC\n",
       "2025-03-01 done [window_started #v1 window_completed]"},
      {"a start cuts the open window short",
       START "tz_changed 2025-03-01T22:00:00Z UTC\n"
             R"(window_started 2025-03-02T21:00:00Z UTC {"night":"2025-03-02"})",
       "2025-03-01 open [window_started tz_changed]; 2025-03-02 open [window_started]"},
      {"a start in an unknown zone without a usable night opens nothing, its rows go nowhere",
       R"(window_started 2025-02-28T21:00:00Z Mars/Olympus {"night":"someday"})"
       "\n"
       "violation 2025-02-28T23:00:00Z UTC #lost\n"
       R"(window_completed 2025-03-01T06:00:00Z UTC {"clean":false,"unverified":false})"
       "\n" START DONE,
       "2025-03-01 done [window_started window_completed]"},
      {"an unknown zone is fine when the night is given",
       R"(window_started 2025-03-01T21:00:00Z Mars/Olympus {"night":"2025-03-01"})",
       "2025-03-01 open [window_started]"},
      {"types are compared byte for byte",
       R"(Window_Started 2025-03-01T21:00:00Z UTC {"night":"2025-03-01"})"
       "\n" DONE,
       ""},
      {"rows are taken in time order, whatever the input order",
       DONE "violation 2025-03-01T23:00:00Z UTC #v1\n" START,
       "2025-03-01 done [window_started #v1 window_completed]"},
      {"equal instants keep input order: start then completion",
       START R"(window_started 2025-03-02T21:00:00Z UTC {"night":"2025-03-02"})"
             "\n"
             R"(window_completed 2025-03-02T21:00:00Z UTC {"clean":true,"unverified":false})",
       "2025-03-01 open [window_started]; 2025-03-02 done [window_started window_completed]"},
      {"equal instants keep input order: completion then start",
       START R"(window_completed 2025-03-02T21:00:00Z UTC {"clean":true,"unverified":false})"
             "\n"
             R"(window_started 2025-03-02T21:00:00Z UTC {"night":"2025-03-02"})",
       "2025-03-01 done [window_started window_completed]; 2025-03-02 open [window_started]"},
      {"each device has its own windows",
       R"(window_started 2025-03-01T21:00:00Z UTC @a {"night":"2025-03-01"})"
       "\n"
       R"(window_started 2025-03-01T21:05:00Z UTC @b {"night":"2025-03-01"})"
       "\n"
       "grace_started 2025-03-01T22:00:00Z UTC @b #g\n"
       R"(window_completed 2025-03-02T06:00:00Z UTC @a {"clean":true})"
       "\n"
       R"(window_completed 2025-03-02T06:05:00Z UTC @b {"clean":true})",
       "2025-03-01 done [window_started #g window_completed]; "
       "2025-03-01 done [window_started window_completed]"},
      {"device keys are UUIDs: letter case does not make another device",
       R"(window_started 2025-03-01T21:00:00Z UTC @ab {"night":"2025-03-01"})"
       "\n"
       R"(window_completed 2025-03-01T22:00:00Z UTC @AB {"clean":true})",
       "2025-03-01 done [window_started window_completed]"},
      // 23:30 UTC is 00:30 on 2 March in Berlin.
      {"the payload's night wins over the local date",
       R"(window_started 2025-03-01T23:30:00Z Europe/Berlin {"night":"2025-03-01"})",
       "2025-03-01 open [window_started]"},
      {"without a usable night the local date names the night",
       R"(window_started 2025-03-01T23:30:00Z Europe/Berlin {})"
       "\n"
       R"(window_started 2025-03-02T23:30:00Z Europe/Berlin {"night":20250302})"
       "\n"
       R"(window_started 2025-03-03T23:30:00Z Europe/Berlin {"night":"2025-02-30"})"
       "\n"
       R"(window_started 2025-03-04T23:30:00Z Europe/Berlin {"night":"2025-03-04T00:00:00Z"})"
       "\n"
       R"(window_started 2025-03-05T23:30:00Z Europe/Berlin null)"
       "\n"
       R"(window_started 2025-03-06T23:30:00Z Europe/Berlin ["2025-03-06"])"
       "\n"
       R"(window_started 2025-03-07T23:30:00Z Europe/Berlin {"Night":"2025-03-07"})",
       "2025-03-02 open [window_started]; 2025-03-03 open [window_started]; "
       "2025-03-04 open [window_started]; 2025-03-05 open [window_started]; "
       "2025-03-06 open [window_started]; 2025-03-07 open [window_started]; "
       "2025-03-08 open [window_started]"},
      {"the night is read like %Y-%m-%d: unpadded month and day",
       R"(window_started 2025-03-01T23:30:00Z Europe/Berlin {"night":"2025-3-1"})",
       "2025-03-01 open [window_started]"},
      // Berlin moves to summer time on 30 March 2025: 22:30 UTC is 23:30 before, 00:30 after.
      {"daylight saving time shifts the local date (Berlin)",
       R"(window_started 2025-03-29T22:30:00Z Europe/Berlin {})"
       "\n"
       R"(window_started 2025-03-30T22:30:00Z Europe/Berlin {})",
       "2025-03-29 open [window_started]; 2025-03-31 open [window_started]"},
      // New York leaves summer time on 2 November 2025: 04:30 UTC is 00:30, then 23:30.
      {"daylight saving time shifts the local date (New York)",
       R"(window_started 2025-11-02T04:30:00Z America/New_York {})"
       "\n"
       R"(window_started 2025-11-03T04:30:00Z America/New_York {})",
       "2025-11-02 open [window_started]; 2025-11-02 open [window_started]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = notation::rows(c.rows);
    const auto windows = streak::segment_events_into_windows(rows.rows);
    EXPECT_EQ(sorted_windows(notation::render_windows(rows, windows)), sorted_windows(c.windows));
  }
}

TEST(SegmentEventsIntoWindows, WindowsHoldCopiesOfTheRows) {
  const auto rows = notation::rows(START "grace_started 2025-03-01T22:00:00Z UTC\n" DONE);
  const auto windows = streak::segment_events_into_windows(rows.rows);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].events, rows.rows);
  EXPECT_TRUE(windows[0].completed);
  EXPECT_EQ(windows[0].night, day("2025-03-01"));
}

TEST(GetLocalDate, UsesTheZoneOffsetAtThatInstant) {
  EXPECT_EQ(streak::get_local_date(at("2025-03-29T23:30:00Z"), "Europe/Berlin"), day("2025-03-30"));
  EXPECT_EQ(streak::get_local_date(at("2025-03-29T22:30:00Z"), "Europe/Berlin"), day("2025-03-29"));
  EXPECT_EQ(streak::get_local_date(at("2025-03-30T22:30:00Z"), "Europe/Berlin"), day("2025-03-31"));
  EXPECT_EQ(streak::get_local_date(at("2025-03-10T03:30:00Z"), "America/New_York"),
            day("2025-03-09"));
  EXPECT_EQ(streak::get_local_date(at("2025-03-10T04:30:00Z"), "America/New_York"),
            day("2025-03-10"));
  // Beyond the last transition the zone file lists, by the zone's daylight-saving rule.
  EXPECT_EQ(streak::get_local_date(at("2038-03-27T23:30:00Z"), "Europe/Berlin"), day("2038-03-28"));
  EXPECT_EQ(streak::get_local_date(at("2038-07-01T22:30:00Z"), "Europe/Berlin"), day("2038-07-02"));
  EXPECT_EQ(streak::get_local_date(at("2100-07-01T22:30:00Z"), "Europe/Berlin"), day("2100-07-02"));
  EXPECT_EQ(streak::get_local_date(at("2100-03-15T04:30:00Z"), "America/New_York"),
            day("2100-03-15"));
  EXPECT_EQ(streak::get_local_date(at("2038-11-08T04:30:00Z"), "America/New_York"),
            day("2038-11-07"));
  EXPECT_EQ(streak::get_local_date(at("2025-03-01T23:59:59.999Z"), "UTC"), day("2025-03-01"));
  EXPECT_EQ(streak::get_local_date(at("2025-03-01T12:00:00Z"), "Mars/Olympus"), std::nullopt);
  EXPECT_EQ(streak::get_local_date(at("2025-03-01T12:00:00Z"), ""), std::nullopt);
  // The ends of the representable range do not overflow.
  EXPECT_TRUE(streak::get_local_date(time::Instant::max(), "Pacific/Kiritimati").has_value());
  EXPECT_TRUE(streak::get_local_date(time::Instant::min(), "America/New_York").has_value());
}

// ---------------------------------------------------------------------------------------------
// Verdicts of windows and nights, pause and pardon, today and the dark-night breaks.

struct VerdictCase {
  const char* name;
  std::string rows;
  const char* nights;            // night_verdicts
  const char* series = nullptr;  // nullptr: the same as nights
  const char* pardons = "";
  const char* pardoned = "";
  const char* now = "2025-03-03T12:00:00Z";
  const char* today = nullptr;  // nullptr: not checked
};

void run_verdict_cases(const std::vector<VerdictCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = notation::rows(c.rows);
    const auto v =
        timeline::streak_pipeline_verdicts(rows.rows, notation::pardons(c.pardons), at(c.now));
    EXPECT_EQ(render(v.night_verdicts), c.nights);
    EXPECT_EQ(render(v.series), c.series != nullptr ? c.series : c.nights);
    EXPECT_EQ(render(v.pardoned_falls), c.pardoned);
    if (c.today != nullptr) {
      EXPECT_EQ(time::format_date(v.today), c.today);
    }
  }
}

TEST(WindowVerdict, GapTable) {
  run_verdict_cases({
      {"clean and verified without gaps", START DONE, "2025-03-01:C"},
      {"powered off for 120 s",
       START GAP
       R"({"from":"2025-03-01T23:00:00Z","kind":"powered_off","slept_seconds":0,"to":"2025-03-01T23:02:00Z"})"
       "\n" DONE,
       "2025-03-01:U"},
      {"powered off for 119.9 s",
       START GAP
       R"({"from":"2025-03-01T23:00:00Z","kind":"powered_off","slept_seconds":0,"to":"2025-03-01T23:01:59.900Z"})"
       "\n" DONE,
       "2025-03-01:C"},
      {"the fraction is dropped from the overlap, not from its ends",
       START GAP
       R"({"from":"2025-03-01T23:00:00.900Z","kind":"powered_off","to":"2025-03-01T23:02:00.800Z"})"
       "\n" DONE,
       "2025-03-01:C"},
      {"exactly 120 s between fractional ends",
       START GAP
       R"({"from":"2025-03-01T23:00:00.900Z","kind":"powered_off","to":"2025-03-01T23:02:00.900Z"})"
       "\n" DONE,
       "2025-03-01:U"},
      {"unexplained for 120 s",
       START GAP
       R"({"from":"2025-03-01T23:00:00Z","kind":"unexplained","slept_seconds":0,"to":"2025-03-01T23:02:00Z"})"
       "\n" DONE,
       "2025-03-01:U"},
      {"unexplained for 119 s",
       START GAP
       R"({"from":"2025-03-01T23:00:00Z","kind":"unexplained","slept_seconds":0,"to":"2025-03-01T23:01:59Z"})"
       "\n" DONE,
       "2025-03-01:C"},
      {"slept for four hours",
       START GAP
       R"({"from":"2025-03-01T22:00:00Z","kind":"slept","slept_seconds":14400,"to":"2025-03-02T02:00:00Z"})"
       "\n" DONE,
       "2025-03-01:C"},
      {"slept needs no bounds",
       START GAP R"({"kind":"slept"})"
                 "\n" DONE,
       "2025-03-01:C"},
      {"an unknown kind, however short",
       START GAP
       R"({"from":"2025-03-01T23:00:00Z","kind":"hibernated","to":"2025-03-01T23:00:01Z"})"
       "\n" DONE,
       "2025-03-01:U"},
      {"kinds are compared byte for byte",
       START GAP R"({"from":"2025-03-01T23:00:00Z","kind":"Slept","to":"2025-03-01T23:00:01Z"})"
                 "\n" DONE,
       "2025-03-01:U"},
      {"clipped by the window start: 119 s inside",
       START GAP
       R"({"from":"2025-03-01T20:00:00Z","kind":"powered_off","to":"2025-03-01T21:01:59Z"})"
       "\n" DONE,
       "2025-03-01:C"},
      {"clipped by the window start: 120 s inside",
       START GAP
       R"({"from":"2025-03-01T20:00:00Z","kind":"powered_off","to":"2025-03-01T21:02:00Z"})"
       "\n" DONE,
       "2025-03-01:U"},
      {"clipped by the planned end before a late completion",
       R"(window_started 2025-03-01T21:00:00Z UTC {"night":"2025-03-01","planned_end":"2025-03-02T06:00:00Z"})"
       "\n"
       R"(monitoring_gap 2025-03-02T06:30:00Z UTC {"from":"2025-03-02T05:59:00Z","kind":"powered_off","to":"2025-03-02T06:30:00Z"})"
       "\n"
       R"(window_completed 2025-03-02T06:30:00Z UTC {"clean":true,"unverified":false})",
       "2025-03-01:C"},
      {"planned end given with another offset",
       R"(window_started 2025-03-01T21:00:00Z UTC {"night":"2025-03-01","planned_end":"2025-03-02T07:00:00+01:00"})"
       "\n"
       R"(monitoring_gap 2025-03-02T06:30:00Z UTC {"from":"2025-03-02T05:59:00Z","kind":"powered_off","to":"2025-03-02T06:30:00Z"})"
       "\n"
       R"(window_completed 2025-03-02T06:30:00Z UTC {"clean":true,"unverified":false})",
       "2025-03-01:C"},
      {"without a planned end the completion ends the window",
       R"(window_started 2025-03-01T21:00:00Z UTC {"night":"2025-03-01"})"
       "\n"
       R"(monitoring_gap 2025-03-02T06:30:00Z UTC {"from":"2025-03-02T05:59:00Z","kind":"powered_off","to":"2025-03-02T06:30:00Z"})"
       "\n"
       R"(window_completed 2025-03-02T06:30:00Z UTC {"clean":true,"unverified":false})",
       "2025-03-01:U"},
      {"an unparsable planned end counts as none",
       R"(window_started 2025-03-01T21:00:00Z UTC {"night":"2025-03-01","planned_end":"06:00"})"
       "\n"
       R"(monitoring_gap 2025-03-02T06:30:00Z UTC {"from":"2025-03-02T05:59:00Z","kind":"powered_off","to":"2025-03-02T06:30:00Z"})"
       "\n"
       R"(window_completed 2025-03-02T06:30:00Z UTC {"clean":true,"unverified":false})",
       "2025-03-01:U"},
      {"a planned end after the completion does not extend the window",
       R"(window_started 2025-03-01T21:00:00Z UTC {"night":"2025-03-01","planned_end":"2025-03-02T07:00:00Z"})"
       "\n"
       R"(monitoring_gap 2025-03-02T06:00:00Z UTC {"from":"2025-03-02T05:59:00Z","kind":"powered_off","to":"2025-03-02T06:30:00Z"})"
       "\n"
       R"(window_completed 2025-03-02T06:00:00Z UTC {"clean":true,"unverified":false})",
       "2025-03-01:C"},
      {"a gap outside the window",
       START GAP
       R"({"from":"2025-03-02T07:00:00Z","kind":"powered_off","to":"2025-03-02T09:00:00Z"})"
       "\n" DONE,
       "2025-03-01:C"},
      {"an inverted gap has a negative overlap",
       START GAP
       R"({"from":"2025-03-02T01:00:00Z","kind":"powered_off","to":"2025-03-01T22:00:00Z"})"
       "\n" DONE,
       "2025-03-01:C"},
      {"gap bounds with any offset, compared as UTC",
       START GAP
       R"({"from":"2025-03-02T00:00:00+01:00","kind":"powered_off","to":"2025-03-01T23:02:00Z"})"
       "\n" DONE,
       "2025-03-01:U"},
      // Times outside the instants' nanosecond range (about 1677 to 2262) are still valid times.
      {"a gap from the distant past counts from the window start",
       START GAP
       R"({"from":"1000-01-01T00:00:00Z","kind":"powered_off","to":"2025-03-01T21:01:59Z"})"
       "\n" DONE,
       "2025-03-01:C"},
      {"a gap into the distant future ends with the window",
       START GAP
       R"({"from":"2025-03-02T05:58:01Z","kind":"unexplained","to":"9999-12-31T23:59:59+00:00"})"
       "\n" DONE,
       "2025-03-01:C"},
      {"a distant gap of 120 s inside the window",
       START GAP
       R"({"from":"0001-01-01T00:00:00Z","kind":"powered_off","to":"2025-03-01T21:02:00Z"})"
       "\n" DONE,
       "2025-03-01:U"},
      {"a distant time that is no calendar day",
       START GAP
       R"({"from":"1000-02-29T00:00:00Z","kind":"powered_off","to":"2025-03-01T21:00:10Z"})"
       "\n" DONE,
       "2025-03-01:U"},
      {"a planned end in the distant past leaves no time for a gap",
       R"(window_started 2025-03-01T21:00:00Z UTC {"night":"2025-03-01","planned_end":"1500-01-01T00:00:00Z"})"
       "\n" GAP
       R"({"from":"2025-03-01T22:00:00Z","kind":"powered_off","to":"2025-03-02T02:00:00Z"})"
       "\n" DONE,
       "2025-03-01:C"},
      {"gaps are judged one by one, not summed",
       START GAP
       R"({"from":"2025-03-01T22:00:00Z","kind":"slept","to":"2025-03-02T02:00:00Z"})"
       "\n" GAP
       R"({"from":"2025-03-02T03:00:00Z","kind":"powered_off","to":"2025-03-02T03:01:40Z"})"
       "\n" GAP
       R"({"from":"2025-03-02T04:00:00Z","kind":"unexplained","to":"2025-03-02T04:01:59Z"})"
       "\n" DONE,
       "2025-03-01:C"},
      // A leap second in a gap's bounds reads as the first instant of the next minute.
      {.name = "a gap from a leap second",
       .rows = NEW_YEAR_2017_START
       R"(monitoring_gap 2017-01-01T00:02:00Z UTC {"from":"2016-12-31T23:59:60Z","kind":"powered_off","to":"2017-01-01T00:01:59Z"})"
       "\n" NEW_YEAR_2017_DONE,
       .nights = "2016-12-31:C",
       .now = NEW_YEAR_2017_NOW},
      {.name = "a gap to a leap second given with another offset",
       .rows = NEW_YEAR_2017_START
       R"(monitoring_gap 2017-01-01T00:02:00Z UTC {"from":"2016-12-31T23:58:01Z","kind":"unexplained","to":"2017-01-01T00:59:60+01:00"})"
       "\n" NEW_YEAR_2017_DONE,
       .nights = "2016-12-31:C",
       .now = NEW_YEAR_2017_NOW},
      {.name = "a leap second ends its minute: 120 s",
       .rows = NEW_YEAR_2017_START
       R"(monitoring_gap 2017-01-01T00:02:00Z UTC {"from":"2016-12-31T23:58:00Z","kind":"powered_off","to":"2016-12-31T23:59:60Z"})"
       "\n" NEW_YEAR_2017_DONE,
       .nights = "2016-12-31:U",
       .now = NEW_YEAR_2017_NOW},
      {"a long gap after short ones",
       START GAP
       R"({"from":"2025-03-02T03:00:00Z","kind":"powered_off","to":"2025-03-02T03:01:40Z"})"
       "\n" GAP
       R"({"from":"2025-03-02T04:00:00Z","kind":"unexplained","to":"2025-03-02T04:30:00Z"})"
       "\n" DONE,
       "2025-03-01:U"},
  });
}

TEST(WindowVerdict, RuleOrder) {
  run_verdict_cases({
      {"a window that never completed", START, "2025-03-01:U"},
      {"a window cut short by the next start",
       START R"(window_started 2025-03-02T21:00:00Z UTC {"night":"2025-03-02"})"
             "\n"
             R"(window_completed 2025-03-03T06:00:00Z UTC {"clean":true,"unverified":false})",
       "2025-03-01:U 2025-03-02:C"},
      {"rows outside any window give no verdict",
       "violation 2025-03-01T20:00:00Z UTC\n" COMPLETE R"({"clean":false})", ""},
      {"clean false with a clock jump is Unverified, not Fall",
       START "clock_jump 2025-03-01T23:00:00Z UTC\nviolation 2025-03-01T23:30:00Z UTC\n" COMPLETE
             R"({"clean":false,"unverified":false})",
       "2025-03-01:U"},
      {"a clock jump of any payload in a clean window",
       START "clock_jump 2025-03-01T23:00:00Z UTC null\n" DONE, "2025-03-01:U"},
      {"a clock jump outside the window plays no part",
       "clock_jump 2025-03-01T20:00:00Z UTC\n" START DONE, "2025-03-01:C"},
      {"clean false with unverified true is Fall",
       START COMPLETE R"({"clean":false,"unverified":true})", "2025-03-01:F"},
      {"clean false beats a long gap",
       START GAP
       R"({"from":"2025-03-01T22:00:00Z","kind":"powered_off","to":"2025-03-02T02:00:00Z"})"
       "\n" COMPLETE R"({"clean":false,"unverified":false})",
       "2025-03-01:F"},
      {"clean false beats a malformed gap", START GAP "null\n" COMPLETE R"({"clean":false})",
       "2025-03-01:F"},
      {"clean true without unverified", START COMPLETE R"({"clean":true})", "2025-03-01:U"},
      {"clean true with unverified true", START COMPLETE R"({"clean":true,"unverified":true})",
       "2025-03-01:U"},
      {"clean missing with unverified false", START COMPLETE R"({"unverified":false})",
       "2025-03-01:U"},
      {"a violation row counts only through the completion",
       START "violation 2025-03-01T23:00:00Z UTC\n" DONE, "2025-03-01:C"},
      {"other rows in the window are not read",
       START
       "grace_started 2025-03-01T22:00:00Z UTC null\ntz_changed 2025-03-01T22:30:00Z UTC [1]\n"
       "override_used 2025-03-01T22:40:00Z UTC 5\n" DONE,
       "2025-03-01:C"},
  });
}

TEST(WindowVerdict, MalformedPayloadsNeverCrash) {
  run_verdict_cases({
      {"completion null", START COMPLETE "null", "2025-03-01:U"},
      {"completion not JSON", START COMPLETE R"({"clean":fal)", "2025-03-01:U"},
      {"completion an array of the fields", START COMPLETE "[false,\"normal\",0,false]",
       "2025-03-01:U"},
      {"completion a text", START COMPLETE R"("clean")", "2025-03-01:U"},
      {"completion a number", START COMPLETE "0", "2025-03-01:U"},
      {"completion a boolean", START COMPLETE "false", "2025-03-01:U"},
      {"completion empty", START COMPLETE "{}", "2025-03-01:U"},
      {"completion without clean", START COMPLETE R"({"ended":"normal"})", "2025-03-01:U"},
      {"clean as text", START COMPLETE R"({"clean":"false","unverified":false})", "2025-03-01:U"},
      {"clean as number", START COMPLETE R"({"clean":0,"unverified":false})", "2025-03-01:U"},
      {"clean null", START COMPLETE R"({"clean":null,"unverified":false})", "2025-03-01:U"},
      {"clean in another case", START COMPLETE R"({"Clean":false,"unverified":false})",
       "2025-03-01:U"},
      {"unverified as text counts as absent",
       START COMPLETE R"({"clean":true,"unverified":"false"})", "2025-03-01:U"},
      {"unverified as text does not spoil a fall",
       START COMPLETE R"({"clean":false,"unverified":"x"})", "2025-03-01:F"},
      {"gap payload null", START GAP "null\n" DONE, "2025-03-01:U"},
      {"gap payload not JSON", START GAP "{kind:\n" DONE, "2025-03-01:U"},
      {"gap payload an array",
       START GAP R"(["slept"])"
                 "\n" DONE,
       "2025-03-01:U"},
      {"gap payload a text",
       START GAP R"("slept")"
                 "\n" DONE,
       "2025-03-01:U"},
      {"gap payload empty", START GAP "{}\n" DONE, "2025-03-01:U"},
      {"gap kind missing",
       START GAP R"({"slept_seconds":3})"
                 "\n" DONE,
       "2025-03-01:U"},
      {"gap kind a number",
       START GAP R"({"kind":1})"
                 "\n" DONE,
       "2025-03-01:U"},
      {"gap kind null",
       START GAP R"({"kind":null})"
                 "\n" DONE,
       "2025-03-01:U"},
      {"gap without to",
       START GAP R"({"from":"2025-03-01T23:00:00Z","kind":"powered_off"})"
                 "\n" DONE,
       "2025-03-01:U"},
      {"gap without from",
       START GAP R"({"kind":"unexplained","to":"2025-03-01T23:00:00Z"})"
                 "\n" DONE,
       "2025-03-01:U"},
      {"gap from unparsable",
       START GAP R"({"from":"23:00","kind":"powered_off","to":"2025-03-01T23:00:10Z"})"
                 "\n" DONE,
       "2025-03-01:U"},
      {"gap from a number",
       START GAP R"({"from":1740870000,"kind":"unexplained","to":"2025-03-01T23:00:10Z"})"
                 "\n" DONE,
       "2025-03-01:U"},
      {"gap to out of range",
       START GAP
       R"({"from":"2025-03-01T23:00:00Z","kind":"powered_off","to":"2025-02-30T23:00:10Z"})"
       "\n" DONE,
       "2025-03-01:U"},
      {"gap at the far ends of time",
       START GAP
       R"({"from":"1677-09-22T00:12:44Z","kind":"powered_off","to":"2262-04-11T23:47:16Z"})"
       "\n" DONE,
       "2025-03-01:U"},
      {"start payload null leaves no planned end",
       "window_started 2025-03-01T21:00:00Z UTC null\n" DONE, "2025-03-01:C"},
      {"planned end a number",
       R"(window_started 2025-03-01T21:00:00Z UTC {"night":"2025-03-01","planned_end":1})"
       "\n" DONE,
       "2025-03-01:C"},
      {"pause payload not an object falls back to the local date",
       START DONE "pause_used 2025-03-01T20:00:00Z UTC [\"2025-03-01\"]", "2025-03-01:C",
       "2025-03-01:U"},
  });
}

TEST(NightVerdict, WorstWindowWins) {
  // Two windows on the night of 1 March; the second one's completion payload varies.
  const std::string first_clean =
      R"(window_started 2025-03-01T21:00:00Z UTC {"night":"2025-03-01"})"
      "\n"
      R"(window_completed 2025-03-01T22:00:00Z UTC {"clean":true,"unverified":false})"
      "\n";
  const std::string second = R"(window_started 2025-03-01T23:00:00Z UTC {"night":"2025-03-01"})"
                             "\n";
  const std::string second_done = "window_completed 2025-03-02T05:00:00Z UTC ";
  run_verdict_cases({
      {"Clean and Clean",
       first_clean + second + second_done + R"({"clean":true,"unverified":false})", "2025-03-01:C"},
      {"Clean and Unverified",
       first_clean + second + second_done + R"({"clean":true,"unverified":true})", "2025-03-01:U"},
      {"Clean and never completed", first_clean + second, "2025-03-01:U"},
      {"Unverified and Fall",
       R"(window_started 2025-03-01T21:00:00Z UTC {"night":"2025-03-01"})"
       "\n" +
           second + second_done + R"({"clean":false})",
       "2025-03-01:F"},
      {"Fall and then Clean",
       R"(window_started 2025-03-01T21:00:00Z UTC {"night":"2025-03-01"})"
       "\n"
       R"(window_completed 2025-03-01T22:00:00Z UTC {"clean":false})"
       "\n" +
           second + second_done + R"({"clean":true,"unverified":false})",
       "2025-03-01:F"},
      {"windows of two devices on one night",
       R"(window_started 2025-03-01T21:00:00Z UTC @a {"night":"2025-03-01"})"
       "\n"
       R"(window_started 2025-03-01T21:05:00Z UTC @b {"night":"2025-03-01"})"
       "\n"
       R"(window_completed 2025-03-02T06:00:00Z UTC @a {"clean":true,"unverified":false})"
       "\n"
       R"(window_completed 2025-03-02T06:05:00Z UTC @b {"clean":false,"unverified":false})",
       "2025-03-01:F"},
      // Both windows fall on the local night of 2 November in New York (summer time ends).
      {"two windows on one night through a daylight-saving change",
       R"(window_started 2025-11-02T04:30:00Z America/New_York {})"
       "\n"
       R"(window_completed 2025-11-02T10:00:00Z America/New_York {"clean":true,"unverified":false})"
       "\n"
       R"(window_started 2025-11-03T04:30:00Z America/New_York {})"
       "\n"
       R"(window_completed 2025-11-03T10:00:00Z America/New_York {"clean":true,"unverified":true})",
       "2025-11-02:U", nullptr, "", "", "2025-11-04T12:00:00Z", "2025-11-04"},
      {"nights in ascending order whatever the order of the rows",
       "clean 2025-03-02\nclean 2025-03-01", "2025-03-01:C 2025-03-02:C"},
  });
}

TEST(NightVerdict, PauseAndPardon) {
  run_verdict_cases({
      {"a paused Clean night becomes Unverified",
       "clean 2025-03-01\n"
       R"(pause_used 2025-03-01T20:00:00Z UTC {"night":"2025-03-01"})",
       "2025-03-01:C", "2025-03-01:U"},
      {"a paused Fall night stays Fall",
       "fall 2025-03-01\n"
       R"(pause_used 2025-03-01T20:00:00Z UTC {"night":"2025-03-01"})",
       "2025-03-01:F"},
      {"a pause on a night without a window changes nothing",
       "clean 2025-03-01\n"
       R"(pause_used 2025-03-02T20:00:00Z UTC {"night":"2025-03-02"})",
       "2025-03-01:C"},
      // 23:30 UTC on 1 March is 00:30 on 2 March in Berlin.
      {"a pause without a usable night takes its local date",
       "clean 2025-03-02\n"
       R"(pause_used 2025-03-01T23:30:00Z Europe/Berlin {"night":"soon"})",
       "2025-03-02:C", "2025-03-02:U"},
      {"a pause in an unknown zone without a usable night adds nothing",
       "clean 2025-03-01\n"
       R"(pause_used 2025-03-01T20:00:00Z Mars/Olympus {"night":7})",
       "2025-03-01:C"},
      {"a pause of another device counts",
       "clean 2025-03-01\n"
       R"(pause_used 2025-03-01T20:00:00Z UTC @b {"night":"2025-03-01"})",
       "2025-03-01:C", "2025-03-01:U"},
      {"a pardoned Fall night becomes Clean", "fall 2025-03-01 #v1", "2025-03-01:F", "2025-03-01:C",
       "v1", "2025-03-01"},
      {"a pardon matches any row of the night's windows", "fall 2025-03-01 #v1\nclean 2025-03-02",
       "2025-03-01:F 2025-03-02:C", "2025-03-01:C 2025-03-02:C",
       "00000000-0000-4000-9000-000000000001", "2025-03-01"},
      {"pardon identifiers are UUIDs: letter case does not matter", "fall 2025-03-01 #ab",
       "2025-03-01:F", "2025-03-01:C", "AB", "2025-03-01"},
      {"a pardon on an Unverified night changes nothing",
       START
       "clock_jump 2025-03-01T22:00:00Z UTC\nviolation 2025-03-01T23:00:00Z UTC #v2\n" COMPLETE
       R"({"clean":false})",
       "2025-03-01:U", nullptr, "v2", ""},
      {"a pardon of a row outside every window changes nothing",
       "agent_started 2025-03-01T20:00:00Z UTC #x\nfall 2025-03-01", "2025-03-01:F", nullptr, "x",
       ""},
      {"a pardoned Fall on a paused night ends Clean",
       "fall 2025-03-01 #v1\n"
       R"(pause_used 2025-03-01T20:00:00Z UTC {"night":"2025-03-01"})",
       "2025-03-01:F", "2025-03-01:C", "v1", "2025-03-01"},
  });
}

TEST(NightVerdict, TodayAndDarkNightBreaks) {
  run_verdict_cases({
      {"no rows: today is the UTC date of now", "", "", nullptr, "", "", "2025-03-03T23:30:00Z",
       "2025-03-03"},
      {"nights 1 and 6 March: a break on 5 March", "clean 2025-03-01\nclean 2025-03-06",
       "2025-03-01:C 2025-03-06:C", "2025-03-01:C 2025-03-05:F 2025-03-06:C", "", "",
       "2025-03-07T12:00:00Z"},
      {"nights 1 and 5 March: no break", "clean 2025-03-01\nclean 2025-03-05",
       "2025-03-01:C 2025-03-05:C", nullptr, "", "", "2025-03-06T12:00:00Z"},
      {"last night 1 March, today 5 March: no break", "clean 2025-03-01", "2025-03-01:C", nullptr,
       "", "", "2025-03-05T12:00:00Z", "2025-03-05"},
      {"last night 1 March, today 6 March: a break ends the series", "clean 2025-03-01",
       "2025-03-01:C", "2025-03-01:C 2025-03-05:F", "", "", "2025-03-06T12:00:00Z", "2025-03-06"},
      {"breaks between and after", "fall 2025-03-01\nunverified 2025-03-10",
       "2025-03-01:F 2025-03-10:U", "2025-03-01:F 2025-03-05:F 2025-03-10:U 2025-03-14:F", "", "",
       "2025-03-20T12:00:00Z"},
      // 03:00 UTC on 6 March is still 5 March in New York.
      {"today is taken in the zone of the latest row",
       "clean 2025-03-01\nagent_started 2025-03-02T08:00:00Z America/New_York", "2025-03-01:C",
       nullptr, "", "", "2025-03-06T03:00:00Z", "2025-03-05"},
      {"today in Berlin is already the next day",
       "clean 2025-03-01\nagent_started 2025-03-02T08:00:00Z Europe/Berlin", "2025-03-01:C",
       "2025-03-01:C 2025-03-05:F", "", "", "2025-03-05T23:30:00Z", "2025-03-06"},
      {"the latest row decides, not the last in the input",
       "agent_started 2025-03-02T08:00:00Z America/New_York\nclean 2025-03-01", "2025-03-01:C",
       nullptr, "", "", "2025-03-06T03:00:00Z", "2025-03-05"},
      {"among equal latest instants the last in the input decides",
       "agent_started 2025-03-02T08:00:00Z Europe/Berlin\n"
       "agent_started 2025-03-02T08:00:00Z America/New_York",
       "", nullptr, "", "", "2025-03-06T03:00:00Z", "2025-03-05"},
      {"an unknown zone on the latest row gives the UTC date",
       "clean 2025-03-01\nagent_started 2025-03-02T08:00:00Z Mars/Olympus", "2025-03-01:C",
       "2025-03-01:C 2025-03-05:F", "", "", "2025-03-06T03:00:00Z", "2025-03-06"},
  });
}

TEST(InjectDarkNightBreaks, EmptyListHasNoBreak) {
  EXPECT_TRUE(streak::inject_dark_night_breaks({}, day("2025-03-20")).empty());
}

// ---------------------------------------------------------------------------------------------
// The streak timeline.

struct TimelineCase {
  const char* name;
  std::string rows;
  const char* now;
  const char* counts;
  const char* nights;  // nullptr: not checked
  const char* pardons = "";
};

TEST(ComputeStreakTimeline, Scenarios) {
  const std::vector<TimelineCase> cases = {
      {"no rows", "", "2025-03-04T12:00:00Z",
       "current=0 longest=0 last=none recent=0 today=2025-03-04 first=none", ""},
      {"rows but no window", "agent_started 2025-03-01T10:00:00Z UTC", "2025-03-04T12:00:00Z",
       "current=0 longest=0 last=none recent=0 today=2025-03-04 first=2025-03-01",
       "2025-03-01 unverified 0; 2025-03-02 unverified 0; 2025-03-03 unverified 0"},
      {"three clean nights", "clean 2025-03-01|clean 2025-03-02|clean 2025-03-03",
       "2025-03-04T12:00:00Z",
       "current=3 longest=3 last=2025-03-03 recent=0 today=2025-03-04 first=2025-03-01",
       "2025-03-01 clean 1 m; 2025-03-02 clean 2 m; 2025-03-03 clean 3 m"},
      {"three clean nights, a fall, a clean night",
       "clean 2025-03-01|clean 2025-03-02|clean 2025-03-03|fall 2025-03-04 #v4|clean 2025-03-05",
       "2025-03-06T12:00:00Z",
       "current=1 longest=3 last=2025-03-05 recent=0 today=2025-03-06 first=2025-03-01",
       "2025-03-01 clean 1 m; 2025-03-02 clean 2 m; 2025-03-03 clean 3 m; "
       "2025-03-04 fall 0 m [#v4]; 2025-03-05 clean 1 m"},
      {"one clean night then silence, today 6 March", "clean 2025-03-01", "2025-03-06T12:00:00Z",
       "current=0 longest=1 last=2025-03-01 recent=0 today=2025-03-06 first=2025-03-01",
       "2025-03-01 clean 1 m; 2025-03-02 unverified 1; 2025-03-03 unverified 1; "
       "2025-03-04 unverified 1; 2025-03-05 unverified 0 dark"},
      {"one clean night then silence, today 5 March", "clean 2025-03-01", "2025-03-05T12:00:00Z",
       "current=1 longest=1 last=2025-03-01 recent=0 today=2025-03-05 first=2025-03-01",
       "2025-03-01 clean 1 m; 2025-03-02 unverified 1; 2025-03-03 unverified 1; "
       "2025-03-04 unverified 1"},
      {"tonight and an unfinished yesterday are not listed",
       "clean 2025-03-01|open 2025-03-02|open 2025-03-03", "2025-03-03T22:00:00Z",
       "current=1 longest=1 last=2025-03-01 recent=2 today=2025-03-03 first=2025-03-01",
       "2025-03-01 clean 1 m"},
      {"a completed yesterday is listed", "clean 2025-03-01|fall 2025-03-02 #v2",
       "2025-03-03T12:00:00Z",
       "current=0 longest=1 last=2025-03-01 recent=0 today=2025-03-03 first=2025-03-01",
       "2025-03-01 clean 1 m; 2025-03-02 fall 0 m [#v2]"},
      {"yesterday with one open and one completed window is listed",
       "clean 2025-03-01|clean 2025-03-02|"
       R"(window_started 2025-03-03T04:00:00Z UTC {"night":"2025-03-02"})",
       "2025-03-03T12:00:00Z",
       "current=1 longest=1 last=2025-03-01 recent=1 today=2025-03-03 first=2025-03-01",
       "2025-03-01 clean 1 m; 2025-03-02 unverified 1 m"},
      {"an older night left open is listed as Unverified", "open 2025-03-01|clean 2025-03-02",
       "2025-03-04T12:00:00Z",
       "current=1 longest=1 last=2025-03-02 recent=1 today=2025-03-04 first=2025-03-01",
       "2025-03-01 unverified 0 m; 2025-03-02 clean 1 m; 2025-03-03 unverified 1"},
      {"a yesterday without a window is listed, Paused when paused",
       "clean 2025-03-01|"
       R"(pause_used 2025-03-02T20:00:00Z UTC {"night":"2025-03-02"})",
       "2025-03-03T12:00:00Z",
       "current=1 longest=1 last=2025-03-01 recent=0 today=2025-03-03 first=2025-03-01",
       "2025-03-01 clean 1 m; 2025-03-02 paused 1"},
      {"a paused clean night is Paused and counts as unverified",
       "clean 2025-03-01|clean 2025-03-02|clean 2025-03-03|"
       R"(pause_used 2025-03-02T20:00:00Z UTC {"night":"2025-03-02"})",
       "2025-03-04T12:00:00Z",
       "current=2 longest=2 last=2025-03-03 recent=1 today=2025-03-04 first=2025-03-01",
       "2025-03-01 clean 1 m; 2025-03-02 paused 1 m; 2025-03-03 clean 2 m"},
      {"a paused fall night stays a fall",
       "fall 2025-03-01 #v1|"
       R"(pause_used 2025-03-01T20:00:00Z UTC {"night":"2025-03-01"})",
       "2025-03-02T12:00:00Z",
       "current=0 longest=0 last=none recent=0 today=2025-03-02 first=2025-03-01",
       "2025-03-01 fall 0 m [#v1]"},
      {"a pardoned fall is listed as Pardoned and counts as Clean",
       "clean 2025-03-01|fall 2025-03-02 #v2", "2025-03-03T12:00:00Z",
       "current=2 longest=2 last=2025-03-02 recent=0 today=2025-03-03 first=2025-03-01",
       "2025-03-01 clean 1 m; 2025-03-02 pardoned 2 m [#v2]", "v2"},
      {"fall identifiers: a violation, else an unclean completion, one per window",
       R"(window_started 2025-03-01T21:00:00Z UTC {"night":"2025-03-01"})"
       "\n"
       "violation 2025-03-01T21:30:00Z UTC #va\n"
       "violation 2025-03-01T21:40:00Z UTC #vb\n"
       R"(window_completed 2025-03-01T22:00:00Z UTC #ca {"clean":false})"
       "\n"
       R"(window_started 2025-03-01T23:00:00Z UTC {"night":"2025-03-01"})"
       "\n"
       R"(window_completed 2025-03-02T06:00:00Z UTC #cb {"clean":false,"unverified":true})"
       "\n"
       R"(window_started 2025-03-02T06:10:00Z UTC {"night":"2025-03-01"})"
       "\n"
       R"(window_completed 2025-03-02T06:20:00Z UTC #cc {"clean":"false"})",
       "2025-03-03T12:00:00Z",
       "current=0 longest=0 last=none recent=0 today=2025-03-03 first=2025-03-01",
       "2025-03-01 fall 0 m [#va #cb]; 2025-03-02 unverified 0"},
      {"an Unverified night can carry a fall identifier",
       START
       "clock_jump 2025-03-01T22:00:00Z UTC\nviolation 2025-03-01T23:00:00Z UTC #vj\n" COMPLETE
       R"({"clean":false})",
       "2025-03-03T12:00:00Z",
       "current=0 longest=0 last=none recent=1 today=2025-03-03 first=2025-03-01",
       "2025-03-01 unverified 0 m [#vj]; 2025-03-02 unverified 0"},
      {"an open window with a violation carries its identifier",
       "open 2025-03-01|violation 2025-03-01T23:00:00Z UTC #vo|clean 2025-03-02",
       "2025-03-04T12:00:00Z",
       "current=1 longest=1 last=2025-03-02 recent=1 today=2025-03-04 first=2025-03-01",
       "2025-03-01 unverified 0 m [#vo]; 2025-03-02 clean 1 m; 2025-03-03 unverified 1"},
      {"an earlier first row moves the first night back",
       "agent_started 2025-02-27T10:00:00Z UTC|clean 2025-03-01", "2025-03-02T12:00:00Z",
       "current=1 longest=1 last=2025-03-01 recent=0 today=2025-03-02 first=2025-02-27",
       "2025-02-27 unverified 0; 2025-02-28 unverified 0; 2025-03-01 clean 1 m"},
      {"a first row in an unknown zone leaves the first night with a window",
       "agent_started 2025-02-27T10:00:00Z Mars/Olympus|clean 2025-03-01", "2025-03-02T12:00:00Z",
       "current=1 longest=1 last=2025-03-01 recent=0 today=2025-03-02 first=2025-03-01",
       "2025-03-01 clean 1 m"},
      {"a first row in an unknown zone and no window: the empty timeline",
       "agent_started 2025-02-27T10:00:00Z Mars/Olympus", "2025-03-02T12:00:00Z",
       "current=0 longest=0 last=none recent=0 today=2025-03-02 first=none", ""},
      {"a first row's local date after the first night keeps the first night",
       R"(window_started 2025-03-01T23:30:00Z Europe/Berlin {"night":"2025-03-01"})"
       "\n"
       R"(window_completed 2025-03-02T05:00:00Z Europe/Berlin {"clean":true,"unverified":false})",
       "2025-03-03T12:00:00Z",
       "current=1 longest=1 last=2025-03-01 recent=0 today=2025-03-03 first=2025-03-01",
       "2025-03-01 clean 1 m; 2025-03-02 unverified 1"},
      {"a first night today, completed, is listed",
       R"(window_started 2025-03-05T01:00:00Z UTC {"night":"2025-03-05"})"
       "\n"
       R"(window_completed 2025-03-05T06:00:00Z UTC {"clean":true,"unverified":false})",
       "2025-03-05T12:00:00Z",
       "current=1 longest=1 last=2025-03-05 recent=0 today=2025-03-05 first=2025-03-05",
       "2025-03-05 clean 1 m"},
      {"a first night today, still open, is not listed", "open 2025-03-05", "2025-03-05T22:00:00Z",
       "current=0 longest=0 last=none recent=1 today=2025-03-05 first=2025-03-05", ""},
      {"only rows dated after today list nothing", "agent_started 2025-03-10T10:00:00Z UTC",
       "2025-03-05T12:00:00Z",
       "current=0 longest=0 last=none recent=0 today=2025-03-05 first=2025-03-10", ""},
      // Summer time starts in Berlin on 30 March: 22:30 UTC names 29 March, then 31 March.
      {"local nights across a daylight-saving change",
       R"(window_started 2025-03-29T22:30:00Z Europe/Berlin {})"
       "\n"
       R"(window_completed 2025-03-30T04:00:00Z Europe/Berlin {"clean":true,"unverified":false})"
       "\n"
       R"(window_started 2025-03-30T22:30:00Z Europe/Berlin {})"
       "\n"
       R"(window_completed 2025-03-31T04:00:00Z Europe/Berlin {"clean":true,"unverified":false})",
       "2025-03-31T23:00:00Z",
       "current=2 longest=2 last=2025-03-31 recent=0 today=2025-04-01 first=2025-03-29",
       "2025-03-29 clean 1 m; 2025-03-30 unverified 1; 2025-03-31 clean 2 m"},
      {"a dark break between nights resets the streak",
       "clean 2025-03-01|clean 2025-03-02|clean 2025-03-08", "2025-03-09T12:00:00Z",
       "current=1 longest=2 last=2025-03-08 recent=0 today=2025-03-09 first=2025-03-01",
       "2025-03-01 clean 1 m; 2025-03-02 clean 2 m; 2025-03-03 unverified 2; "
       "2025-03-04 unverified 2; 2025-03-05 unverified 2; 2025-03-06 unverified 0 dark; "
       "2025-03-07 unverified 0; 2025-03-08 clean 1 m"},
      // The cut-off is the last series date (31 March) minus 30 days: 1 March is not after it.
      {"an Unverified night 30 days before the last series date is not recent",
       "unverified 2025-03-01|clean 2025-03-31", "2025-04-01T12:00:00Z",
       "current=1 longest=1 last=2025-03-31 recent=0 today=2025-04-01 first=2025-03-01", nullptr},
      {"an Unverified night 29 days before the last series date is recent",
       "unverified 2025-03-02|clean 2025-03-31", "2025-04-01T12:00:00Z",
       "current=1 longest=1 last=2025-03-31 recent=1 today=2025-04-01 first=2025-03-02", nullptr},
      // Series 1 March U, 5 March break, 27 March C, 31 March break: the cut-off is 1 March.
      {"the cut-off counts from a break dated after the last night",
       "unverified 2025-03-01|clean 2025-03-27", "2025-04-10T12:00:00Z",
       "current=0 longest=1 last=2025-03-27 recent=0 today=2025-04-10 first=2025-03-01", nullptr},
      {"counts include nights dated today or later",
       "clean 2025-03-01|clean 2025-03-02|clean 2025-03-03", "2025-03-02T12:00:00Z",
       "current=3 longest=3 last=2025-03-03 recent=0 today=2025-03-02 first=2025-03-01",
       "2025-03-01 clean 1 m"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rows = notation::rows(c.rows);
    const auto t =
        timeline::compute_streak_timeline(rows.rows, notation::pardons(c.pardons), at(c.now));
    EXPECT_EQ(notation::render_counts(t), c.counts);
    if (c.nights != nullptr) {
      EXPECT_EQ(notation::render_nights(rows, t.nights), c.nights);
    }
  }
}

TEST(ComputeStreakTimeline, StatusWords) {
  using timeline::NightSeriesStatus;
  EXPECT_EQ(timeline::to_string(NightSeriesStatus::Clean), "clean");
  EXPECT_EQ(timeline::to_string(NightSeriesStatus::Fall), "fall");
  EXPECT_EQ(timeline::to_string(NightSeriesStatus::Pardoned), "pardoned");
  EXPECT_EQ(timeline::to_string(NightSeriesStatus::Unverified), "unverified");
  EXPECT_EQ(timeline::to_string(NightSeriesStatus::Paused), "paused");
}

// ---------------------------------------------------------------------------------------------
// Arbitrary rows: never a crash, and the results keep their shape.

TEST(StreakPipeline, ArbitraryRowsKeepTheResultsInShape) {
  std::mt19937 rng(20250301);
  const auto pick = [&](const auto& options) { return options[rng() % options.size()]; };
  const std::vector<std::string> types = {"window_started", "window_completed", "monitoring_gap",
                                          "pause_used",     "violation",        "clock_jump",
                                          "grace_started",  "agent_started"};
  const std::vector<std::string> zones = {
      "UTC", "Europe/Berlin", "America/New_York", "Mars/Olympus", "", "Pacific/Kiritimati"};
  const std::vector<std::string> texts = {"2025-03-01",
                                          "2025-3-4",
                                          "2025-02-30",
                                          "x",
                                          "",
                                          "2025-03-02T01:00:00Z",
                                          "2025-03-01T21:00:00+05:00",
                                          "1999-12-31",
                                          "powered_off",
                                          "slept",
                                          "unexplained"};
  const std::vector<std::string> keys = {"night", "planned_end", "clean", "unverified",
                                         "kind",  "from",        "to"};
  const auto value = [&]() -> nlohmann::json {
    switch (rng() % 7) {
      case 0: return nullptr;
      case 1: return rng() % 2 == 0;
      case 2: return static_cast<int>(rng() % 100) - 50;
      case 3: return 1.5;
      case 4: return nlohmann::json::array({pick(texts)});
      case 5: return nlohmann::json::object();
      default: return pick(texts);
    }
  };
  const auto payload = [&]() -> nlohmann::json {
    if (rng() % 6 == 0) return value();
    nlohmann::json p = nlohmann::json::object();
    for (unsigned i = rng() % 5; i > 0; --i) p[pick(keys)] = value();
    return p;
  };
  // The ends of the representable range come up in a few rounds only: a row in 1677 lists every
  // night from then on.
  bool extremes = false;
  const auto instant = [&]() -> time::Instant {
    switch (extremes ? rng() % 20 : 2) {
      case 0: return time::Instant::max();
      case 1: return time::Instant::min();
      default: return at("2025-03-01T00:00:00Z") + std::chrono::minutes(rng() % (60 * 24 * 12));
    }
  };
  for (int round = 0; round < 300; ++round) {
    extremes = round % 50 == 0;
    std::vector<EventRow> rows;
    for (unsigned i = rng() % 40; i > 0; --i) {
      EventRow r;
      r.type = pick(types);
      r.local_tz = pick(zones);
      r.payload = payload();
      r.device_key = rng() % 4 == 0 ? "B" : "b";
      r.event_id = std::to_string(rng() % 30);
      r.seq = static_cast<std::int64_t>(rows.size());
      r.occurred_at = instant();
      rows.push_back(std::move(r));
    }
    timeline::PardonSet pardons;
    for (unsigned i = rng() % 3; i > 0; --i) pardons.insert(std::to_string(rng() % 30));
    const time::Instant now = extremes && rng() % 2 == 0 ? time::Instant::max() : instant();

    const auto v = timeline::streak_pipeline_verdicts(rows, pardons, now);
    const auto t = timeline::compute_streak_timeline(rows, pardons, now);
    ASSERT_EQ(t.today, v.today);
    ASSERT_TRUE(std::is_sorted(v.series.begin(), v.series.end(),
                               [](const auto& a, const auto& b) { return a.first < b.first; }));
    ASSERT_GE(t.longest_days, t.current_days);
    for (std::size_t i = 1; i < t.nights.size(); ++i)
      ASSERT_LT(t.nights[i - 1].date, t.nights[i].date);
    for (const auto& n : t.nights) {
      ASSERT_GE(n.streak_at_night, 0);
      ASSERT_LE(n.streak_at_night, t.longest_days);
      if (n.dark_break) {
        ASSERT_FALSE(n.monitored);
      }
    }
    const auto windows = streak::segment_events_into_windows(rows);
    for (const auto& w : windows) {
      ASSERT_FALSE(w.events.empty());
      ASSERT_EQ(w.events.front().type, "window_started");
    }
  }
}

}  // namespace
}  // namespace lumenwick::vevevovi

#include "lumenwick/time/local.h"

#include <gtest/gtest.h>

#include <cctz/civil_time.h>
#include <cctz/time_zone.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace lumenwick::time {
namespace {

using namespace std::chrono_literals;

date::year_month_day ymd(int y, unsigned m, unsigned d) {
  return date::year_month_day{date::year{y}, date::month{m}, date::day{d}};
}

Instant utc(const char* text) {
  const auto t = parse_rfc3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(Instant{});
}

Zone zone(const char* name) {
  auto z = Zone::find(name);
  EXPECT_TRUE(z.has_value()) << z.error();
  return z.value_or(Zone::utc());
}

TEST(LocalDates, FormatAndParse) {
  EXPECT_EQ(format_date(ymd(2025, 3, 1)), "2025-03-01");
  EXPECT_EQ(format_date(ymd(999, 12, 31)), "0999-12-31");
  EXPECT_EQ(month_key(ymd(2025, 3, 31)), "2025-03");
  EXPECT_EQ(parse_date("2025-03-01"), ymd(2025, 3, 1));
  EXPECT_EQ(parse_date("2024-02-29"), ymd(2024, 2, 29));
  EXPECT_EQ(parse_month_key("2025-12"), (date::year_month{date::year{2025}, date::month{12}}));

  for (const char* bad :
       {"", "2025-3-01", "2025-03-1", "2025/03/01", "2025-03-01 ", "2025-02-29", "2025-04-31",
        "2025-13-01", "2025-00-10", "2025-03-00", "2025-03-01T", "+025-03-01", "20250301"}) {
    EXPECT_EQ(parse_date(bad), std::nullopt) << bad;
  }
  for (const char* bad :
       {"", "2025-3", "2025-13", "2025-00", "2025-03-01", "2025/03", "202503", "2025-0a"}) {
    EXPECT_EQ(parse_month_key(bad), std::nullopt) << bad;
  }
}

TEST(LocalDates, WeekdayStartsMonday) {
  EXPECT_EQ(weekday_monday0(ymd(2025, 3, 3)), 0);  // Monday
  EXPECT_EQ(weekday_monday0(ymd(2025, 3, 1)), 5);  // Saturday
  EXPECT_EQ(weekday_monday0(ymd(2025, 3, 2)), 6);  // Sunday
  EXPECT_EQ(weekday_monday0(ymd(1970, 1, 1)), 3);  // Thursday
}

TEST(Zone, UnknownNamesAreErrors) {
  // Only names of the zone database count: no paths, no files of the database that are not
  // zones, no aliases made up from offsets.
  for (const std::string& name : std::vector<std::string>{"Mars/Olympus_Mons",
                                                          "",
                                                          "europe/berlin",
                                                          "../../etc/passwd",
                                                          "Europe/Berlin/",
                                                          std::string("Europe/Berlin\0x", 15),
                                                          "Europe",
                                                          "Europe//Berlin",
                                                          "./Europe/Berlin",
                                                          "Europe/../Europe/Berlin",
                                                          "/usr/share/zoneinfo/Europe/Berlin",
                                                          "/etc/localtime",
                                                          "file:Europe/Berlin",
                                                          "Fixed/UTC+01:00:00",
                                                          "posix/Europe/Berlin",
                                                          "right/UTC",
                                                          "posixrules",
                                                          "Factory",
                                                          "zone.tab",
                                                          "tzdata.zi"}) {
    const auto z = Zone::find(name);
    ASSERT_FALSE(z.has_value()) << name;
    EXPECT_EQ(z.error(), "Unknown time zone: " + name);
  }
  EXPECT_EQ(zone("Europe/Berlin").name(), "Europe/Berlin");
  EXPECT_EQ(zone("Asia/Calcutta").name(), "Asia/Calcutta");  // an alias keeps its own name
  EXPECT_EQ(zone("Etc/UTC").name(), "Etc/UTC");
  EXPECT_EQ(zone("Europe/Berlin"), zone("Europe/Berlin"));
  EXPECT_EQ(zone("UTC"), Zone::utc());
  EXPECT_EQ(Zone::utc().name(), "UTC");
  EXPECT_EQ(Zone::utc().utc_offset(utc("2025-07-01T00:00:00Z")), 0s);
}

TEST(Zone, ToLocalAroundTransitions) {
  struct Case {
    const char* zone;
    const char* instant;
    date::year_month_day date;
    int hour, minute, second;
    std::chrono::seconds offset;
  };
  const std::vector<Case> cases = {
      {"Europe/Berlin", "2025-01-15T20:00:00Z", ymd(2025, 1, 15), 21, 0, 0, 3600s},
      {"Europe/Berlin", "2025-07-01T19:00:00Z", ymd(2025, 7, 1), 21, 0, 0, 7200s},
      {"Europe/Berlin", "2025-03-30T00:59:59Z", ymd(2025, 3, 30), 1, 59, 59, 3600s},
      {"Europe/Berlin", "2025-03-30T01:00:00Z", ymd(2025, 3, 30), 3, 0, 0, 7200s},
      {"Europe/Berlin", "2025-10-26T00:30:00Z", ymd(2025, 10, 26), 2, 30, 0, 7200s},
      {"Europe/Berlin", "2025-10-26T01:30:00Z", ymd(2025, 10, 26), 2, 30, 0, 3600s},
      {"Europe/Berlin", "2025-12-31T23:30:00Z", ymd(2026, 1, 1), 0, 30, 0, 3600s},
      {"America/New_York", "2025-03-02T03:00:00Z", ymd(2025, 3, 1), 22, 0, 0, -18000s},
      {"America/New_York", "2025-03-09T07:00:00Z", ymd(2025, 3, 9), 3, 0, 0, -14400s},
      {"America/New_York", "2025-11-02T05:30:00Z", ymd(2025, 11, 2), 1, 30, 0, -14400s},
      {"America/New_York", "2025-11-02T06:30:00Z", ymd(2025, 11, 2), 1, 30, 0, -18000s},
      // Past the last transition the zone file lists, its daylight-saving rule still applies.
      {"Europe/Berlin", "2038-07-01T19:00:00Z", ymd(2038, 7, 1), 21, 0, 0, 7200s},
      {"Europe/Berlin", "2038-03-28T00:59:59Z", ymd(2038, 3, 28), 1, 59, 59, 3600s},
      {"Europe/Berlin", "2038-03-28T01:00:00Z", ymd(2038, 3, 28), 3, 0, 0, 7200s},
      {"Europe/Berlin", "2038-10-31T00:30:00Z", ymd(2038, 10, 31), 2, 30, 0, 7200s},
      {"Europe/Berlin", "2038-10-31T01:30:00Z", ymd(2038, 10, 31), 2, 30, 0, 3600s},
      {"Europe/Berlin", "2100-01-15T20:00:00Z", ymd(2100, 1, 15), 21, 0, 0, 3600s},
      {"Europe/Berlin", "2100-07-01T19:00:00Z", ymd(2100, 7, 1), 21, 0, 0, 7200s},
      {"America/New_York", "2038-07-01T01:00:00Z", ymd(2038, 6, 30), 21, 0, 0, -14400s},
      {"America/New_York", "2100-03-14T06:59:59Z", ymd(2100, 3, 14), 1, 59, 59, -18000s},
      {"America/New_York", "2100-03-14T07:00:00Z", ymd(2100, 3, 14), 3, 0, 0, -14400s},
      {"America/New_York", "2100-11-07T05:30:00Z", ymd(2100, 11, 7), 1, 30, 0, -14400s},
      {"America/New_York", "2100-11-07T06:30:00Z", ymd(2100, 11, 7), 1, 30, 0, -18000s},
      {"Asia/Kolkata", "2025-03-01T21:00:00Z", ymd(2025, 3, 2), 2, 30, 0, 19800s},
      {"UTC", "1969-12-31T23:59:59Z", ymd(1969, 12, 31), 23, 59, 59, 0s},
  };
  for (const auto& c : cases) {
    const Zone z = zone(c.zone);
    const Instant t = utc(c.instant);
    const LocalDateTime local = z.to_local(t);
    SCOPED_TRACE(std::string(c.zone) + " " + c.instant);
    EXPECT_EQ(local.date, c.date);
    EXPECT_EQ(local.hour, std::chrono::hours{c.hour});
    EXPECT_EQ(local.minute, std::chrono::minutes{c.minute});
    EXPECT_EQ(local.second, std::chrono::seconds{c.second});
    EXPECT_EQ(local.subsecond, 0ns);
    EXPECT_EQ(z.local_date(t), c.date);
    EXPECT_EQ(z.local_hour(t), static_cast<unsigned>(c.hour));
    EXPECT_EQ(z.utc_offset(t), c.offset);
  }

  const LocalDateTime frac = zone("Europe/Berlin").to_local(utc("1969-12-31T23:59:59.25Z"));
  EXPECT_EQ(frac.date, ymd(1970, 1, 1));
  EXPECT_EQ(frac.hour, 0h);
  EXPECT_EQ(frac.second, 59s);
  EXPECT_EQ(frac.subsecond, 250ms);
}

// The streak pipeline holds far-away instants at the ends of the range; reading them locally
// must neither overflow nor wrap into the other century.
TEST(Zone, ToLocalAtTheEndsOfTheRange) {
  for (const char* name : {"UTC", "Europe/Berlin", "America/New_York", "Pacific/Kiritimati"}) {
    SCOPED_TRACE(name);
    auto zone = Zone::find(name);
    ASSERT_TRUE(zone);
    EXPECT_EQ(int(zone->to_local(Instant::min()).date.year()), 1677);
    EXPECT_EQ(int(zone->to_local(Instant::max()).date.year()), 2262);
  }
}

TEST(Zone, FromLocalAmbiguousAndNonexistent) {
  struct Case {
    const char* zone;
    date::year_month_day date;
    std::chrono::seconds since_midnight;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"Europe/Berlin", ymd(2025, 1, 15), 21h, "2025-01-15T20:00:00Z"},
      {"Europe/Berlin", ymd(2025, 7, 1), 21h, "2025-07-01T19:00:00Z"},
      // Spring forward: 02:00-03:00 does not exist; wall times in the gap move forward by it.
      {"Europe/Berlin", ymd(2025, 3, 30), 1h + 59min + 59s, "2025-03-30T00:59:59Z"},
      {"Europe/Berlin", ymd(2025, 3, 30), 2h, "2025-03-30T01:00:00Z"},
      {"Europe/Berlin", ymd(2025, 3, 30), 2h + 30min, "2025-03-30T01:30:00Z"},
      {"Europe/Berlin", ymd(2025, 3, 30), 3h, "2025-03-30T01:00:00Z"},
      // Fall back: 02:00-03:00 happens twice; the earlier one counts.
      {"Europe/Berlin", ymd(2025, 10, 26), 2h + 30min, "2025-10-26T00:30:00Z"},
      {"Europe/Berlin", ymd(2025, 10, 26), 3h, "2025-10-26T02:00:00Z"},
      {"Europe/Berlin", ymd(2025, 10, 26), 1h + 59min, "2025-10-25T23:59:00Z"},
      {"America/New_York", ymd(2025, 3, 9), 2h + 30min, "2025-03-09T07:30:00Z"},
      {"America/New_York", ymd(2025, 3, 9), 3h, "2025-03-09T07:00:00Z"},
      {"America/New_York", ymd(2025, 11, 2), 1h + 30min, "2025-11-02T05:30:00Z"},
      {"America/New_York", ymd(2025, 11, 2), 2h, "2025-11-02T07:00:00Z"},
      {"America/New_York", ymd(2025, 3, 1), 21h, "2025-03-02T02:00:00Z"},
      // Seconds past one day roll into the next.
      {"UTC", ymd(2025, 3, 1), 25h, "2025-03-02T01:00:00Z"},
      // Dates whose seconds since 1970 do not fit 32 bits.
      {"UTC", ymd(2038, 1, 20), 21h, "2038-01-20T21:00:00Z"},
      {"UTC", ymd(1901, 12, 13), 0s, "1901-12-13T00:00:00Z"},
      // Past the last listed transition: the same folds and gaps, by the zone's rule.
      {"Europe/Berlin", ymd(2038, 7, 1), 21h, "2038-07-01T19:00:00Z"},
      {"Europe/Berlin", ymd(2038, 3, 28), 1h + 59min + 59s, "2038-03-28T00:59:59Z"},
      {"Europe/Berlin", ymd(2038, 3, 28), 2h + 30min, "2038-03-28T01:30:00Z"},
      {"Europe/Berlin", ymd(2038, 3, 28), 3h, "2038-03-28T01:00:00Z"},
      {"Europe/Berlin", ymd(2038, 10, 31), 1h + 59min, "2038-10-30T23:59:00Z"},
      {"Europe/Berlin", ymd(2038, 10, 31), 2h + 30min, "2038-10-31T00:30:00Z"},
      {"Europe/Berlin", ymd(2038, 10, 31), 3h, "2038-10-31T02:00:00Z"},
      {"Europe/Berlin", ymd(2100, 7, 1), 21h, "2100-07-01T19:00:00Z"},
      {"America/New_York", ymd(2100, 3, 13), 21h, "2100-03-14T02:00:00Z"},
      {"America/New_York", ymd(2100, 3, 14), 2h + 30min, "2100-03-14T07:30:00Z"},
      {"America/New_York", ymd(2100, 3, 14), 3h, "2100-03-14T07:00:00Z"},
      {"America/New_York", ymd(2100, 11, 7), 1h + 30min, "2100-11-07T05:30:00Z"},
      {"America/New_York", ymd(2100, 11, 7), 2h, "2100-11-07T07:00:00Z"},
  };
  for (const auto& c : cases) {
    const Instant got = zone(c.zone).from_local(c.date, c.since_midnight);
    EXPECT_EQ(utc_rfc3339_z(got), c.expected)
        << c.zone << " " << format_date(c.date) << " +" << c.since_midnight.count() << "s";
  }
}

TEST(Zone, RoundTripsEveryHalfHourAcrossBothTransitions) {
  // Outside the ambiguous hour, local -> UTC -> local gives the same wall time back.
  const Zone berlin = zone("Europe/Berlin");
  for (auto t = utc("2025-10-25T20:00:00Z"); t < utc("2025-10-26T06:00:00Z"); t += 30min) {
    const LocalDateTime local = berlin.to_local(t);
    const Instant back = berlin.from_local(local.date, local.hour + local.minute + local.second);
    if (t >= utc("2025-10-26T01:00:00Z") && t < utc("2025-10-26T02:00:00Z")) {
      EXPECT_EQ(back, t - 1h) << rfc3339_offset(t);  // second pass: answers the first
    } else {
      EXPECT_EQ(back, t) << rfc3339_offset(t);
    }
  }
}

}  // namespace
}  // namespace lumenwick::time

namespace lumenwick::time {
namespace {

// The offsets and wall times a thread reads again and again are answered from what it read
// before: the answers must stay the zone library's own, whatever the order of the readings, with
// more zones in play than are kept, around every transition (a skipped day, half-hour shifts,
// daylight saving that ended) and far from them.
TEST(Zone, KeptOffsetsGiveTheZoneLibrarysAnswersInAnyOrder) {
  const std::vector<std::string> names = {"Europe/Berlin",
                                          "America/New_York",
                                          "Australia/Lord_Howe",
                                          "Pacific/Apia",
                                          "America/Sao_Paulo",
                                          "Asia/Kolkata",
                                          "UTC"};
  struct Reading {
    std::size_t zone;
    std::int64_t second;
  };
  std::vector<Reading> readings;
  std::vector<cctz::time_zone> library(names.size());
  for (std::size_t z = 0; z < names.size(); ++z) {
    ASSERT_TRUE(cctz::load_time_zone(names[z], &library[z])) << names[z];
    // Each transition from 1990 to 2100, a second either side, and half way to the next.
    auto tp = cctz::time_point<cctz::seconds>(cctz::seconds(631152000));  // 1990-01-01
    const std::int64_t end = 4102444800;                                  // 2100-01-01
    cctz::time_zone::civil_transition trans;
    std::int64_t previous = tp.time_since_epoch().count();
    while (library[z].next_transition(tp, &trans)) {
      tp = library[z].lookup(trans.to).trans;
      const std::int64_t at = tp.time_since_epoch().count();
      if (at > end) break;
      for (std::int64_t d : {-86400 * 2 - 1, -3601, -1, 0, 1, 3599, 86400 * 2})
        readings.push_back({z, at + d});
      readings.push_back({z, previous + (at - previous) / 2});
      previous = at;
    }
    for (std::int64_t s = 631152000; s < end; s += 86400 * 37 + 4321) readings.push_back({z, s});
  }

  const auto check = [&](const std::vector<Reading>& order, const char* how) {
    SCOPED_TRACE(how);
    std::size_t wrong = 0;
    for (const auto& r : order) {
      const Zone z = zone(names[r.zone].c_str());
      const auto tp = cctz::time_point<cctz::seconds>(cctz::seconds(r.second));
      const int offset = library[r.zone].lookup(tp).offset;
      const Instant t{std::chrono::seconds{r.second}};
      if (z.utc_offset(t) != std::chrono::seconds{offset}) {
        if (++wrong < 5) ADD_FAILURE() << names[r.zone] << " offset at " << r.second;
      }
      // The wall time read there, and wall times near it (in a gap, repeated, or plain), back
      // to instants as the zone library gives them (the earlier of two, past a gap).
      const std::int64_t wall = r.second + offset;
      for (std::int64_t d : {0, -1800, 1800, -7200, 7200}) {
        const std::int64_t w = wall + d;
        const std::int64_t day = w >= 0 ? w / 86400 : (w - 86399) / 86400;
        const auto date = date::year_month_day{date::sys_days{date::days{day}}};
        const auto expected =
            library[r.zone].lookup(cctz::civil_second(1970, 1, 1, 0, 0, 0) + w).pre;
        const Instant got = z.from_local(date, std::chrono::seconds{w - day * 86400});
        if (got != Instant{std::chrono::seconds{expected.time_since_epoch().count()}}) {
          if (++wrong < 5) ADD_FAILURE() << names[r.zone] << " wall time " << w;
        }
      }
    }
    EXPECT_EQ(wrong, 0u);
  };

  check(readings, "zone by zone, in time order");
  std::vector<Reading> shuffled = readings;
  std::mt19937_64 rng(20261217);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  check(shuffled, "shuffled across zones");
  std::vector<Reading> backwards(readings.rbegin(), readings.rend());
  check(backwards, "in reverse");
  // Another thread keeps its own readings.
  std::thread other([&] { check(shuffled, "on another thread"); });
  other.join();
}

}  // namespace
}  // namespace lumenwick::time

namespace lumenwick::time {
namespace {

// What a rule of local times of day decides at `t`: the local date and which side of each mark
// the time of day is on.
struct LocalRule {
  date::year_month_day date;
  std::vector<bool> past;
  friend bool operator==(const LocalRule&, const LocalRule&) = default;
};

LocalRule rule_at(const Zone& z, Instant t, const std::vector<std::uint32_t>& marks) {
  const LocalDateTime local = z.to_local(t);
  const auto of_day = static_cast<std::uint32_t>(local.hour.count() * 3600 +
                                                 local.minute.count() * 60 + local.second.count());
  LocalRule r{local.date, {}};
  for (const auto m : marks) r.past.push_back(of_day >= m);
  return r;
}

// From any instant, the next mark holds the rule's answer up to it, and is a real change: the
// time of day reaches a mark there or the offset changes. Around transitions of every kind
// (daylight saving at 02:00 and at midnight, half-hour shifts, a skipped day) and far from them.
TEST(Zone, NextLocalMarkHoldsEveryLocalRuleUpToIt) {
  const std::vector<std::string> names = {
      "Europe/Berlin",  "America/New_York", "Australia/Lord_Howe", "Pacific/Apia",
      "America/Havana", "Asia/Kolkata",     "America/Santiago",    "UTC"};
  const std::vector<std::vector<std::uint32_t>> mark_sets = {
      {0}, {0, 21 * 3600, 6 * 3600}, {0, 23 * 3600 + 30 * 60, 30 * 60}, {0, 2 * 3600 + 1800, 3600}};
  std::mt19937_64 rng(20261218);
  std::size_t checked = 0;
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    const Zone z = zone(name.c_str());
    // Instants near each transition from 2009 to 2030, and some anywhere.
    std::vector<Instant> starts;
    Instant at = utc("2009-01-01T00:00:00Z");
    const Instant end = utc("2030-01-01T00:00:00Z");
    while (starts.size() < 40) {
      const Instant next = z.next_offset_change(at);
      if (next >= end) break;
      for (const std::chrono::seconds d :
           std::initializer_list<std::chrono::seconds>{-26h, -90min, -1s, 0s, 1s}) {
        starts.push_back(next + d);
      }
      at = next + 1s;
    }
    std::uniform_int_distribution<std::int64_t> anywhere(1230768000, 1893456000);
    for (int i = 0; i < 20; ++i) {
      starts.push_back(Instant{std::chrono::seconds{anywhere(rng)} +
                               std::chrono::milliseconds{anywhere(rng) % 1000}});
    }
    for (const auto& marks : mark_sets) {
      for (const Instant t : starts) {
        const Instant mark = next_local_mark(z, t, marks);
        ASSERT_GT(mark, t);
        ASSERT_LE(mark - t, 24h) << "midnight is among the marks";
        const LocalRule there = rule_at(z, t, marks);
        // Every second up to the mark near its two ends, and every minute in between.
        std::vector<Instant> probes;
        for (auto d = 0s; d < 3s; d += 1s) probes.push_back(t + d);
        for (auto d = 0s; d < 3s; d += 1s) probes.push_back(mark - 1ns - d);
        for (Instant p = t; p < mark; p += 61s) probes.push_back(p);
        for (const Instant p : probes) {
          if (p < t || p >= mark) continue;
          ASSERT_EQ(rule_at(z, p, marks), there)
              << "at " << (p - t).count() << " ns after the start, before the mark";
        }
        const bool offset_changes = z.utc_offset(mark) != z.utc_offset(mark - 1ns);
        const LocalDateTime local = z.to_local(mark);
        const auto of_day = static_cast<std::uint32_t>(
            local.hour.count() * 3600 + local.minute.count() * 60 + local.second.count());
        const bool on_a_mark =
            local.subsecond == 0ns && std::find(marks.begin(), marks.end(), of_day) != marks.end();
        EXPECT_TRUE(offset_changes || on_a_mark) << "the mark is a change, not an early guess";
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 1000u);
}

}  // namespace
}  // namespace lumenwick::time

#include "lumenwick/time/instant.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumenwick::time {
namespace {

using std::chrono::nanoseconds;

Instant at(std::int64_t secs, std::int64_t nanos = 0) {
  return from_unix_seconds(secs) + nanoseconds{nanos};
}

TEST(Rfc3339Format, ThreeForms) {
  struct Case {
    Instant t;
    std::string z;
    std::string offset;
    std::string z_fraction;
  };
  const std::vector<Case> cases = {
      {at(1740862800), "2025-03-01T21:00:00Z", "2025-03-01T21:00:00+00:00", "2025-03-01T21:00:00Z"},
      {at(1740862800, 500'000'000), "2025-03-01T21:00:00Z", "2025-03-01T21:00:00.500+00:00",
       "2025-03-01T21:00:00.500Z"},
      {at(1740862800, 1'000'000), "2025-03-01T21:00:00Z", "2025-03-01T21:00:00.001+00:00",
       "2025-03-01T21:00:00.001Z"},
      {at(1740862800, 1'000), "2025-03-01T21:00:00Z", "2025-03-01T21:00:00.000001+00:00",
       "2025-03-01T21:00:00.000001Z"},
      {at(1740862800, 123'456'000), "2025-03-01T21:00:00Z", "2025-03-01T21:00:00.123456+00:00",
       "2025-03-01T21:00:00.123456Z"},
      {at(1740862800, 1), "2025-03-01T21:00:00Z", "2025-03-01T21:00:00.000000001+00:00",
       "2025-03-01T21:00:00.000000001Z"},
      {at(1740862800, 999'999'999), "2025-03-01T21:00:00Z", "2025-03-01T21:00:00.999999999+00:00",
       "2025-03-01T21:00:00.999999999Z"},
      {at(0), "1970-01-01T00:00:00Z", "1970-01-01T00:00:00+00:00", "1970-01-01T00:00:00Z"},
      // Before 1970 the fraction still counts forward from the earlier whole second.
      {at(0, -1), "1969-12-31T23:59:59Z", "1969-12-31T23:59:59.999999999+00:00",
       "1969-12-31T23:59:59.999999999Z"},
      {at(-1, -500'000'000), "1969-12-31T23:59:58Z", "1969-12-31T23:59:58.500+00:00",
       "1969-12-31T23:59:58.500Z"},
      {at(-86400 * 365), "1969-01-01T00:00:00Z", "1969-01-01T00:00:00+00:00",
       "1969-01-01T00:00:00Z"},
      {at(951782400), "2000-02-29T00:00:00Z", "2000-02-29T00:00:00+00:00", "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utc_rfc3339_z(c.t), c.z);
    EXPECT_EQ(rfc3339_offset(c.t), c.offset);
    EXPECT_EQ(rfc3339_z_fraction(c.t), c.z_fraction);
    // Every written form reads back; the whole-second form loses the fraction toward earlier.
    EXPECT_EQ(parse_rfc3339(c.offset), c.t) << c.offset;
    EXPECT_EQ(parse_rfc3339(c.z_fraction), c.t) << c.z_fraction;
    EXPECT_EQ(parse_rfc3339(c.z), std::chrono::floor<std::chrono::seconds>(c.t)) << c.z;
  }
}

TEST(UnixSeconds, FloorsTowardEarlier) {
  EXPECT_EQ(unix_seconds(at(1740862800, 999'999'999)), 1740862800);
  EXPECT_EQ(unix_seconds(at(0, -1)), -1);
  EXPECT_EQ(unix_seconds(from_unix_seconds(-5)), -5);
}

TEST(ParseRfc3339, AcceptsAndConvertsToUtc) {
  struct Case {
    std::string text;
    Instant expected;
  };
  const Instant base = at(1740862800);  // 2025-03-01T21:00:00Z
  const std::vector<Case> cases = {
      {"2025-03-01T21:00:00Z", base},
      {"2025-03-01t21:00:00z", base},
      {"2025-03-01 21:00:00Z", base},
      {"2025-03-01T21:00:00+00:00", base},
      {"2025-03-01T21:00:00-00:00", base},
      {"2025-03-01T22:00:00+01:00", base},
      {"2025-03-02T02:30:00+05:30", base},
      {"2025-03-01T16:00:00-05:00", base},
      {"2025-03-02T20:59:00+23:59", base},
      {"2025-03-01T21:00:00.5Z", base + nanoseconds{500'000'000}},
      {"2025-03-01T21:00:00.000001Z", base + nanoseconds{1'000}},
      {"2025-03-01T21:00:00.123456789Z", base + nanoseconds{123'456'789}},
      {"2025-03-01T21:00:00.1234567891234Z", base + nanoseconds{123'456'789}},  // truncated
      {"2025-03-01T23:00:00.25+02:00", base + nanoseconds{250'000'000}},
      {"1969-12-31T23:59:59.999999999Z", at(0, -1)},
      {"1970-01-01T01:00:00+01:00", at(0)},
      {"2024-02-29T00:00:00Z", at(1709164800)},
      {"2025-12-31T23:59:59Z", at(1767225599)},
      // A leap second reads as the first instant of the next minute, whatever the offset and
      // whatever its fraction, so it never sorts after the second that follows it.
      {"2016-12-31T23:59:60Z", at(1483228800)},
      {"2016-12-31T18:59:60-05:00", at(1483228800)},
      {"2017-01-01T05:29:60+05:30", at(1483228800)},
      {"2015-06-30T23:59:60.5Z", at(1435708800)},
      {"2015-06-30T23:59:60.999999999z", at(1435708800)},
      {"2025-03-01T20:59:60Z", base},
      // The form the log writes, at the edges of its common years, and just past them.
      {"2025-03-01T21:00:00.5+00:00", base + nanoseconds{500'000'000}},
      {"2024-12-31T23:59:59.999999999+00:00", at(1735689599, 999'999'999)},
      {"2025-03-01T23:59:59+00:00", at(1740873599)},
      {"2025-01-31T00:00:00+00:00", at(1738281600)},
      {"2000-02-29T12:00:00+00:00", at(951825600)},
      {"1678-01-01T00:00:00Z", at(-9214560000)},
      {"1677-12-31T23:59:59Z", at(-9214560001)},
      {"1677-09-21T00:12:44+00:00", at(-9223372036)},
      {"2261-12-31T23:59:59.999999999+00:00", at(9214646399, 999'999'999)},
      {"2262-01-01T00:00:00Z", at(9214646400)},
      {"2262-04-11T23:47:16.854775807+00:00", at(9223372036, 854'775'807)},
  };
  for (const auto& c : cases) {
    const auto got = parse_rfc3339(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.expected) << c.text << " -> " << rfc3339_offset(*got);
  }
}

TEST(ParseRfc3339, RejectsMalformed) {
  const std::vector<std::string> bad = {
      "",
      "2025-03-01",
      "2025-03-01T21:00:00",        // no offset
      "2025-03-01T21:00Z",          // no seconds
      "2025-03-01T21:00:00+0100",   // offset without colon
      "2025-03-01T21:00:00+01",     // offset without minutes
      "2025-03-01T21:00:00+24:00",  // offset hour out of range
      "2025-03-01T21:00:00+01:60",
      "2025-03-01T21:00:00.Z",     // empty fraction
      "2025-03-01T21:00:00,5Z",    // comma fraction
      "2025-03-01T21:00:00Zjunk",  // trailing text
      "2025-03-01T21:00:00Z ",
      " 2025-03-01T21:00:00Z",
      "2025-13-01T21:00:00Z",
      "2025-00-01T21:00:00Z",
      "2025-04-31T21:00:00Z",
      "2025-02-29T21:00:00Z",  // not a leap year
      "2025-03-00T21:00:00Z",
      "2025-03-01T24:00:00Z",
      "2025-03-01T21:60:00Z",
      "2025-03-01T21:00:61Z",  // only 60 is a leap second
      "2025-03-01T21:00:99Z",
      "2016-12-31T23:60:00Z",  // a leap second lives in the seconds field only
      "2016-12-31T24:00:60Z",
      "2025-3-01T21:00:00Z",
      "25-03-01T21:00:00Z",
      "2025-03-01X21:00:00Z",
      "2025-03-01T21:00:00+01:00:00",
      "2025-03-01T2a:00:00Z",
      "+025-03-01T21:00:00Z",
      "2025-03-01T21:00:00 +01:00",
      "9999-12-31T23:59:59Z",  // outside the nanosecond range of an Instant
      "0001-01-01T00:00:00Z",
      "2262-04-11T23:47:16.854775808+00:00",
      "1677-09-21T00:12:43Z",
      // The form the log writes, each field broken in turn.
      "1900-02-29T00:00:00+00:00",
      "2100-02-29T00:00:00+00:00",
      "2025-06-31T00:00:00+00:00",
      "2025-09-31T00:00:00+00:00",
      "2025-11-31T00:00:00+00:00",
      "2025-01-32T00:00:00+00:00",
      "2025-03-01T24:00:00+00:00",
      "2025-03-01T23:60:00+00:00",
      "2O25-03-01T21:00:00+00:00",
      "202:-03-01T21:00:00+00:00",
      "2025-0/-01T21:00:00+00:00",
      "2025-03-0:T21:00:00+00:00",
      "2025-03-01T/1:00:00+00:00",
      "2025-03-01T21:0:00+00:00",
      "2025-03-01T21:00:/0+00:00",
      "2025-03-01T21:00:00.+00:00",
      "2025-03-01T21:00:00.5",
      "2025-03-01T21:00:00.5x+00:00",
      "2025-03-01T21:00:00+00:0",
      "2025-03-01T21:00:00+00:000",
      "2025-03-01T21:00:00+0000Z",
      "2025-03-01T21:00:00+00:00Z",
      "2025-03-01T21:00:00Z0",
      "2025-03-01T21:00:00+00;00",
      "2025-03-01T21:00:00 00:00",
  };
  for (const auto& text : bad) {
    EXPECT_EQ(parse_rfc3339(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace lumenwick::time

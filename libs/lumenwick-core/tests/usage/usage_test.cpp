#include "lumenwick/usage/usage.h"

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumenwick/time/instant.h"

namespace lumenwick::usage {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

time::Instant at(const std::string& text) {
  auto t = time::parse_rfc3339(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(time::Instant{});
}

TEST(HourFloor, CutsToTheStartOfTheUtcHour) {
  struct Case {
    time::Instant in;
    time::Instant out;
  };
  const std::vector<Case> cases{
      {at("2025-03-01T21:59:59.999Z"), at("2025-03-01T21:00:00Z")},
      {at("2025-03-01T21:00:00Z"), at("2025-03-01T21:00:00Z")},
      {at("2025-03-01T21:00:00.000000001Z"), at("2025-03-01T21:00:00Z")},
      {at("2025-03-01T23:30:00+05:30"), at("2025-03-01T18:00:00Z")},
      {at("1969-12-31T23:30:15.5Z"), at("1969-12-31T23:00:00Z")},
      {at("1970-01-01T00:00:00Z"), at("1970-01-01T00:00:00Z")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hour_floor(c.in), c.out) << time::rfc3339_z_fraction(c.in);
  }
}

TEST(HourBuckets, SplitsSamplesAtHourBoundaries) {
  struct Case {
    const char* label;
    time::Instant previous;
    time::Instant now;
    std::vector<HourBucket> expected;
  };
  const auto h20 = at("2025-03-01T20:00:00Z");
  const auto h21 = at("2025-03-01T21:00:00Z");
  const std::vector<Case> cases{
      {"across the boundary",
       at("2025-03-01T20:59:50Z"),
       at("2025-03-01T21:00:20Z"),
       {{h20, 10}, {h21, 20}}},
      {"inside one hour", at("2025-03-01T21:10:00Z"), at("2025-03-01T21:10:30Z"), {{h21, 30}}},
      {"an hour's gap credits the last minute only",
       at("2025-03-01T20:00:30Z"),
       at("2025-03-01T21:00:30Z"),
       {{h20, 30}, {h21, 30}}},
      {"a day's gap", at("2025-02-28T21:30:00Z"), at("2025-03-01T21:30:00Z"), {{h21, 60}}},
      {"ending on the hour", at("2025-03-01T20:59:00Z"), h21, {{h20, 60}}},
      {"starting on the hour", h21, at("2025-03-01T21:00:45Z"), {{h21, 45}}},
      {"each piece drops its fraction",
       at("2025-03-01T20:59:29.5Z"),
       at("2025-03-01T21:00:30.5Z"),
       {{h20, 29}, {h21, 30}}},
      {"the whole span drops its fraction first",
       at("2025-03-01T20:59:59.5Z"),
       at("2025-03-01T21:00:01.2Z"),
       {{h21, 1}}},
      {"a piece of less than a second gives nothing",
       at("2025-03-01T20:59:59.9Z"),
       at("2025-03-01T21:00:00.95Z"),
       {}},
      {"equal instants", h21, h21, {}},
      {"previous after now", at("2025-03-01T21:00:30Z"), h21, {}},
      {"under one second", h21, h21 + milliseconds(999), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hour_buckets(c.previous, c.now), c.expected) << c.label;
  }
}

TEST(HourBuckets, ExtremeInstantsDoNotOverflow) {
  const auto min = time::Instant(nanoseconds(std::numeric_limits<std::int64_t>::min()));
  const auto max = time::Instant(nanoseconds(std::numeric_limits<std::int64_t>::max()));
  const auto now = at("2025-03-01T21:30:00Z");
  EXPECT_EQ(hour_buckets(min, now), (std::vector<HourBucket>{{at("2025-03-01T21:00:00Z"), 60}}));
  EXPECT_TRUE(hour_buckets(max, min).empty());
  std::uint32_t total = 0;
  for (const auto& b : hour_buckets(min, max)) total += b.seconds;
  EXPECT_GE(total, 59u);
  EXPECT_LE(total, 60u);
}

}  // namespace
}  // namespace lumenwick::usage

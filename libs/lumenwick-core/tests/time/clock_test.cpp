#include "lumenwick/time/clock.h"
#include "lumenwick/time/zone_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_clock.h"
#include "support/fixed_time_zone_source.h"
#include "support/temp_dir.h"

namespace lumenwick::time {
namespace {

using namespace std::chrono_literals;
using lumenwick::testing::FakeClock;
using lumenwick::testing::FixedTimeZoneSource;

TEST(FakeClock, WallJumpsAwakeAndSleep) {
  FakeClock clock;
  EXPECT_EQ(utc_rfc3339_z(clock.now_utc()), "2025-03-01T21:00:00Z");
  EXPECT_EQ(clock.awake(), 0ns);
  EXPECT_EQ(clock.since_boot(), 0ns);

  clock.advance(90s);
  EXPECT_EQ(utc_rfc3339_z(clock.now_utc()), "2025-03-01T21:01:30Z");
  EXPECT_EQ(clock.awake(), 90s);
  EXPECT_EQ(clock.since_boot(), 90s);

  clock.sleep_system(1h);  // the machine slept
  EXPECT_EQ(utc_rfc3339_z(clock.now_utc()), "2025-03-01T22:01:30Z");
  EXPECT_EQ(clock.awake(), 90s);
  EXPECT_EQ(clock.since_boot(), 1h + 90s);

  clock.set_now(from_unix_seconds(0));  // wall clock set back
  EXPECT_EQ(unix_seconds(clock.now_utc()), 0);
  EXPECT_EQ(clock.awake(), 90s);
  EXPECT_EQ(clock.since_boot(), 1h + 90s);

  clock.sleep_for(10s);  // does not block; time moves as if awake
  EXPECT_EQ(unix_seconds(clock.now_utc()), 10);
  EXPECT_EQ(clock.awake(), 100s);
  EXPECT_EQ(clock.since_boot(), 1h + 100s);
}

TEST(FakeClock, ConcurrentAdvancesAllCount) {
  FakeClock clock(from_unix_seconds(0));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 1000; ++j) clock.advance(1ms);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(clock.awake(), 4s);
  EXPECT_EQ(clock.now_utc(), from_unix_seconds(4));
}

TEST(RealClock, MonotonicClocksMoveForward) {
  RealClock clock;
  const auto awake0 = clock.awake();
  const auto boot0 = clock.since_boot();
  const auto wall0 = clock.now_utc();
  clock.sleep_for(2ms);
  EXPECT_GE(clock.awake() - awake0, 2ms);
  EXPECT_GE(clock.since_boot() - boot0, 2ms);
  const auto awake1 = clock.awake();
  EXPECT_GE(clock.since_boot(), awake1);  // boot time includes sleep
  EXPECT_GT(clock.awake(), 0ns);
  EXPECT_GT(unix_seconds(wall0), 1'600'000'000);
}

TEST(SystemTimeZoneSource, ReadsLinkTargetEveryTime) {
  lumenwick::testing::TempDir dir;
  const auto link = dir.file("localtime");
  SystemTimeZoneSource source(link);

  EXPECT_EQ(source.current_zone_name(), "UTC");  // missing

  std::filesystem::create_symlink("/usr/share/zoneinfo/Europe/Berlin", link);
  EXPECT_EQ(source.current_zone_name(), "Europe/Berlin");

  std::filesystem::remove(link);
  std::filesystem::create_symlink("../usr/share/zoneinfo/America/Argentina/Buenos_Aires", link);
  EXPECT_EQ(source.current_zone_name(), "America/Argentina/Buenos_Aires");

  std::filesystem::remove(link);
  std::filesystem::create_symlink("/etc/elsewhere/Berlin", link);
  EXPECT_EQ(source.current_zone_name(), "UTC");

  std::filesystem::remove(link);
  std::filesystem::create_symlink("/usr/share/zoneinfo/", link);
  EXPECT_EQ(source.current_zone_name(), "UTC");

  std::filesystem::remove(link);
  std::ofstream(link) << "TZif";  // a copied file, not a link
  EXPECT_EQ(source.current_zone_name(), "UTC");
}

// The name is kept between calls; every way the system changes the link is seen by the next
// call, including a change made by another process.
TEST(SystemTimeZoneSource, KeepsTheNameUntilTheLinkChanges) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path& link)> change;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"relinked by a rename",
       [](const fs::path& link) {
         fs::create_symlink("/usr/share/zoneinfo/Asia/Tokyo", link.parent_path() / ".lt.tmp");
         fs::rename(link.parent_path() / ".lt.tmp", link);
       },
       "Asia/Tokyo"},
      {"relinked by another process",
       [](const fs::path& link) {
         const std::string command =
             "ln -sfn /usr/share/zoneinfo/America/New_York '" + link.string() + "'";
         ASSERT_EQ(std::system(command.c_str()), 0);
       },
       "America/New_York"},
      {"removed", [](const fs::path& link) { fs::remove(link); }, "UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumenwick::testing::TempDir dir;
    const auto link = dir.file("localtime");
    fs::create_symlink("/usr/share/zoneinfo/Europe/Berlin", link);
    SystemTimeZoneSource source(link);
    EXPECT_EQ(source.current_zone_name(), "Europe/Berlin");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(source.current_zone_name(), "Europe/Berlin");
    EXPECT_EQ(source.link_reads(), 1u);

    c.change(link);
    EXPECT_EQ(source.current_zone_name(), c.expected);
    EXPECT_EQ(source.current_zone_name(), c.expected);
    EXPECT_EQ(source.link_reads(), 2u);
  }
}

TEST(SystemTimeZoneSource, OnlyZonesOfTheDatabaseCount) {
  struct Case {
    std::string target;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
      {"/usr/share/zoneinfo/Etc/UTC", "Etc/UTC"},
      {"/usr/share/zoneinfo/Nowhere/Atlantis", "UTC"},
      {"/usr/share/zoneinfo/zone.tab", "UTC"},
      {"/usr/share/zoneinfo/posix/Europe/Berlin", "UTC"},
      {"/usr/share/zoneinfo/Europe", "UTC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    lumenwick::testing::TempDir dir;
    const auto link = dir.file("localtime");
    std::filesystem::create_symlink(c.target, link);
    EXPECT_EQ(SystemTimeZoneSource(link).current_zone_name(), c.expected);
  }
}

TEST(SystemTimeZoneSource, TheProcessTzIsNotTheSystemZone) {
  lumenwick::testing::TempDir dir;
  const auto link = dir.file("localtime");
  std::filesystem::create_symlink("/usr/share/zoneinfo/Asia/Tokyo", link);
  const char* before = std::getenv("TZ");
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("TZ", "America/New_York", 1);
  const std::string name = SystemTimeZoneSource(link).current_zone_name();
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  EXPECT_EQ(name, "Asia/Tokyo");
}

TEST(FixedTimeZoneSource, Settable) {
  FixedTimeZoneSource source("Europe/Berlin");
  EXPECT_EQ(source.current_zone_name(), "Europe/Berlin");
  source.set("America/New_York");
  EXPECT_EQ(source.current_zone_name(), "America/New_York");
}

}  // namespace
}  // namespace lumenwick::time

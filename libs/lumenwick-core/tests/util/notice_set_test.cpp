#include "lumenwick/util/notice_set.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "lumenwick/time/clock.h"
#include "lumenwick/util/file_watch.h"
#include "support/temp_dir.h"

namespace lumenwick::util {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_entry(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Two watched directories, as a driver has: every notice of either is reported once by the next
// look, also while earlier notices lie unread with their owner.
TEST(NoticeSet, EveryNewNoticeOfAnyDescriptorIsReportedOnce) {
  testing::TempDir tmp;
  const fs::path a = tmp.path() / "a", b = tmp.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  DirectoryWatch watch_a(a, {"x"}), watch_b(b, {"y"});
  NoticeSet set;
  ASSERT_TRUE(set.add(watch_a.notice_fd()));
  ASSERT_TRUE(set.add(watch_b.notice_fd()));
  ASSERT_TRUE(set.complete());

  EXPECT_FALSE(set.take()) << "nothing happened yet";
  write_entry(a / "x", "1");
  EXPECT_TRUE(set.take());
  EXPECT_FALSE(set.take()) << "a notice is reported once, though its owner has not read it";

  // A different entry and another directory, with the first notices still unread.
  write_entry(a / "other", "2");
  EXPECT_TRUE(set.take());
  write_entry(b / "y", "3");
  EXPECT_TRUE(set.take());
  EXPECT_FALSE(set.take());

  // The owner reading its notices is no notice.
  EXPECT_TRUE(watch_a.take(0));
  EXPECT_TRUE(watch_b.take(0));
  EXPECT_FALSE(set.take());
}

TEST(NoticeSet, ADescriptorThatCannotBeWatchedLeavesTheSetUnableToTell) {
  NoticeSet set;
  EXPECT_FALSE(set.add(-1));
  EXPECT_FALSE(set.complete());
  EXPECT_TRUE(set.take()) << "a set that cannot tell never says that nothing came";
}

// The real clock's sleep on a set: quiet, a notice during it and one before it; the sleep lasts
// its whole time in each case.
TEST(NoticeSet, TheRealClocksSleepTellsWhetherANoticeCameAndLastsItsTime) {
  testing::TempDir tmp;
  DirectoryWatch watch(tmp.path(), {"x"});
  NoticeSet set;
  ASSERT_TRUE(set.add(watch.notice_fd()));
  time::RealClock clock;
  constexpr auto kSleep = 60ms;

  const auto timed = [&](auto&& body) {
    const auto start = std::chrono::steady_clock::now();
    const bool noticed = body();
    return std::pair{noticed, std::chrono::steady_clock::now() - start};
  };

  auto [quiet, quiet_took] = timed([&] { return clock.sleep_noticing(kSleep, set.fd()); });
  EXPECT_FALSE(quiet);
  EXPECT_GE(quiet_took, kSleep);

  std::thread writer([&] {
    std::this_thread::sleep_for(10ms);
    write_entry(tmp.path() / "x", "1");
  });
  auto [during, during_took] = timed([&] { return clock.sleep_noticing(kSleep, set.fd()); });
  writer.join();
  EXPECT_TRUE(during);
  EXPECT_GE(during_took, kSleep) << "a notice does not cut the sleep short";

  write_entry(tmp.path() / "x", "2");
  auto [before, before_took] = timed([&] { return clock.sleep_noticing(kSleep, set.fd()); });
  EXPECT_TRUE(before);
  EXPECT_GE(before_took, kSleep);

  EXPECT_FALSE(clock.sleep_noticing(1ms, set.fd())) << "each notice is told once";
  EXPECT_TRUE(clock.sleep_noticing(1ms, -1)) << "without a set the clock cannot tell";
}

}  // namespace
}  // namespace lumenwick::util

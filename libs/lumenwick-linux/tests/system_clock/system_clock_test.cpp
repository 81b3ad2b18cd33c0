#include "lumenwick/linux/system_clock.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lumenwick/util/file.h"
#include "support/temp_dir.h"

namespace lumenwick::linux_impl {
namespace {

const time::Instant kEpoch = time::from_unix_seconds(0);

TEST(LinuxSystemClock, TheBtimeLineOfProcStat) {
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    time::Instant expected;
  };
  const std::string cpu = "cpu  10 0 20 300 0 0 0 0 0 0\ncpu0 10 0 20 300 0 0 0 0 0 0\n";
  const std::vector<Case> cases = {
      {"as the kernel writes it", cpu + "intr 1 2 3\nctxt 99\nbtime 1740830400\nprocesses 7\n",
       time::from_unix_seconds(1740830400)},
      {"last line without a newline", cpu + "btime 1740830400",
       time::from_unix_seconds(1740830400)},
      {"blanks around the value", "btime \t 1740830400 \r\n", time::from_unix_seconds(1740830400)},
      {"the first btime line counts", "btime 1700000000\nbtime 1740830400\n",
       time::from_unix_seconds(1700000000)},
      {"no btime line", cpu + "ctxt 99\n", kEpoch},
      {"another key that starts alike", "btimex 1740830400\n", kEpoch},
      {"not at the start of its line", "xbtime 1740830400\n", kEpoch},
      {"no value", "btime\n", kEpoch},
      {"not a number", "btime soon\n", kEpoch},
      {"trailing text", "btime 1740830400s\n", kEpoch},
      {"zero", "btime 0\n", kEpoch},
      {"negative", "btime -5\n", kEpoch},
      {"past what an instant holds", "btime 9300000000\n", kEpoch},
      {"past 64 bits", "btime 99999999999999999999\n", kEpoch},
      {"empty file", "", kEpoch},
      {"unreadable", std::nullopt, kEpoch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lumenwick::testing::TempDir dir;
    const auto path = dir.file("stat");
    if (c.text) {
      ASSERT_TRUE(util::write_file_atomic(path, *c.text).has_value());
    }
    EXPECT_EQ(LinuxSystemClock(path).boot_or_session_start(), c.expected);
  }
}

TEST(LinuxSystemClock, TheRunningKernelsBootIsInThePast) {
  const auto boot = LinuxSystemClock().boot_or_session_start();
  EXPECT_GT(time::unix_seconds(boot), 1'000'000'000);
  EXPECT_LE(boot, std::chrono::system_clock::now());
}

}  // namespace
}  // namespace lumenwick::linux_impl

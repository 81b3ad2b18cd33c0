#include "lumenwick/util/guarded.h"
#include "lumenwick/util/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lumenwick::util {
namespace {

TEST(Guarded, RunsUnderTheLockAndReturnsTheResult) {
  Guarded<std::vector<int>> guarded;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        EXPECT_TRUE(guarded.with([&](std::vector<int>& v) { v.push_back(i); }).has_value());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(guarded.with([](std::vector<int>& v) { return v.size(); }).value(), 4000u);
  const auto& view = guarded;
  EXPECT_EQ(view.with([](const std::vector<int>& v) { return v.empty(); }).value(), false);
  EXPECT_FALSE(guarded.poisoned());
}

TEST(Guarded, ThrowPoisonsForEveryLaterUse) {
  Guarded<int> guarded(1);
  EXPECT_THROW((void)guarded.with([](int& v) -> int {
    v = 2;
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_TRUE(guarded.poisoned());

  bool ran = false;
  const auto value = guarded.with([&](int& v) {
    ran = true;
    return v;
  });
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error(), "poisoned lock: another task failed inside");
  const auto nothing = guarded.with([&](int&) { ran = true; });
  ASSERT_FALSE(nothing.has_value());
  EXPECT_EQ(nothing.error(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(ran);
}

TEST(Uuid, Version4Form) {
  std::set<std::string> seen;
  for (int i = 0; i < 5000; ++i) {
    const std::string id = uuid_v4();
    ASSERT_EQ(id.size(), 36u);
    ASSERT_TRUE(is_uuid(id)) << id;
    for (char c : id)
      ASSERT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    ASSERT_EQ(id[14], '4') << id;
    ASSERT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 5000u);
}

TEST(Uuid, Recognises) {
  EXPECT_TRUE(is_uuid(kNilUuid));
  EXPECT_TRUE(is_uuid("123E4567-E89B-12D3-A456-426614174000"));
  EXPECT_TRUE(is_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
  for (const char* bad :
       {"", "6ba7b8109dad11d180b400c04fd430c8", "6ba7b810-9dad-11d1-80b4-00c04fd430c",
        "6ba7b810-9dad-11d1-80b4-00c04fd430c8a", "6ba7b810-9dad-11d1-80b400c04fd430c8-",
        "6ba7b810-9dad-11d1-80b4-00c04fd430cg", "{6ba7b810-9dad-11d1-80b4-00c04fd430c}",
        "6ba7b810_9dad_11d1_80b4_00c04fd430c8"}) {
    EXPECT_FALSE(is_uuid(bad)) << bad;
  }
}

}  // namespace
}  // namespace lumenwick::util

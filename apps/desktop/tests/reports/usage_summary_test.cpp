#include "lumenwick/reports/usage_summary.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "read_rig.h"
#include "support/fixed_time_zone_source.h"

namespace lumenwick::reports {
namespace {

using namespace read_test;

// Names by identifier; counts every question.
class CountingResolver final : public platform::AppNameResolver {
 public:
  std::map<std::string, std::string> names;
  mutable std::map<std::string, int> asked;

  std::optional<std::string> display_name(std::string_view app_id) const override {
    ++asked[std::string(app_id)];
    const auto it = names.find(std::string(app_id));
    if (it == names.end()) return std::nullopt;
    return it->second;
  }
};

const date::year_month_day kMonday = y2025 / March / 3;
const date::year_month_day kSunday = y2025 / March / 9;

struct UsageSummaryTest : ::testing::Test {
  ReadRig rig;
  testing::FixedTimeZoneSource zones{"UTC"};
  driver::SharedHandle shared =
      std::make_shared<util::Guarded<driver::SharedState>>(driver::initial_shared_state({}));
  driver::Driver driver{util::channel<driver::DriverCommand>().first, shared, rig.data_dir};
  CountingResolver resolver;
  NameCache cache;

  void window(const char* start, const char* end) {
    (void)shared->with([&](driver::SharedState& s) {
      s.config.downtime_start = start;
      s.config.downtime_end = end;
    });
  }
  std::string summary(time::Instant now) {
    auto s = usage_summary(driver, zones, now, resolver, cache);
    if (!s) return "error: " + s.error();
    return usage_summary::usage_summary_json(*s).dump();
  }
};

TEST_F(UsageSummaryTest, AMondayHasOneDayASundaySeven) {
  rig.usage(utc(kMonday, 9), "com.example.editor", 1200);
  EXPECT_EQ(
      summary(utc(kMonday, 12)),
      R"({"days":[{"local_date":"2025-03-03","active_seconds":1200,"late_night_seconds":0}],)"
      R"("top_apps":[{"app_id":"com.example.editor","category":"Other","active_seconds":1200}],)"
      R"("total_active_seconds":1200,"tz":"UTC"})");
  auto json = nlohmann::json::parse(summary(utc(kSunday, 12)));
  ASSERT_EQ(json["days"].size(), 7u);
  EXPECT_EQ(json["days"][0]["local_date"], "2025-03-03");
  EXPECT_EQ(json["days"][6]["local_date"], "2025-03-09");
}

// The previous week's Sunday evening lies inside the query span yet counts nowhere, nor do the
// login window and the screen saver.
TEST_F(UsageSummaryTest, RowsOutsideTheWeekAndExcludedApplicationsCountNowhere) {
  rig.usage(utc(y2025 / March / 2, 22), "com.example.editor", 900);
  rig.usage(utc(kMonday, 9), "com.apple.loginwindow", 600);
  rig.usage(utc(kMonday, 10), "com.apple.ScreenSaver.Engine", 600);
  rig.usage(utc(kMonday, 11), "com.example.editor", 60);
  EXPECT_EQ(
      summary(utc(kMonday, 12)),
      R"({"days":[{"local_date":"2025-03-03","active_seconds":60,"late_night_seconds":0}],)"
      R"("top_apps":[{"app_id":"com.example.editor","category":"Other","active_seconds":60}],)"
      R"("total_active_seconds":60,"tz":"UTC"})");
}

// Window 22:30 to 06:45: hours 22, 23 and 0 to 5 are late, 21 and 6 are not.
TEST_F(UsageSummaryTest, LateHoursFollowTheWindowsHoursAcrossMidnight) {
  window("22:30", "06:45");
  const date::year_month_day tuesday = y2025 / March / 4;
  for (int hour : {0, 5, 6}) rig.usage(utc(tuesday, hour), "com.example.editor", 10);
  for (int hour : {21, 22, 23}) rig.usage(utc(kMonday, hour), "com.example.editor", 100);
  EXPECT_EQ(
      summary(utc(tuesday, 12)),
      R"({"days":[{"local_date":"2025-03-03","active_seconds":300,"late_night_seconds":200},)"
      R"({"local_date":"2025-03-04","active_seconds":30,"late_night_seconds":20}],)"
      R"("top_apps":[{"app_id":"com.example.editor","category":"Other","active_seconds":330}],)"
      R"("total_active_seconds":330,"tz":"UTC"})");
}

TEST_F(UsageSummaryTest, TheTenMostActiveWithTiesByIdentifier) {
  // app.k has 100 * k seconds; app.b and app.a tie at 1000.
  for (int k = 1; k <= 9; ++k) {
    rig.usage(utc(kMonday, k), "app." + std::to_string(k), static_cast<std::uint32_t>(100 * k));
  }
  rig.usage(utc(kMonday, 10), "app.b", 1000);
  rig.usage(utc(kMonday, 11), "app.a", 1000);
  auto json = nlohmann::json::parse(summary(utc(kMonday, 12)));
  std::string order;
  for (const auto& app : json["top_apps"]) order += app["app_id"].get<std::string>() + " ";
  EXPECT_EQ(order, "app.a app.b app.9 app.8 app.7 app.6 app.5 app.4 app.3 app.2 ");
  EXPECT_EQ(json["total_active_seconds"], 6500);
}

// A miss is asked once per process; a found name is trimmed, stored in app_names and served
// from there; a stored name wins over the system's.
TEST_F(UsageSummaryTest, NamesComeFromTheTableThenTheCacheThenTheSystemOnce) {
  rig.usage(utc(kMonday, 9), "com.example.editor", 300);
  rig.usage(utc(kMonday, 10), "com.example.gone", 200);
  rig.usage(utc(kMonday, 11), "com.example.chat", 100);
  ASSERT_TRUE(rig.log.upsert_app_name("com.example.chat", "Chat, stored", noon()).has_value());
  resolver.names = {{"com.example.editor", "  Editor.app"}, {"com.example.chat", "Chat"}};
  const std::string expected =
      R"({"days":[{"local_date":"2025-03-03","active_seconds":600,"late_night_seconds":0}],)"
      R"("top_apps":[{"app_id":"com.example.editor","category":"Other","active_seconds":300,)"
      R"("display_name":"Editor"},{"app_id":"com.example.gone","category":"Other",)"
      R"("active_seconds":200},{"app_id":"com.example.chat","category":"Other",)"
      R"("active_seconds":100,"display_name":"Chat, stored"}],"total_active_seconds":600,)"
      R"("tz":"UTC"})";
  EXPECT_EQ(summary(utc(kMonday, 12)), expected);
  EXPECT_EQ(summary(utc(kMonday, 12)), expected);
  EXPECT_EQ(resolver.asked,
            (std::map<std::string, int>{{"com.example.editor", 1}, {"com.example.gone", 1}}));
  EXPECT_EQ(rig.log.all_app_names().value()["com.example.editor"], "Editor");
}

TEST(CleanDisplayName, DropsTheSuffixBeforeTrimming) {
  EXPECT_EQ(clean_display_name("Safari.app"), "Safari");
  EXPECT_EQ(clean_display_name("Safari.app "), "Safari.app");
  EXPECT_EQ(clean_display_name(" .app"), std::nullopt);
  EXPECT_EQ(clean_display_name("Notes.APP"), "Notes.APP");
}

TEST_F(UsageSummaryTest, APoisonedReaderLockEndsTheCall) {
  try {
    (void)driver.usage_reader().with([](auto&) -> int { throw std::runtime_error("boom"); });
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(summary(utc(kMonday, 12)), "error: usage reader lock poisoned");
}

}  // namespace
}  // namespace lumenwick::reports

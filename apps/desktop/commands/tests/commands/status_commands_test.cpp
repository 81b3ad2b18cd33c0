// The reading commands over the event log (the week's usage, the reports) and the configuration
// change against a driver that really runs.

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lumenwick/config/config.h"
#include "lumenwick/driver/setup.h"
#include "lumenwick/event_log/event_log.h"
#include "lumenwick/platform/app_name_resolver.h"
#include "lumenwick/time/clock.h"
#include "lumenwick/util/file.h"
#include "support/command_rig.h"

namespace lumenwick::commands {
namespace {

using namespace std::chrono_literals;
using testing::CommandRig;
using testing::error_of;
using testing::value_of;

// Names by identifier.
class FixedAppNames final : public platform::AppNameResolver {
 public:
  explicit FixedAppNames(std::map<std::string, std::string> names) : names_(std::move(names)) {}
  std::optional<std::string> display_name(std::string_view app_id) const override {
    const auto it = names_.find(std::string(app_id));
    if (it == names_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> names_;
};

// One hourly usage row in "events.db" of `dir` (created when missing).
void add_usage(const std::filesystem::path& dir, std::string_view hour, std::string_view app_id,
               std::int64_t active_seconds) {
  auto log = event_log::EventLog::open(dir / "events.db");
  ASSERT_TRUE(log.has_value()) << log.error().to_string();
  auto stmt = log->connection().prepare(
      "INSERT INTO app_usage_hourly (hour_start_utc, app_id, local_tz, active_seconds, synced) "
      "VALUES (?1, ?2, 'UTC', ?3, 0)");
  ASSERT_TRUE(stmt.has_value());
  ASSERT_TRUE(stmt->bind_text(1, hour).has_value());
  ASSERT_TRUE(stmt->bind_text(2, app_id).has_value());
  ASSERT_TRUE(stmt->bind_int64(3, active_seconds).has_value());
  ASSERT_TRUE(stmt->run().has_value());
}

bool reader_open(const CommandRig& rig) {
  return rig.ctx.state.driver
      ->with([](std::optional<driver::Driver>& d) {
        return d && d->usage_reader().with([](auto& r) { return r.has_value(); }).value();
      })
      .value();
}

// Now is 2025-03-01 (a Saturday) 12:00 UTC; the week began on Monday 2025-02-24.
TEST(UsageSummaryCommand, TheWeeksUsageWithTheResolversNamesWhateverTheDays) {
  CommandRig rig;
  rig.ctx.ports.app_names = std::make_shared<FixedAppNames>(
      std::map<std::string, std::string>{{"org.example.summary.editor", "  Editor.app"}});
  rig.install_driver();
  add_usage(rig.data_dir, "2025-03-01T09:00:00Z", "org.example.summary.editor", 600);
  add_usage(rig.data_dir, "2025-02-24T22:00:00Z", "org.example.summary.unnamed", 120);
  add_usage(rig.data_dir, "2025-02-23T10:00:00Z", "org.example.summary.editor", 999);  // last week

  const std::string week =
      R"({"days":[{"local_date":"2025-02-24","active_seconds":120,"late_night_seconds":120},)"
      R"({"local_date":"2025-02-25","active_seconds":0,"late_night_seconds":0},)"
      R"({"local_date":"2025-02-26","active_seconds":0,"late_night_seconds":0},)"
      R"({"local_date":"2025-02-27","active_seconds":0,"late_night_seconds":0},)"
      R"({"local_date":"2025-02-28","active_seconds":0,"late_night_seconds":0},)"
      R"({"local_date":"2025-03-01","active_seconds":600,"late_night_seconds":0}],)"
      R"("top_apps":[{"app_id":"org.example.summary.editor","category":"Other",)"
      R"("active_seconds":600,"display_name":"Editor"},)"
      R"({"app_id":"org.example.summary.unnamed","category":"Other","active_seconds":120}],)"
      R"("total_active_seconds":720,"tz":"UTC"})";
  EXPECT_EQ(value_of(rig.call("get_local_usage_summary", R"({"days":1})")), week);
  EXPECT_EQ(value_of(rig.call("get_local_usage_summary", R"({"days":30})")), week);
}

TEST(UsageSummaryCommand, TheSummarysErrorIsTheAnswer) {
  CommandRig rig;
  rig.install_driver();
  std::filesystem::remove_all(rig.data_dir);  // "events.db" cannot be opened
  const auto answer = rig.call("get_local_usage_summary", R"({"days":7})");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Database error: ")) << answer.error();
}

// Without a driver the report is built from "config.json", or from the default configuration
// when the file is missing or unreadable as a configuration.
TEST(ReportsCommand, WithoutADriverTheWholeReportFromConfigJson) {
  config::Config custom = config::Config::defaults();
  custom.default_window = config::DailyWindow{{22, 0}, {5, 30}};
  custom.grace_seconds = 120;
  const std::string usage =
      R"("usage_hours":[{"local_date":"2025-03-01","local_hour":9,)"
      R"("app_id":"org.example.reports.editor","category":"Other","active_seconds":600}],)";
  const std::string tail = R"("nights":[],"app_names":{}})";
  const std::string defaults_report =
      R"({"tz":"UTC","today":"2025-03-01","now_local_hour":12,"now_local_minute":0,)"
      R"("downtime_start":"21:00","downtime_end":"06:00","strict_mode":false,)"
      R"("grace_seconds":300,"streak_current_days":0,"streak_longest_days":0,)"
      R"("streak_source":"local",)" +
      usage + tail;
  struct Case {
    std::string name;
    std::optional<std::string> config_json;
    std::string report;
  };
  const std::vector<Case> cases = {
      {"no config.json", std::nullopt, defaults_report},
      {"invalid JSON", "{not json", defaults_report},
      {"a configuration", custom.to_json_string(),
       R"({"tz":"UTC","today":"2025-03-01","now_local_hour":12,"now_local_minute":0,)"
       R"("downtime_start":"22:00","downtime_end":"05:30","strict_mode":false,)"
       R"("grace_seconds":120,"streak_current_days":0,"streak_longest_days":0,)"
       R"("streak_source":"local",)" +
           usage + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandRig rig;
    add_usage(rig.data_dir, "2025-03-01T09:00:00Z", "org.example.reports.editor", 600);
    if (c.config_json) {
      ASSERT_TRUE(util::write_file_atomic(rig.data_dir / "config.json", *c.config_json));
    }
    EXPECT_EQ(value_of(rig.call("get_reports_data", R"({"days":1})")), c.report);
  }
}

// The driver's reading connection is opened by the first report and kept; a report that fails
// empties its slot, and the next report opens a new one.
TEST(ReportsCommand, AFailedReportDropsTheDriversReadingConnection) {
  CommandRig rig;
  auto driver = rig.install_driver();
  EXPECT_FALSE(reader_open(rig));
  const auto first = rig.call("get_reports_data", R"({"days":7})");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->at("downtime_start"), "21:00");
  EXPECT_TRUE(reader_open(rig));

  driver.shared->with([](driver::SharedState& s) { s.config.downtime_start = "nine"; }).value();
  EXPECT_EQ(error_of(rig.call("get_reports_data", R"({"days":7})")), "invalid downtime window");
  EXPECT_FALSE(reader_open(rig));

  driver.shared->with([](driver::SharedState& s) { s.config.downtime_start = "21:30"; }).value();
  const auto again = rig.call("get_reports_data", R"({"days":7})");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->at("downtime_start"), "21:30");
  EXPECT_TRUE(reader_open(rig));
}

// A clock that stands still; its sleeps really nap a moment, so a driver thread on it does not
// spin.
class StillClock final : public time::Clock {
 public:
  time::Instant now_utc() const override { return time::from_unix_seconds(1740830400); }
  std::chrono::nanoseconds awake() const override { return {}; }
  std::chrono::nanoseconds since_boot() const override { return {}; }
  void sleep_for(std::chrono::nanoseconds) override { std::this_thread::sleep_for(1ms); }
};

// The driver thread checks a configuration change in a fixed order; its first refusal is the
// command's answer, and nothing changes.
TEST(SetConfigCommand, ARunningDriversRefusalsInTheOrderOfItsChecks) {
  CommandRig rig({.clock = std::make_shared<StillClock>()});
  std::promise<void> ready;
  auto [tx, rx] = util::channel<platform::SystemEvent>();
  driver::run_setup(rig.ctx.app, rig.ctx.state.driver, rig.ctx.state.system_events, std::move(rx),
                    std::nullopt, {}, [&] { ready.set_value(); });
  ready.get_future().get();
  ASSERT_EQ(error_of(rig.call("get_status")), "");
  const auto config_before = util::read_file(rig.data_dir / "config.json");

  struct Case {
    std::string start, end;
    std::uint32_t grace;
    std::string mode, refusal;
  };
  const std::vector<Case> cases = {
      {"2100", "x", 1, "x", "Invalid time format"},
      {"2x:00", "06:00", 1, "x", "Invalid hour"},
      {"21:0x", "x6:00", 1, "x", "Invalid minute"},
      {"24:00", "06:00", 1, "x", "Invalid time"},
      {"19:30", "06:00", 301, "x", "Grace seconds must be between 60 and 300"},
      {"19:30", "06:00", 120, "x", "Downtime must start between 20:00 and 22:00"},
      {"21:00", "06:01", 120, "x", "Downtime must end at 06:00 or earlier"},
      {"22:00", "04:30", 120, "x", "Downtime must be at least 7 hours"},
      {"21:00", "06:00", 120, "public",
       "Invalid mode: must be 'Hardcore' or 'Public', got 'public'"},
  };
  for (const auto& c : cases) {
    const nlohmann::json args = {{"downtimeStart", c.start},
                                 {"downtimeEnd", c.end},
                                 {"graceSeconds", c.grace},
                                 {"mode", c.mode}};
    EXPECT_EQ(error_of(rig.call("set_config", args.dump())), c.refusal) << args.dump();
  }
  EXPECT_EQ(util::read_file(rig.data_dir / "config.json"), config_before);
  const auto view = rig.call("get_config");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->at("downtime_start"), "21:00");
  EXPECT_EQ(view->at("grace_seconds"), 300);

  EXPECT_EQ(value_of(rig.call("set_config", R"({"downtimeStart":"21:30","downtimeEnd":"06:00",)"
                                            R"("graceSeconds":120,"mode":"Public"})")),
            "null");
  EXPECT_NE(util::read_file(rig.data_dir / "config.json"), config_before);

  auto running = shell::take_slot(rig.ctx.state.driver);
  ASSERT_TRUE(running.has_value());
  EXPECT_TRUE(running->stop().has_value());
}

}  // namespace
}  // namespace lumenwick::commands

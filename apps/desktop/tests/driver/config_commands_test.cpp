#include <gtest/gtest.h>

#include <thread>

#include "harness.h"
#include "lumenwick/account/settings_sync.h"
#include "support/fake_service.h"

namespace lumenwick::driver {
namespace {

using test::Harness;
using test::LoopRig;

// Sends one SetConfig and runs one pass; answers the reply.
TextReply set_config(LoopRig& rig, std::string start, std::string end, std::string mode,
                     std::uint32_t grace) {
  auto [tx, rx] = reply_channel<TextReply>();
  rig.commands.send(DriverCommand::SetConfig{std::move(start), std::move(end), std::move(mode),
                                             grace, std::move(tx)});
  rig.sleep_and_pass();
  auto got = rx.recv_for(std::chrono::seconds(1));
  if (!got) return std::unexpected(std::string("no reply"));
  return *got;
}

struct Refusal {
  std::string start, end, mode;
  std::uint32_t grace;
  std::string text;
};

TEST(SetConfig, RefusalsInTheOrderOfTheChecks) {
  const std::vector<Refusal> cases = {
      {"21:00:00", "06:00", "Public", 120, "Invalid time format"},
      {"2100", "06:00", "Public", 120, "Invalid time format"},
      {"21:00", "06", "Public", 120, "Invalid time format"},
      {"2x:00", "06:00", "Public", 120, "Invalid hour"},
      {":00", "06:00", "Public", 120, "Invalid hour"},
      {" 21:00", "06:00", "Public", 120, "Invalid hour"},
      {"-1:00", "06:00", "Public", 120, "Invalid hour"},
      {"99999999999:00", "06:00", "Public", 120, "Invalid hour"},
      {"21:0x", "06:00", "Public", 120, "Invalid minute"},
      {"21:00", "x6:00", "Public", 120, "Invalid hour"},
      {"21:00", "06:", "Public", 120, "Invalid minute"},
      {"21:0x", "x6:00", "Public", 120, "Invalid minute"},  // start minute before end hour
      {"24:00", "06:00", "Public", 120, "Invalid time"},
      {"21:60", "06:00", "Public", 120, "Invalid time"},
      {"21:00", "06:60", "Public", 120, "Invalid time"},
      {"24:00", "06:00", "Public", 10, "Invalid time"},  // time before grace
      {"21:00", "06:00", "Public", 59, "Grace seconds must be between 60 and 300"},
      {"21:00", "06:00", "Public", 301, "Grace seconds must be between 60 and 300"},
      {"19:30", "06:00", "Public", 301, "Grace seconds must be between 60 and 300"},
      {"19:30", "06:00", "Public", 120, "Downtime must start between 20:00 and 22:00"},
      {"22:01", "06:00", "Public", 120, "Downtime must start between 20:00 and 22:00"},
      {"21:00", "06:01", "Public", 120, "Downtime must end at 06:00 or earlier"},
      {"22:00", "04:30", "Public", 120, "Downtime must be at least 7 hours"},
      {"19:30", "06:00", "hardcore", 120, "Downtime must start between 20:00 and 22:00"},
      {"21:00", "06:00", "hardcore", 120,
       "Invalid mode: must be 'Hardcore' or 'Public', got 'hardcore'"},
      {"21:00", "06:00", "", 120, "Invalid mode: must be 'Hardcore' or 'Public', got ''"},
  };
  Harness h;
  auto cfg = LoopRig::default_config();
  cfg.last_month_key = "2025-03";  // the ticks have no month change to make
  LoopRig rig(h, cfg);
  rig.start();
  const auto config_before = rig.loop->config();
  const auto file_before = h.read("config.json");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.start + " " + tc.end + " " + tc.mode + " " + std::to_string(tc.grace));
    auto r = set_config(rig, tc.start, tc.end, tc.mode, tc.grace);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), tc.text);
  }
  // Nothing changed anywhere.
  EXPECT_EQ(rig.loop->config(), config_before);
  EXPECT_EQ(h.read("config.json"), file_before);
  EXPECT_TRUE(h.row_types().empty());
}

TEST(SetConfig, RefusedDuringDowntimeByTheLocalTimeOrAnOpenWindow) {
  struct Case {
    std::string name;
    std::string zone;
    std::int64_t utc_seconds;
    bool window_open;
    bool refused;
  };
  // 2025-03-01: 20:30 UTC is 21:30 in Berlin; 12:00 UTC is 13:00.
  const std::vector<Case> cases = {
      {"21:30 local", "Europe/Berlin", 1740861000, false, true},
      {"20:30 UTC in UTC", "UTC", 1740861000, false, false},
      {"05:59 local", "UTC", 1740808740, false, true},
      {"06:00 local", "UTC", 1740808800, false, false},
      {"midday with a window open", "UTC", 1740830400, true, true},
      {"midday", "Europe/Berlin", 1740830400, false, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Harness h;
    h.zones->set(tc.zone);
    h.clock->set_now(time::from_unix_seconds(tc.utc_seconds));
    LoopRig rig(h);
    rig.start();
    if (tc.window_open) {
      rig.open_window(date::year_month_day{date::year{2025}, date::month{3}, date::day{1}});
    }
    // Even an invalid request is refused with the downtime text first.
    auto bad = set_config(rig, "x", "y", "z", 1);
    auto ok = set_config(rig, "21:00", "06:00", "Public", 120);
    if (tc.refused) {
      const std::string text =
          "Settings can't be changed during downtime -- try again during the day";
      ASSERT_FALSE(bad);
      EXPECT_EQ(bad.error(), text);
      ASSERT_FALSE(ok);
      EXPECT_EQ(ok.error(), text);
    } else {
      ASSERT_FALSE(bad);
      EXPECT_EQ(bad.error(), "Invalid time format");
      EXPECT_TRUE(ok) << ok.error();
    }
  }
}

TEST(SetConfig, AcceptedChangesAreSavedAndLogged) {
  struct Case {
    std::string start, end, mode;
    std::uint32_t grace;
    config::Mode expect_mode;
    bool strict;
  };
  const std::vector<Case> cases = {
      {"22:00", "05:00", "Hardcore", 60, config::Mode::Hardcore, true},  // exactly 7 hours
      {"20:00", "06:00", "Honor", 300, config::Mode::Public, false},
      {"+21:+05", "06:00", "Public", 120, config::Mode::Public, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.start + " " + tc.mode);
    Harness h;
    auto cfg = LoopRig::default_config();
    cfg.strict_mode = !tc.strict;
    cfg.weekends_off = true;
    cfg.windows_by_weekday[5] = config::DailyWindow{{20, 0}, {5, 0}};
    LoopRig rig(h, cfg);
    rig.start();
    auto r = set_config(rig, tc.start, tc.end, tc.mode, tc.grace);
    ASSERT_TRUE(r) << r.error();
    const auto& c = rig.loop->config();
    EXPECT_EQ(c.mode, tc.expect_mode);
    EXPECT_EQ(c.strict_mode, tc.strict);
    EXPECT_EQ(c.grace_seconds, tc.grace);
    EXPECT_TRUE(c.weekends_off);  // untouched
    EXPECT_EQ(c.windows_by_weekday.size(), 1u);
    EXPECT_EQ(config::Config::from_json_string(h.read("config.json").value()).value(), c);
    EXPECT_EQ(h.row_types(), std::vector<std::string>{"config_changed"});
    EXPECT_EQ(h.rows().at(0).payload, nlohmann::json::object());
    // The published view follows in the same pass.
    auto view = h.shell->payloads_of("status-changed");
    auto cfg_view = rig.shared->with([](SharedState& s) { return s.config; }).value();
    EXPECT_EQ(cfg_view.grace_seconds, tc.grace);
    EXPECT_EQ(cfg_view.downtime_start, c.default_window.start.to_string());
    // No credentials: no sync state, the service round not brought forward.
    EXPECT_FALSE(std::filesystem::exists(h.file("settings_sync_state.json")));
    EXPECT_FALSE(rig.loop->timers().last_profile_refresh.has_value());
  }
}

TEST(SetConfig, WithASessionMarksTheAccountSettingsDirtyAndBringsTheRefreshForward) {
  lumenwick::testing::FakeService service;  // every route answers 404
  Harness h;
  h.store_credentials(service.base_url(), service.base_url());
  LoopRig rig(h);
  rig.start();
  rig.pass();  // the round of the first pass
  service.clear_requests();
  auto r = set_config(rig, "21:00", "06:00", "Public", 120);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(rig.loop->sync_state().dirty);
  EXPECT_TRUE(settings_sync::load_sync_state(h.data_dir).dirty);
  // The same pass ran the profile round again, 900 s before it was due.
  EXPECT_EQ(service.requests_to("GET", "/v1/me").size(), 1u);
  EXPECT_EQ(rig.loop->timers().last_profile_refresh, h.clock->now_utc());
}

TEST(SetConfig, FailedSaveIsRepliedAndTheRunningValueKeepsTheChange) {
  Harness h;
  LoopRig rig(h);
  rig.start();
  std::filesystem::remove_all(h.data_dir);
  auto r = set_config(rig, "21:00", "06:00", "Hardcore", 120);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to save config: ")) << r.error();
  EXPECT_EQ(rig.loop->config().mode, config::Mode::Hardcore);
}

// A page reads the configuration as soon as its change is accepted: the view the commands copy
// already holds the change when the reply arrives, before the pass has published anything.
TEST(ConfigCommands, TheViewHoldsTheChangeWhenTheReplyArrives) {
  Harness h;
  LoopRig rig(h);
  rig.start();
  auto [tx, rx] = reply_channel<TextReply>();
  rig.commands.send(DriverCommand::SetConfig{"21:30", "06:00", "Public", 60, std::move(tx)});
  std::thread pass([&] { rig.sleep_and_pass(); });
  const auto reply = rx.recv_for(std::chrono::seconds(5));
  const auto view = rig.shared->with([](SharedState& s) { return s.config; }).value();
  pass.join();
  ASSERT_TRUE(reply && *reply);
  EXPECT_EQ(view.downtime_start, "21:30");
  EXPECT_EQ(view.grace_seconds, 60u);

  auto [itx, irx] = reply_channel<TextReply>();
  rig.commands.send(DriverCommand::SetIdleThreshold{240, std::move(itx)});
  std::thread second([&] { rig.sleep_and_pass(); });
  const auto idle_reply = irx.recv_for(std::chrono::seconds(5));
  const auto idle_view = rig.shared->with([](SharedState& s) { return s.config; }).value();
  second.join();
  ASSERT_TRUE(idle_reply && *idle_reply);
  EXPECT_EQ(idle_view.idle_threshold_secs, 240u);
}

TEST(ConfigCommands, IdleThresholdUsageTrackingAndCatalog) {
  Harness h;
  LoopRig rig(h);
  rig.start();
  auto idle = [&](std::uint32_t secs) {
    auto [tx, rx] = reply_channel<TextReply>();
    rig.commands.send(DriverCommand::SetIdleThreshold{secs, std::move(tx)});
    rig.sleep_and_pass();
    return rx.recv_for(std::chrono::seconds(1)).value();
  };
  for (std::uint32_t bad : {0u, 59u, 601u}) {
    auto r = idle(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid idle threshold: idle_threshold_secs must be between 60 and 600");
  }
  EXPECT_EQ(rig.loop->config().idle_threshold_secs, 180u);
  for (std::uint32_t good : {60u, 600u}) {
    EXPECT_TRUE(idle(good));
    EXPECT_EQ(rig.loop->config().idle_threshold_secs, good);
    EXPECT_EQ(config::Config::from_json_string(h.read("config.json").value())->idle_threshold_secs,
              good);
  }

  auto [ttx, trx] = reply_channel<TextReply>();
  rig.commands.send(DriverCommand::SetUsageTracking{false, std::move(ttx)});
  rig.sleep_and_pass();
  EXPECT_TRUE(trx.recv_for(std::chrono::seconds(1)).value());
  EXPECT_FALSE(
      config::Config::from_json_string(h.read("config.json").value())->usage_tracking_enabled);

  // The catalog: the count also when nothing changes; the view follows.
  auto catalog_cmd = [&](watched_apps::Catalog c) {
    auto [tx, rx] = reply_channel<std::uint32_t>();
    rig.commands.send(DriverCommand::ApplyCatalog{std::move(c), std::move(tx)});
    rig.sleep_and_pass();
    return rx.recv_for(std::chrono::seconds(1)).value();
  };
  const auto builtin = watched_apps::bundled_catalog();
  EXPECT_EQ(catalog_cmd(builtin), builtin.apps.size());
  EXPECT_FALSE(
      rig.shared->with([](SharedState& s) { return s.config.monitoring_suspended; }).value());
  watched_apps::Catalog smaller = builtin;
  smaller.apps.pop_back();
  EXPECT_EQ(catalog_cmd(smaller), builtin.apps.size() - 1);
  EXPECT_TRUE(
      rig.shared->with([](SharedState& s) { return s.config.monitoring_suspended; }).value());
  // None of these wrote a row.
  EXPECT_TRUE(h.row_types().empty());
}

}  // namespace
}  // namespace lumenwick::driver

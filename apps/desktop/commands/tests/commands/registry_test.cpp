// Commands called by name with JSON argument text, as the pages call them.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lumenwick/account/credentials.h"
#include "lumenwick/commands/registry.h"
#include "lumenwick/driver/driver.h"
#include "support/command_rig.h"

namespace lumenwick::commands {
namespace {

using namespace std::chrono_literals;
using testing::CommandRig;
using testing::error_of;
using testing::value_of;

constexpr std::string_view kPoisoned = "Lock error: poisoned lock: another task failed inside";

// Marks a Guarded value poisoned, as a holder that failed inside would.
template <class T>
void poison(util::Guarded<T>& guarded) {
  try {
    (void)guarded.with([](T&) -> int { throw std::runtime_error("failed inside"); });
  } catch (const std::runtime_error&) {
  }
}

TEST(CommandTable, ThirtyFourNamesAndWhereTheyRun) {
  const auto table = command_table();
  EXPECT_EQ(table.size(), 34u);
  std::vector<std::string> main_thread;
  for (const auto& entry : table) {
    EXPECT_EQ(find_command(entry.name), &entry) << entry.name;
    if (entry.runs_on == RunsOn::MainThread) main_thread.emplace_back(entry.name);
  }
  EXPECT_EQ(main_thread,
            (std::vector<std::string>{"quit_app", "get_distribution", "reposition_popover",
                                      "get_launch_at_login", "set_launch_at_login",
                                      "show_account_settings"}));
}

TEST(Commands, UnknownNamesAreNotFound) {
  CommandRig rig;
  EXPECT_EQ(error_of(rig.call("no_such")), "Command no_such not found");
  EXPECT_EQ(error_of(rig.call("Get_Status")), "Command Get_Status not found");
  EXPECT_EQ(error_of(rig.call("get_status ")), "Command get_status  not found");
}

TEST(Commands, ArgumentErrors) {
  CommandRig rig;
  // A refused argument never reaches the lock: with the slot poisoned, the answer is still the
  // argument error.
  poison(*rig.ctx.state.driver);
  struct Case {
    std::string command;
    std::string args;
    std::string error;
  };
  const std::string set = R"("downtimeStart":"21:00","downtimeEnd":"06:00")";
  const std::vector<Case> cases = {
      {"set_config", "{" + set + R"(,"graceSeconds":300})",
       "invalid args `mode` for command `set_config`: command set_config missing required key "
       "mode"},
      {"set_config", "{" + set + R"(,"graceSeconds":-1,"mode":"Public"})",
       "invalid args `graceSeconds` for command `set_config`: invalid value: integer `-1`, "
       "expected u32"},
      {"set_config", "{" + set + R"(,"graceSeconds":1.5,"mode":"Public"})",
       "invalid args `graceSeconds` for command `set_config`: invalid type: floating point "
       "`1.5`, expected u32"},
      {"set_config", "{" + set + R"(,"graceSeconds":300.0,"mode":"Public"})",
       "invalid args `graceSeconds` for command `set_config`: invalid type: floating point "
       "`300.0`, expected u32"},
      {"set_config", "{" + set + R"(,"graceSeconds":"300","mode":"Public"})",
       "invalid args `graceSeconds` for command `set_config`: invalid type: string \"300\", "
       "expected u32"},
      {"set_config", "{" + set + R"(,"graceSeconds":4294967296,"mode":"Public"})",
       "invalid args `graceSeconds` for command `set_config`: invalid value: integer "
       "`4294967296`, expected u32"},
      // Read in the order of the table: the first bad key is reported.
      {"set_config", R"({"downtimeStart":9,"graceSeconds":"x"})",
       "invalid args `downtimeStart` for command `set_config`: invalid type: integer `9`, "
       "expected a string"},
      {"set_config", R"({"downtimeStart":"21:00","downtimeEnd":null})",
       "invalid args `downtimeEnd` for command `set_config`: invalid type: null, expected a "
       "string"},
      {"get_reports_data", "{}",
       "invalid args `days` for command `get_reports_data`: command get_reports_data missing "
       "required key days"},
      {"get_local_usage_summary", R"({"days":true})",
       "invalid args `days` for command `get_local_usage_summary`: invalid type: boolean "
       "`true`, expected u32"},
      {"get_local_usage_summary", R"({"days":1000000000})",
       "invalid args `days` for command `get_local_usage_summary`: invalid value: integer "
       "`1000000000`, expected at most 3660 days"},
      {"get_local_usage_summary", R"({"days":3661})",
       "invalid args `days` for command `get_local_usage_summary`: invalid value: integer "
       "`3661`, expected at most 3660 days"},
      {"set_idle_threshold_secs", R"({"seconds":-60})",
       "invalid args `seconds` for command `set_idle_threshold_secs`: invalid value: integer "
       "`-60`, expected u32"},
      {"set_usage_tracking", R"({"enabled":"yes"})",
       "invalid args `enabled` for command `set_usage_tracking`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"set_launch_at_login", R"({})",
       "invalid args `enabled` for command `set_launch_at_login`: command set_launch_at_login "
       "missing required key enabled"},
      {"update_wall_rest_opt_in", R"({"opt_in":true})",
       "invalid args `optIn` for command `update_wall_rest_opt_in`: command "
       "update_wall_rest_opt_in missing required key optIn"},
      {"open_wall_url", R"({"url":5})",
       "invalid args `url` for command `open_wall_url`: invalid type: integer `5`, expected a "
       "string"},
      {"set_appearance", R"({"appearance":"sepia"})",
       "invalid args `appearance` for command `set_appearance`: unknown variant `sepia`, "
       "expected one of `auto`, `light`, `dark`"},
      {"set_notification_prefs", R"({"prefs":{"quiet":1}})",
       "invalid args `prefs` for command `set_notification_prefs`: invalid type: integer `1`, "
       "expected a boolean"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(rig.call(c.command, c.args)), c.error) << c.command << " " << c.args;
  }
  // The largest u32 is an argument like any other: it reaches the (poisoned) slot.
  EXPECT_EQ(error_of(rig.call("set_config",
                              "{" + set + R"(,"graceSeconds":4294967295,"mode":"Public"})")),
            kPoisoned);
  EXPECT_FALSE(std::filesystem::exists(rig.data_dir / "settings.json"));
}

TEST(Commands, WithoutADriver) {
  CommandRig rig;
  struct Case {
    std::string command;
    std::string args;
    std::string answer;  // the value's compact text, or the error text
  };
  const std::string no_driver = "Driver not initialized";
  const std::vector<Case> cases = {
      {"get_status", "{}", no_driver},
      {"get_config", "{}", no_driver},
      {"get_local_usage_summary", R"({"days":7})", no_driver},
      {"set_config",
       R"({"downtimeStart":"21:00","downtimeEnd":"06:00","graceSeconds":300,"mode":"Public"})",
       no_driver},
      {"request_override", "{}", no_driver},
      {"request_pause_today", "{}", no_driver},
      {"set_usage_tracking", R"({"enabled":false})", no_driver},
      {"set_idle_threshold_secs", R"({"seconds":300})", no_driver},
      {"get_catalog", "{}", no_driver},
      {"get_watched_apps_catalog", "{}", no_driver},
      {"sync_catalog_now", "{}", no_driver},
      {"get_settings_sync_status", "{}", R"({"status":"idle","locked_until":null})"},
      {"get_wall_settings", "{}",
       R"({"has_session":false,"handle":null,"email":null,"wall_rest_opt_in":false})"},
      {"get_distribution", "{}", R"("direct")"},
      {"should_prompt_launch_at_login", "{}", "false"},
      {"mark_launch_at_login_prompted", "{}", "null"},
      {"cancel_pairing", "{}", "null"},
      {"open_pairing_url_again", "{}", "No pairing in progress"},
      {"sign_out", "{}", "null"},
  };
  for (const auto& c : cases) {
    const auto answer = rig.call(c.command, c.args);
    EXPECT_EQ(answer ? answer->dump() : answer.error(), c.answer) << c.command;
  }
}

TEST(Commands, WallSettingsWithoutADriverIgnoreTheStoredSession) {
  CommandRig rig;
  credentials::SessionCreds s;
  s.session_jwt = "jwt";
  s.refresh_token = "r";
  s.base_url = "https://api.example";
  s.handle = "owl";
  const credentials::CredentialsStore store(rig.fakes.secrets);
  ASSERT_TRUE(store.save_all(credentials::credentials_path(rig.data_dir), {s, std::nullopt}));
  EXPECT_EQ(value_of(rig.call("get_wall_settings")),
            R"({"has_session":false,"handle":null,"email":null,"wall_rest_opt_in":false})");
  rig.install_driver();
  EXPECT_EQ(value_of(rig.call("get_wall_settings")),
            R"({"has_session":true,"handle":"owl","email":null,"wall_rest_opt_in":false})");
}

TEST(Commands, ReportsWithoutADriverNeedTheDataDirectory) {
  CommandRig rig;
  rig.fakes.shell->fail_data_dir("no home");
  EXPECT_EQ(error_of(rig.call("get_reports_data", R"({"days":7})")),
            "Failed to get app data dir: no home");
}

TEST(Commands, PoisonedLocks) {
  {
    SCOPED_TRACE("the driver slot");
    CommandRig rig;
    rig.install_driver();
    poison(*rig.ctx.state.driver);
    for (const auto* name : {"get_status", "get_config", "get_settings_sync_status",
                             "request_override", "request_pause_today", "get_catalog",
                             "sync_catalog_now", "get_wall_settings", "sign_out"}) {
      EXPECT_EQ(error_of(rig.call(name)), kPoisoned) << name;
    }
    EXPECT_EQ(error_of(rig.call("get_reports_data", R"({"days":1})")), kPoisoned);
  }
  {
    SCOPED_TRACE("the pairing slot");
    CommandRig rig;
    poison(*rig.ctx.state.pairing);
    for (const auto* name : {"cancel_pairing", "open_pairing_url_again", "start_pairing"}) {
      EXPECT_EQ(error_of(rig.call(name)), kPoisoned) << name;
    }
  }
  {
    SCOPED_TRACE("the shared state: the defaults, no error");
    CommandRig rig;
    auto driver = rig.install_driver();
    driver.shared
        ->with([](driver::SharedState& s) {
          s.status.state = "monitoring";
          s.status.streak = 4;
          s.config.grace_seconds = 120;
          s.settings_sync.status = settings_sync::SettingsSyncStatus::Offline;
        })
        .value();
    EXPECT_EQ(value_of(rig.call("get_status")).find(R"("state":"monitoring","streak":4)"), 1u);
    poison(*driver.shared);
    EXPECT_EQ(value_of(rig.call("get_status")),
              R"({"state":"idle","streak":0,"grace_remaining_seconds":null,)"
              R"("grace_total_seconds":null,"watched_app_in_grace":null,"grace_paused":false,)"
              R"("override_remaining_seconds":null,"overridden_app":null,"overrides_remaining":0,)"
              R"("pauses_remaining":0,"current_window":null,"paused_today":false,)"
              R"("last_fall_pardoned":false})");
    EXPECT_EQ(value_of(rig.call("get_config")),
              driver::ConfigPayload::default_view().to_json().dump());
    EXPECT_EQ(value_of(rig.call("get_settings_sync_status")),
              R"({"status":"idle","locked_until":null})");
  }
}

TEST(Commands, ADriverWhoseThreadEndedAnswersAtOnce) {
  CommandRig rig;
  {
    auto gone = rig.install_driver();  // the queue's receiving end goes with it
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(rig.call("request_override")), "Driver event loop is not running");
  EXPECT_EQ(error_of(rig.call("request_pause_today")), "Driver event loop is not running");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST(Commands, DriverRepliesAreTheAnswers) {
  CommandRig rig;
  auto driver = rig.install_driver();
  std::thread serve([&] {
    for (int i = 0; i < 5; ++i) {
      auto command = driver.commands.recv_for(30s);
      if (!command) return;
      std::visit(
          [](auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, driver::DriverCommand::RequestPauseToday>) {
              c.reply.send_or_drop(driver::PauseResult{.applied = false, .pauses_remaining = 3});
            } else if constexpr (std::is_same_v<C, driver::DriverCommand::SetConfig>) {
              c.reply.send_or_drop(
                  std::unexpected(std::string("Grace seconds must be between 60 "
                                              "and 300")));
            } else if constexpr (std::is_same_v<C, driver::DriverCommand::SetIdleThreshold>) {
              c.reply.send_or_drop(c.seconds == 300 ? driver::TextReply()
                                                    : std::unexpected("Invalid idle threshold: " +
                                                                      std::to_string(c.seconds)));
            } else if constexpr (std::is_same_v<C, driver::DriverCommand::SetUsageTracking>) {
              c.reply.send_or_drop(driver::TextReply());
            }
          },
          command->value);
    }
  });
  EXPECT_EQ(value_of(rig.call("request_pause_today")), R"({"applied":false,"pauses_remaining":3})");
  EXPECT_EQ(error_of(rig.call("set_config", R"({"downtimeStart":"21:00","downtimeEnd":"06:00",)"
                                            R"("graceSeconds":30,"mode":"Public"})")),
            "Grace seconds must be between 60 and 300");
  EXPECT_EQ(error_of(rig.call("set_idle_threshold_secs", R"({"seconds":30})")),
            "Invalid idle threshold: 30");
  EXPECT_EQ(value_of(rig.call("set_idle_threshold_secs", R"({"seconds":300})")), "null");
  EXPECT_EQ(value_of(rig.call("set_usage_tracking", R"({"enabled":false})")), "null");
  serve.join();
}

// Each value the page sends reaches the driver in the field of its own name, whatever the order
// of the page's keys.
TEST(Commands, TheDriverGetsThePagesValuesAsOneRecord) {
  CommandRig rig;
  auto driver = rig.install_driver();
  std::optional<driver::ConfigChange> config;
  std::optional<driver::UsageTrackingChange> tracking;
  std::optional<driver::IdleThresholdChange> idle;
  std::thread serve([&] {
    for (int i = 0; i < 3; ++i) {
      auto command = driver.commands.recv_for(30s);
      if (!command) return;
      std::visit(
          [&](auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, driver::DriverCommand::SetConfig>) {
              config = c;
              c.reply.send_or_drop(driver::TextReply());
            } else if constexpr (std::is_same_v<C, driver::DriverCommand::SetUsageTracking>) {
              tracking = c;
              c.reply.send_or_drop(driver::TextReply());
            } else if constexpr (std::is_same_v<C, driver::DriverCommand::SetIdleThreshold>) {
              idle = c;
              c.reply.send_or_drop(driver::TextReply());
            }
          },
          command->value);
    }
  });
  EXPECT_EQ(value_of(rig.call("set_config", R"({"mode":"Honor","graceSeconds":90,)"
                                            R"("downtimeEnd":"05:45","downtimeStart":"22:15"})")),
            "null");
  EXPECT_EQ(value_of(rig.call("set_usage_tracking", R"({"enabled":true})")), "null");
  EXPECT_EQ(value_of(rig.call("set_idle_threshold_secs", R"({"seconds":420})")), "null");
  serve.join();
  EXPECT_EQ(config, (driver::ConfigChange{.downtime_start = "22:15",
                                          .downtime_end = "05:45",
                                          .mode = "Honor",
                                          .grace_seconds = 90}));
  EXPECT_EQ(tracking, driver::UsageTrackingChange{.enabled = true});
  EXPECT_EQ(idle, driver::IdleThresholdChange{.seconds = 420});
}

// A driver that never answers: the first caller waits its 5 s holding the slot's lock; a second
// caller waits for the lock and only then starts its own 5 s.
TEST(Commands, TheReplyWaitHoldsTheLockAndASecondCallerTakesItsTurn) {
  ASSERT_EQ(app::DriverTimings{}.reply_timeout, 5s);
  CommandRig rig;
  auto driver = rig.install_driver();
  const auto start = std::chrono::steady_clock::now();

  std::promise<Answer> first_answer;
  dispatch(rig.ctx, "set_config",
           nlohmann::json::parse(R"({"downtimeStart":"21:00","downtimeEnd":"06:00",)"
                                 R"("graceSeconds":300,"mode":"Public"})"),
           Responder([&](Answer a) { first_answer.set_value(std::move(a)); }));
  auto first = driver.commands.recv_for(10s);
  ASSERT_TRUE(first) << "the first request reached the driver";

  std::promise<Answer> second_answer;
  dispatch(rig.ctx, "request_pause_today", nlohmann::json::object(),
           Responder([&](Answer a) { second_answer.set_value(std::move(a)); }));
  auto second = driver.commands.recv_for(20s);
  ASSERT_TRUE(second) << "the second request reached the driver";
  // The first caller holds the lock through its whole wait; the second is sent only after it.
  // (The first caller answers its page after letting the lock go, so its answer may come after
  // the second request is sent.)
  EXPECT_GE(std::chrono::steady_clock::now() - start, 5s)
      << "the second request was sent only after the first wait ended";

  EXPECT_EQ(error_of(first_answer.get_future().get()), "Driver did not respond in time");
  EXPECT_EQ(error_of(second_answer.get_future().get()), "Driver did not respond in time");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
  // The late reply is dropped: answering now reaches nobody.
  std::get<driver::DriverCommand::RequestPauseToday>(second->value)
      .reply.send_or_drop(driver::PauseResult{.applied = true, .pauses_remaining = 2});
}

TEST(Commands, MainThreadCommandsRunOnTheMainThread) {
  CommandRig rig;
  EXPECT_EQ(value_of(rig.call("set_launch_at_login", R"({"enabled":true})")), "true");
  EXPECT_EQ(rig.launch->last_thread(), rig.main_thread->id());
  EXPECT_EQ(value_of(rig.call("get_launch_at_login")), "true");
  EXPECT_EQ(rig.launch->last_thread(), rig.main_thread->id());
  EXPECT_EQ(value_of(rig.call("show_account_settings")), "null");
  EXPECT_EQ(rig.windows->last_thread(), rig.main_thread->id());
  EXPECT_EQ(value_of(rig.call("reposition_popover")), "null");
  EXPECT_EQ(rig.windows->last_thread(), rig.main_thread->id());
  EXPECT_EQ(value_of(rig.call("quit_app")), "null");
  EXPECT_EQ(rig.exit->codes(), std::vector<int>{0});
  EXPECT_EQ(rig.exit->thread(), rig.main_thread->id());
}

}  // namespace
}  // namespace lumenwick::commands

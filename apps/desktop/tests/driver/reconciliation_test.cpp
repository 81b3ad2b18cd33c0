// The account-settings step of the profile round: the service's answer against the local rules,
// the push and its outcomes, and the settings held back during a window until its end.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "lumenwick/account/settings_sync.h"
#include "lumenwick/driver/service_round.h"
#include "service_rig.h"

namespace lumenwick::driver {
namespace {

using namespace std::chrono_literals;
using lumenwick::testing::Reply;
using settings_sync::PendingSettings;
using settings_sync::SyncState;
using sync::AccountSettingsPayload;
using test::account_state;
using test::Harness;
using test::kAccountSettingsPath;
using test::LoopRig;
using test::ServiceRig;
using test::sync_status;
using Outcome = DriverLoop::PassOutcome;

using test::kRefreshPath;
// At noon UTC on 2025-03-01 it is 14:00 there (UTC+2), in the month "2025-03".
constexpr std::string_view kZone = "Europe/Helsinki";
constexpr std::string_view kThisMonth = "2025-03";
constexpr std::string_view kLastMonth = "2025-02";

// The three sets of rules a case deals in: this computer's, the service's new ones, and the
// service's as this computer last saw them.
enum class Rules { Local, Remote, Earlier };

AccountSettingsPayload local_rules() { return account_payload_of(LoopRig::default_config()); }
AccountSettingsPayload rules(Rules r) {
  auto p = local_rules();
  if (r == Rules::Remote) {
    p.grace_seconds = 120;
    p.strict_mode = true;
    p.mode = config::Mode::Hardcore;
    p.schedule.default_window = config::DailyWindow{{22, 30}, {6, 0}};
  } else if (r == Rules::Earlier) {
    p.grace_seconds = 200;
    p.schedule.weekends_off = true;
  }
  return p;
}

std::string state_with(std::int64_t version, std::optional<Rules> settings,
                       std::string_view month = kLastMonth, std::uint32_t overrides = 2,
                       std::uint32_t pauses = 4, std::vector<std::string> paused = {}) {
  return account_state(version, settings ? std::optional(rules(*settings)) : std::nullopt, month,
                       overrides, pauses, paused);
}
Reply answer(std::int64_t version, std::optional<Rules> settings,
             std::string_view month = kLastMonth, std::uint32_t overrides = 2,
             std::uint32_t pauses = 4, std::vector<std::string> paused = {}) {
  return Reply::json(200, state_with(version, settings, month, overrides, pauses, paused));
}
Reply conflict(std::int64_t version, std::optional<Rules> settings) {
  return Reply::json(409, R"({"current":)" + state_with(version, settings) + "}");
}

std::string locked_status(std::optional<std::string> until) {
  return nlohmann::ordered_json{
      {"status", "locked"},
      {"locked_until", until ? nlohmann::ordered_json(*until) : nlohmann::ordered_json(nullptr)}}
      .dump();
}

// Settings held from an earlier window, version 6.
PendingSettings earlier_pending() { return PendingSettings{rules(Rules::Earlier), 6}; }

TEST(AccountSettings, ReconciliationTable) {
  enum class Held { None, Earlier, Answer };  // the pending settings after the round
  struct Case {
    const char* name;
    // before: the sync state (version 5 known), held settings, an open window, the counters
    bool dirty = false;
    bool known_rules = false;  // the sync state knows the Earlier rules
    bool pending = false;      // the Earlier rules, version 6, are held
    bool window = false;
    std::uint8_t pauses_used = 0;
    // the service
    std::vector<Reply> answers;
    std::vector<Reply> puts = {};
    Reply refresh = Reply::json(200, R"({"session_jwt":"jwt-renewed"})");
    // after
    std::optional<std::int64_t> pushed =
        std::nullopt;  // the base version of every push; none: no push
    std::size_t push_count = 0;
    Rules rules = Rules::Local;
    SyncState sync{.server_version = 5, .dirty = false, .last_known_settings = std::nullopt};
    Held held = Held::None;
    std::string status = sync_status("idle");
    bool reset = false;  // the shown status gives way 8 s later
    bool saved = true;   // "config.json" written
    std::uint8_t overrides_left = 2;
    std::uint8_t pauses_used_after = 0;
    bool paused_today = false;
  };
  const auto local = rules(Rules::Local);
  const auto remote = rules(Rules::Remote);
  const auto earlier = rules(Rules::Earlier);
  const auto state_of = [](std::int64_t v, bool dirty,
                           std::optional<AccountSettingsPayload> known) {
    return SyncState{.server_version = v, .dirty = dirty, .last_known_settings = known};
  };
  const Reply refused = Reply::json(401, "{}");
  const std::vector<Case> cases = {
      // 1: local changes, no window: pushed with the known version.
      {.name = "dirty: applied",
       .dirty = true,
       .pending = true,
       .answers = {answer(7, Rules::Remote)},
       .puts = {Reply::json(200, state_with(8, std::nullopt))},
       .pushed = 5,
       .push_count = 1,
       .sync = state_of(8, false, local)},
      {.name = "dirty: applied with the service's rules",
       .dirty = true,
       .answers = {answer(7, Rules::Remote)},
       .puts = {Reply::json(200, state_with(8, Rules::Local))},
       .pushed = 5,
       .push_count = 1,
       .sync = state_of(8, false, local)},
      {.name = "dirty: no answer to the push",
       .dirty = true,
       .pending = true,
       .answers = {answer(7, Rules::Remote)},
       .puts = {Reply::reset_connection()},
       .pushed = 5,
       .push_count = 1,
       .sync = state_of(5, true, std::nullopt),
       .held = Held::Earlier,
       .status = sync_status("offline"),
       .saved = false},
      {.name = "dirty: conflict with the service's rules",
       .dirty = true,
       .pending = true,
       .answers = {answer(7, Rules::Remote)},
       .puts = {conflict(9, Rules::Remote)},
       .pushed = 5,
       .push_count = 1,
       .rules = Rules::Remote,
       .sync = state_of(9, false, remote),
       .status = sync_status("updated_elsewhere"),
       .reset = true},
      {.name = "dirty: conflict without rules",
       .dirty = true,
       .answers = {answer(7, Rules::Remote)},
       .puts = {conflict(9, std::nullopt)},
       .pushed = 5,
       .push_count = 1,
       .sync = state_of(9, false, local)},
      {.name = "dirty: locked until 22:30 UTC, the known rules come back",
       .dirty = true,
       .known_rules = true,
       .pending = true,
       .answers = {answer(7, Rules::Remote)},
       .puts = {Reply::json(423, R"({"locked_until":"2025-03-01T22:30:00Z"})")},
       .pushed = 5,
       .push_count = 1,
       .rules = Rules::Earlier,
       .sync = state_of(5, false, earlier),
       .held = Held::Earlier,
       .status = locked_status("00:30"),
       .reset = true},
      {.name = "dirty: locked without an end, nothing known",
       .dirty = true,
       .answers = {answer(7, Rules::Remote)},
       .puts = {Reply::json(423, "{}")},
       .pushed = 5,
       .push_count = 1,
       .sync = state_of(5, false, std::nullopt),
       .status = locked_status(std::nullopt),
       .reset = true,
       .saved = false},
      {.name = "dirty: the push refused, a new token, pushed again",
       .dirty = true,
       .answers = {answer(7, Rules::Remote)},
       .puts = {refused, Reply::json(200, state_with(8, std::nullopt))},
       .pushed = 5,
       .push_count = 2,
       .sync = state_of(8, false, local)},
      {.name = "dirty: the push refused, the refresh refused",
       .dirty = true,
       .answers = {answer(7, Rules::Remote)},
       .puts = {refused},
       .refresh = refused,
       .pushed = 5,
       .push_count = 1,
       .sync = state_of(5, true, std::nullopt),
       .status = sync_status("offline"),
       .saved = false},
      // 2: local changes inside a window wait; nothing is pushed.
      {.name = "dirty, window: no push",
       .dirty = true,
       .window = true,
       .answers = {answer(7, Rules::Remote)},
       .sync = state_of(5, true, std::nullopt),
       .status = sync_status("pending_after_curfew")},
      // 3, 4: the account has no rules yet.
      {.name = "no rules at the service: pushed with version 0",
       .answers = {answer(3, std::nullopt)},
       .puts = {Reply::json(200, state_with(1, Rules::Local))},
       .pushed = 0,
       .push_count = 1,
       .sync = state_of(1, false, local)},
      {.name = "no rules at the service, window: nothing pushed",
       .window = true,
       .answers = {answer(3, std::nullopt)}},
      // 5: in step; the month's counters are still taken.
      {.name = "same version: the smaller counters of this month",
       .pauses_used = 2,
       .answers = {answer(5, Rules::Remote, kThisMonth, 1, 3)},
       .overrides_left = 1,
       .pauses_used_after = 2},
      {.name = "same version: fewer pauses left at the service",
       .answers = {answer(5, Rules::Remote, kThisMonth, 2, 1)},
       .pauses_used_after = 3},
      {.name = "same version: last month's counters are left alone",
       .pauses_used = 1,
       .answers = {answer(5, Rules::Remote, kLastMonth, 0, 0)},
       .pauses_used_after = 1},
      {.name = "same version, window, settings held: the night paused at the service",
       .pending = true,
       .window = true,
       .answers = {answer(5, Rules::Remote, kLastMonth, 2, 4, {"2025-02-28", "2025-03-01"})},
       .held = Held::Earlier,
       .status = sync_status("pending_after_curfew"),
       .paused_today = true},
      // 6: changed elsewhere, applied at once.
      {.name = "changed elsewhere",
       .pending = true,
       .answers = {answer(7, Rules::Remote)},
       .rules = Rules::Remote,
       .sync = state_of(7, false, remote),
       .status = sync_status("updated_elsewhere"),
       .reset = true},
      {.name = "changed elsewhere to an older version",
       .answers = {answer(4, Rules::Remote)},
       .rules = Rules::Remote,
       .sync = state_of(4, false, remote),
       .status = sync_status("updated_elsewhere"),
       .reset = true},
      {.name = "changed elsewhere, the fetch refused, a new token",
       .answers = {refused, answer(7, Rules::Remote)},
       .rules = Rules::Remote,
       .sync = state_of(7, false, remote),
       .status = sync_status("updated_elsewhere"),
       .reset = true},
      // 7: changed elsewhere during a window: held until its end.
      {.name = "changed elsewhere, window: held",
       .pending = true,
       .window = true,
       .answers = {answer(7, Rules::Remote)},
       .held = Held::Answer,
       .status = sync_status("pending_after_curfew")},
      // The fetch fails: nothing changes, nothing is saved.
      {.name = "no answer", .answers = {Reply::reset_connection()}, .saved = false},
      {.name = "no answer, dirty in a window: offline",
       .dirty = true,
       .window = true,
       .answers = {Reply::json(500, "{}")},
       .sync = state_of(5, true, std::nullopt),
       .status = sync_status("offline"),
       .saved = false},
      {.name = "no answer, settings held",
       .pending = true,
       .answers = {Reply::json(503, "{}")},
       .held = Held::Earlier,
       .status = sync_status("pending_after_curfew"),
       .saved = false},
      {.name = "refused, the refresh refused: no unlink",
       .answers = {refused},
       .refresh = refused,
       .saved = false},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRig r;
    r.h.zones->set(std::string(kZone));
    // The profile fails without being refused: the round goes straight to the account settings.
    r.service.on("GET", "/v1/me", Reply::json(500, "{}"));
    r.service.on("GET", std::string(kAccountSettingsPath), c.answers);
    if (!c.puts.empty()) r.service.on("PUT", std::string(kAccountSettingsPath), c.puts);
    r.service.on("POST", std::string(kRefreshPath), c.refresh);
    settings_sync::save_sync_state(
        r.h.data_dir, state_of(5, c.dirty, c.known_rules ? std::optional(earlier) : std::nullopt));
    if (c.pending) settings_sync::save_pending_settings(r.h.data_dir, earlier_pending());
    auto config = LoopRig::default_config();
    config.pauses_used_this_month = c.pauses_used;
    LoopRig rig(r.h, config);
    rig.start();
    if (c.window) rig.open_window(test::ymd(2025, 3, 1));
    const auto now = r.h.clock->now_utc();
    const auto published = r.h.shell->payloads_of("status-changed").size();

    ASSERT_EQ(rig.pass(), Outcome::Continue);

    const auto fetches = r.service.requests_to("GET", kAccountSettingsPath);
    ASSERT_EQ(fetches.size(), c.answers.size());
    EXPECT_EQ(fetches[0].query_param("tz"), std::string(kZone));
    const auto puts = r.service.requests_to("PUT", kAccountSettingsPath);
    ASSERT_EQ(puts.size(), c.push_count);
    for (const auto& put : puts) {
      const auto body = nlohmann::json::parse(put.body);
      EXPECT_EQ(body["base_version"], *c.pushed);
      EXPECT_EQ(body["settings"], nlohmann::json::parse(local.serialize()));
      EXPECT_EQ(body["device_id"], "dev-1");
    }
    if (c.push_count == 2) {
      EXPECT_EQ(puts[1].header("Authorization"), "Bearer jwt-renewed");
    }

    EXPECT_EQ(account_payload_of(rig.loop->config()), rules(c.rules));
    EXPECT_EQ(rig.loop->sync_state(), c.sync);
    EXPECT_EQ(settings_sync::load_sync_state(r.h.data_dir), c.sync);
    const auto& book = rig.loop->settings_sync();
    const std::optional<PendingSettings> held = c.held == Held::None ? std::nullopt
                                                : c.held == Held::Earlier
                                                    ? std::optional(earlier_pending())
                                                    : std::optional(PendingSettings{remote, 7});
    EXPECT_EQ(book.pending, held);
    EXPECT_EQ(settings_sync::load_pending_settings(r.h.data_dir), held);
    ASSERT_FALSE(r.sync_statuses().empty());
    EXPECT_EQ(r.sync_statuses().back(), c.status);
    EXPECT_EQ(book.settings_status_reset_at,
              c.reset ? std::optional(now + kSettingsStatusHold) : std::nullopt);
    EXPECT_EQ(std::filesystem::exists(r.h.file("config.json")), c.saved);
    const auto& cfg = rig.loop->config();
    EXPECT_EQ(cfg.overrides_remaining_this_month, c.overrides_left);
    EXPECT_EQ(cfg.pauses_used_this_month, c.pauses_used_after);
    EXPECT_EQ(cfg.paused_today, c.paused_today);
    // No answer here ever unlinks.
    EXPECT_TRUE(r.creds().has_value());
    // Changed rules and counters reach the pages.
    EXPECT_EQ(r.h.shell->payloads_of("status-changed").size(), published + 1);
  }
}

// Settings held back during a window meet its end, whether the running loop closes it or the
// next start finds it over.
TEST(AccountSettings, HeldSettingsAtTheWindowsEnd) {
  struct Case {
    const char* name;
    std::int64_t held_version;
    bool dirty;
    bool applied;
  };
  const std::vector<Case> cases = {
      {"newer, nothing local waiting: applied", 7, false, true},
      {"not newer than the known version: dropped", 5, false, false},
      {"a local change waits: dropped", 7, true, false},
  };
  enum class Closer { Loop, Restart };
  for (const auto& c : cases) {
    for (const Closer closer : {Closer::Loop, Closer::Restart}) {
      SCOPED_TRACE(std::string(c.name) + (closer == Closer::Loop ? ", in the loop" : ", at start"));
      Harness h;  // no session: the profile round stays out of it
      const auto t0 = h.clock->now_utc();
      const SyncState before{.server_version = 5, .dirty = c.dirty, .last_known_settings = {}};
      h.make_data_dir();
      settings_sync::save_sync_state(h.data_dir, before);
      settings_sync::save_pending_settings(h.data_dir,
                                           PendingSettings{rules(Rules::Remote), c.held_version});
      if (closer == Closer::Restart) {
        // The previous run opened last night's window and ended inside it.
        auto log = event_log::EventLog::open(h.file("events.db")).value();
        ASSERT_TRUE(log.append_event("window_started", t0 - 15h, "UTC",
                                     nlohmann::json{{"night", "2025-02-28"},
                                                    {"planned_end", "2025-03-01T06:00:00+00:00"},
                                                    {"window", "21:00-06:00"}}));
      }
      LoopRig rig(h);
      rig.start();
      auto closed_at = t0;
      if (closer == Closer::Loop) {
        rig.loop->window().open =
            night::OpenWindow{test::ymd(2025, 3, 1), t0, t0 + 100s, std::string("UTC")};
        h.shell->clear();
        test::run_until(rig, t0 + 100s, 1s);
        ASSERT_FALSE(rig.loop->window().open.has_value());
        closed_at = t0 + 100s;
      }

      EXPECT_FALSE(rig.loop->settings_sync().pending.has_value());
      EXPECT_FALSE(std::filesystem::exists(h.file("pending_settings.json")));
      std::vector<std::string> statuses;
      for (const auto& p : h.shell->payloads_of("settings-sync-changed")) {
        statuses.push_back(p.dump());
      }
      if (!c.applied) {
        EXPECT_EQ(account_payload_of(rig.loop->config()), local_rules());
        EXPECT_EQ(rig.loop->sync_state(), before);
        // Dropped without a word; a start shows its standing status as always.
        const auto standing = sync_status(c.dirty ? "offline" : "idle");
        EXPECT_EQ(statuses, closer == Closer::Loop ? std::vector<std::string>{}
                                                   : std::vector<std::string>{standing});
        continue;
      }
      const SyncState settled{
          .server_version = 7, .dirty = false, .last_known_settings = rules(Rules::Remote)};
      EXPECT_EQ(account_payload_of(rig.loop->config()), rules(Rules::Remote));
      EXPECT_EQ(rig.loop->sync_state(), settled);
      EXPECT_EQ(settings_sync::load_sync_state(h.data_dir), settled);
      const auto saved = config::Config::from_json_string(h.read("config.json").value());
      ASSERT_TRUE(saved);
      EXPECT_EQ(account_payload_of(*saved), rules(Rules::Remote));
      EXPECT_FALSE(saved->paused_today);
      // "updated_elsewhere" for 8 s, then the standing status.
      EXPECT_EQ(statuses, std::vector<std::string>{sync_status("updated_elsewhere")});
      EXPECT_EQ(rig.loop->settings_sync().settings_status_reset_at, closed_at + 8s);
      test::run_until(rig, closed_at + 8s - 100ms, 1s);
      EXPECT_EQ(h.shell->payloads_of("settings-sync-changed").size(), 1u);
      test::run_until(rig, closed_at + 8s, 1s);
      const auto after = h.shell->payloads_of("settings-sync-changed");
      ASSERT_EQ(after.size(), 2u);
      EXPECT_EQ(after[1].dump(), sync_status("idle"));
    }
  }
}

}  // namespace
}  // namespace lumenwick::driver

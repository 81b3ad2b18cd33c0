#include "lumenwick/account/settings_sync.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "lumenwick/util/file.h"
#include "support/temp_dir.h"

namespace lumenwick::settings_sync {
namespace {

constexpr const char* kPayload =
    R"({"schedule":{"default_window":{"start":"22:00","end":"07:00"},"windows_by_weekday":{},)"
    R"("weekends_off":false},"grace_seconds":300,"strict_mode":false,"mode":"Public"})";

sync::AccountSettingsPayload sample_payload() {
  sync::AccountSettingsPayload p;
  p.schedule.default_window = {{22, 0}, {7, 0}};
  p.grace_seconds = 300;
  return p;
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

class SettingsSyncFilesTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::filesystem::path state_path = dir.file("settings_sync_state.json");
  std::filesystem::path pending_path = dir.file("pending_settings.json");
};

TEST_F(SettingsSyncFilesTest, SyncStateReadsByItsRulesAndFallsBackToTheFreshState) {
  EXPECT_EQ(load_sync_state(dir.path()), SyncState{});

  struct Case {
    std::string text;
    SyncState expected;
  };
  const std::vector<Case> cases = {
      {R"({"server_version":3})", SyncState{3, false, std::nullopt}},
      {R"({"server_version":3,"dirty":true,"last_known_settings":null,"x":[]})",
       SyncState{3, true, std::nullopt}},
      {std::string(R"({"server_version":-1,"last_known_settings":)") + kPayload + "}",
       SyncState{-1, false, sample_payload()}},
      {"[9]", SyncState{9, false, std::nullopt}},
      {std::string("[9,true,") + kPayload + "]\n", SyncState{9, true, sample_payload()}},
      // Unreadable: the fresh state.
      {R"({"dirty":true})", SyncState{}},
      {R"({"server_version":3,"last_known_settings":{"grace_seconds":1}})", SyncState{}},
      {R"({"server_version":3,"server_version":4})", SyncState{}},
      {R"({"server_version":3}x)", SyncState{}},
      {R"({"server_version":3.5})", SyncState{}},
      {R"({"server_ver)", SyncState{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(state_path, c.text);
    EXPECT_EQ(load_sync_state(dir.path()), c.expected);
  }
}

TEST_F(SettingsSyncFilesTest, SyncStateIsWrittenCompactlyWithoutCreatingTheDirectory) {
  save_sync_state(dir.path(), SyncState{4, true, std::nullopt});
  EXPECT_EQ(util::read_file(state_path).value_or(""),
            R"({"server_version":4,"dirty":true,"last_known_settings":null})");
  save_sync_state(dir.path(), SyncState{5, false, sample_payload()});
  EXPECT_EQ(
      util::read_file(state_path).value_or(""),
      std::string(R"({"server_version":5,"dirty":false,"last_known_settings":)") + kPayload + "}");
  EXPECT_EQ(load_sync_state(dir.path()), (SyncState{5, false, sample_payload()}));

  const auto missing = dir.file("not-there");
  save_sync_state(missing, SyncState{1, false, std::nullopt});  // silently nothing
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(SettingsSyncFilesTest, PendingSettingsRoundTripAndClear) {
  EXPECT_FALSE(load_pending_settings(dir.path()).has_value());
  const PendingSettings pending{sample_payload(), 5};
  save_pending_settings(dir.path(), pending);
  EXPECT_EQ(util::read_file(pending_path).value_or(""),
            std::string(R"({"settings":)") + kPayload + R"(,"server_version":5})");
  EXPECT_EQ(load_pending_settings(dir.path()), pending);

  for (const std::string& text :
       {std::string(R"({"server_version":5})"), std::string("[") + kPayload + "]",
        std::string(R"({"settings":null,"server_version":5})")}) {
    SCOPED_TRACE(text);
    write_text(pending_path, text);
    EXPECT_FALSE(load_pending_settings(dir.path()).has_value());
  }
  write_text(pending_path, std::string("[") + kPayload + ",5]");
  EXPECT_EQ(load_pending_settings(dir.path()), pending);

  clear_pending_settings(dir.path());
  EXPECT_FALSE(std::filesystem::exists(pending_path));
  clear_pending_settings(dir.path());  // already gone: silent
  clear_pending_settings(dir.file("no-such-dir"));
}

TEST(PendingAtWindowEnd, AppliedOnlyWhenNewerAndNothingLocalPending) {
  struct Case {
    std::int64_t pending_version;
    std::int64_t state_version;
    bool dirty;
    bool applies;
  };
  const std::vector<Case> cases = {
      {5, 5, false, false}, {6, 5, false, true}, {4, 5, false, false},
      {6, 5, true, false},  {5, 5, true, false}, {0, -1, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pending_applies_at_window_end(PendingSettings{sample_payload(), c.pending_version},
                                            SyncState{c.state_version, c.dirty, std::nullopt}),
              c.applies)
        << c.pending_version << " vs " << c.state_version << " dirty " << c.dirty;
  }
}

TEST(SettingsSyncPayloadForm, StatusWordsAndLockTime) {
  EXPECT_EQ(SettingsSyncPayload{}.to_json_string(), R"({"status":"idle","locked_until":null})");
  const std::vector<std::pair<SettingsSyncStatus, std::string>> words = {
      {SettingsSyncStatus::Idle, "idle"},
      {SettingsSyncStatus::Offline, "offline"},
      {SettingsSyncStatus::UpdatedElsewhere, "updated_elsewhere"},
      {SettingsSyncStatus::PendingAfterCurfew, "pending_after_curfew"},
      {SettingsSyncStatus::Locked, "locked"},
  };
  for (const auto& [status, word] : words) EXPECT_EQ(status_text(status), word);

  const auto paris = time::Zone::find("Europe/Paris");
  ASSERT_TRUE(paris.has_value());
  EXPECT_EQ(SettingsSyncPayload::locked(std::nullopt, *paris).to_json_string(),
            R"({"status":"locked","locked_until":null})");
  EXPECT_EQ(SettingsSyncPayload::locked(time::parse_rfc3339("2025-03-01T22:30:00Z"), *paris)
                .to_json_string(),
            R"({"status":"locked","locked_until":"23:30"})");
  EXPECT_EQ(
      SettingsSyncPayload::locked(time::parse_rfc3339("2025-07-01T04:05:00Z"), *paris).locked_until,
      "06:05");
}

}  // namespace
}  // namespace lumenwick::settings_sync

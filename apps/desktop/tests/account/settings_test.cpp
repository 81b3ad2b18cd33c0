#include "lumenwick/account/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lumenwick/json/read.h"
#include "lumenwick/json/write.h"
#include "lumenwick/util/file.h"
#include "support/temp_dir.h"

namespace lumenwick::settings {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kDefaultsFile = R"({
  "autostart_default_applied": false,
  "notifications": {
    "quiet": false,
    "cutoff": true,
    "spotted": true,
    "milestones": true,
    "account": true,
    "permission_prompted": false,
    "last_milestone_notified": 0
  },
  "launch_at_login_prompted": false,
  "appearance": "auto"
})";

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_text(const std::filesystem::path& path) {
  return util::read_file(path).value_or("<unreadable>");
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  std::filesystem::path path = dir.file("settings.json");
};

TEST_F(SettingsStoreTest, MissingFileGivesDefaultsAndTheyAreWrittenByteForByte) {
  const AppSettings loaded = SettingsStore::load(path);
  EXPECT_EQ(loaded, AppSettings{});
  EXPECT_FALSE(loaded.notifications.quiet);
  EXPECT_TRUE(loaded.notifications.cutoff && loaded.notifications.spotted &&
              loaded.notifications.milestones && loaded.notifications.account);
  EXPECT_EQ(loaded.appearance, Appearance::Auto);

  ASSERT_TRUE(SettingsStore::save(path, loaded).has_value());
  EXPECT_EQ(read_text(path), kDefaultsFile);
}

TEST_F(SettingsStoreTest, FileContentsAreReadByTheRecordRules) {
  AppSettings flag_only;
  flag_only.autostart_default_applied = true;
  AppSettings quiet_only = flag_only;
  quiet_only.notifications.quiet = true;
  AppSettings dark = flag_only;
  dark.appearance = Appearance::Dark;
  AppSettings negative = flag_only;
  negative.notifications.last_milestone_notified = -7;

  struct Case {
    std::string text;
    AppSettings expected;
  };
  const std::vector<Case> cases = {
      {"{}", AppSettings{}},
      {R"({"autostart_default_applied": true})", flag_only},
      {R"({"autostart_default_applied": true, "notifications": {"quiet": true}})", quiet_only},
      {R"({"autostart_default_applied": true, "appearance": "dark"})", dark},
      {R"({"autostart_default_applied": true, "appearance": {"dark": null}})", dark},
      {"[true]", flag_only},
      {R"([true, [true]])", quiet_only},
      {" \t\n{\"autostart_default_applied\": true}\n\n", flag_only},
      {R"({"autostart_default_applied": true, "notifications": {"last_milestone_notified": -7}})",
       negative},
      {R"({"autostart_default_applied": true, "future_key": [1, {"x": null}]})", flag_only},
      // Everything below makes the whole file unreadable: all defaults.
      {R"({"autostart_default_applied": true, "appearance": "Dark"})", AppSettings{}},
      {R"({"autostart_default_applied": true, "appearance": "sepia"})", AppSettings{}},
      {R"({"autostart_default_applied": true, "appearance": null})", AppSettings{}},
      {R"({"autostart_default_applied": "yes"})", AppSettings{}},
      {R"({"autostart_default_applied": true, "autostart_default_applied": true})", AppSettings{}},
      {R"({"autostart_default_applied": true, "notifications": {"quiet": 1}})", AppSettings{}},
      {R"({"autostart_default_applied": true} x)", AppSettings{}},
      {"[]", AppSettings{}},
      {"", AppSettings{}},
      {R"({"autostart_default_applied": true, "notifications": {"quiet": tr)", AppSettings{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    write_text(path, c.text);
    EXPECT_EQ(SettingsStore::load(path), c.expected);
  }
}

TEST_F(SettingsStoreTest, SaveCreatesTheDirectoryAndDropsUnknownKeys) {
  const auto nested = dir.file("a") / "b" / "settings.json";
  AppSettings s;
  s.notifications.last_milestone_notified = -3;
  s.appearance = Appearance::Light;
  ASSERT_TRUE(SettingsStore::save(nested, s).has_value());
  EXPECT_EQ(SettingsStore::load(nested), s);
  EXPECT_THAT(read_text(nested), HasSubstr("\"last_milestone_notified\": -3"));

  write_text(path, R"({"autostart_default_applied": true, "legacy": 1})");
  AppSettings loaded = SettingsStore::load(path);
  ASSERT_TRUE(SettingsStore::save(path, loaded).has_value());
  EXPECT_EQ(read_text(path).find("legacy"), std::string::npos);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST_F(SettingsStoreTest, SaveFailuresAreReportedWithTheirTexts) {
  write_text(dir.file("plain"), "x");
  auto no_dir = SettingsStore::save(dir.file("plain") / "settings.json", AppSettings{});
  ASSERT_FALSE(no_dir.has_value());
  EXPECT_THAT(no_dir.error(), StartsWith("Failed to create settings dir: "));
  EXPECT_THAT(no_dir.error(), HasSubstr("(os error "));

  std::filesystem::create_directory(path);  // a directory where the file should be
  auto not_a_file = SettingsStore::save(path, AppSettings{});
  ASSERT_FALSE(not_a_file.has_value());
  EXPECT_THAT(not_a_file.error(), StartsWith("Failed to save settings: "));
}

TEST_F(SettingsStoreTest, ConcurrentUpdatesLoseNoChange) {
  constexpr int kThreads = 4;
  constexpr int kEach = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < kEach; ++i) {
        auto r = SettingsStore::update(
            path, [](AppSettings& s) { ++s.notifications.last_milestone_notified; });
        ASSERT_TRUE(r.has_value());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(SettingsStore::load(path).notifications.last_milestone_notified, kThreads * kEach);
}

TEST(SettingsCommandForms, CompactPrefsAndArgumentMessages) {
  NotificationPrefs prefs;
  prefs.milestones = false;
  EXPECT_EQ(json::write_compact(notification_prefs_json(prefs)),
            R"({"quiet":false,"cutoff":true,"spotted":true,"milestones":false,"account":true,)"
            R"("permission_prompted":false,"last_milestone_notified":0})");
  EXPECT_EQ(json::write_compact(appearance_json(Appearance::Dark)), R"("dark")");

  auto partial =
      json::parse_value(nlohmann::json::parse(R"({"quiet":true,"x":1})"), read_notification_prefs);
  ASSERT_TRUE(partial.has_value());
  EXPECT_TRUE(partial->quiet && partial->cutoff && partial->account);

  auto not_record = json::parse_value(nlohmann::json(5), read_notification_prefs);
  ASSERT_FALSE(not_record.has_value());
  EXPECT_EQ(not_record.error().to_string(),
            "invalid type: integer `5`, expected struct NotificationPrefs");

  auto word = json::parse_value(nlohmann::json("sepia"), read_appearance);
  ASSERT_FALSE(word.has_value());
  EXPECT_EQ(word.error().to_string(),
            "unknown variant `sepia`, expected one of `auto`, `light`, `dark`");
  for (const auto& [text, expected] : std::vector<std::pair<std::string, Appearance>>{
           {"auto", Appearance::Auto}, {"light", Appearance::Light}, {"dark", Appearance::Dark}}) {
    auto a = json::parse_value(nlohmann::json(text), read_appearance);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(*a, expected);
    EXPECT_EQ(appearance_text(*a), text);
  }
}

}  // namespace
}  // namespace lumenwick::settings

#include "lumenwick/driver/config_file.h"

#include <gtest/gtest.h>

#include "harness.h"

namespace lumenwick::driver {
namespace {

using test::Harness;

TEST(ConfigFile, SavesCompactFourteenKeysInOrderWithoutTemporaryLeftovers) {
  Harness h;
  h.make_data_dir();
  config::Config c;
  c.windows_by_weekday[2] = config::DailyWindow{{20, 30}, {5, 0}};
  c.watched_apps = {"com.a", "com.b"};
  c.mode = config::Mode::Hardcore;
  c.strict_mode = true;
  c.last_month_key = "2025-03";
  ASSERT_TRUE(save_config_to_disk(c, h.data_dir));

  const auto text = h.read("config.json").value();
  EXPECT_EQ(text,
            "{\"windows_by_weekday\":{\"2\":{\"start\":\"20:30\",\"end\":\"05:00\"}},"
            "\"weekends_off\":false,\"default_window\":{\"start\":\"21:00\",\"end\":\"06:00\"},"
            "\"grace_seconds\":300,\"strict_mode\":true,\"watched_apps\":[\"com.a\",\"com.b\"],"
            "\"mode\":\"Hardcore\",\"overrides_remaining_this_month\":2,"
            "\"pauses_used_this_month\":0,\"last_month_key\":\"2025-03\",\"server_url\":\"" +
                c.server_url +
                "\",\"paused_today\":false,\"idle_threshold_secs\":180,"
                "\"usage_tracking_enabled\":true}");
  // Read back unchanged.
  EXPECT_EQ(config::Config::from_json_string(text).value(), c);
  // Only the file itself is left in the directory.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(h.data_dir)) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"config.json"});
}

TEST(ConfigFile, SaveIntoMissingDirectoryFailsWithSaveText) {
  Harness h;  // the data directory is not created
  auto r = save_config_to_disk(config::Config{}, h.data_dir);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to save config: ")) << r.error();
  EXPECT_FALSE(std::filesystem::exists(h.data_dir));
}

watched_apps::CatalogApp app(std::string id) { return {"Name " + id, id, "Editors", std::nullopt}; }

TEST(ConfigFile, ApplyCatalogRewritesOnlyWhenTheListChanges) {
  Harness h;
  h.make_data_dir();
  config::Config c;
  c.watched_apps = {"com.a", "com.b"};

  // Same identifiers, same order: answered, nothing written.
  EXPECT_EQ(apply_catalog(c, {app("com.a"), app("com.b")}, h.data_dir), 2u);
  EXPECT_FALSE(std::filesystem::exists(h.file("config.json")));

  // Another order: replaced and saved.
  EXPECT_EQ(apply_catalog(c, {app("com.b"), app("com.a")}, h.data_dir), 2u);
  EXPECT_EQ(c.watched_apps, (std::vector<std::string>{"com.b", "com.a"}));
  auto saved = config::Config::from_json_string(h.read("config.json").value()).value();
  EXPECT_EQ(saved.watched_apps, c.watched_apps);

  // Empty against empty: unchanged, nothing written.
  config::Config empty;
  std::filesystem::remove(h.file("config.json"));
  EXPECT_EQ(apply_catalog(empty, {}, h.data_dir), 0u);
  EXPECT_FALSE(std::filesystem::exists(h.file("config.json")));
}

TEST(ConfigFile, ApplyCatalogKeepsTheNewListWhenTheSaveFails) {
  Harness h;  // no directory: the save fails
  config::Config c;
  EXPECT_EQ(apply_catalog(c, {app("com.x")}, h.data_dir), 1u);
  EXPECT_EQ(c.watched_apps, std::vector<std::string>{"com.x"});
}

TEST(ConfigFile, MonitoringSuspendedFollowsTheBuiltInCatalog) {
  const auto ids = test::builtin_ids();
  ASSERT_FALSE(ids.empty());
  config::Config c;
  EXPECT_TRUE(monitoring_suspended(c));  // nothing watched
  c.watched_apps = ids;
  EXPECT_FALSE(monitoring_suspended(c));
  c.watched_apps.push_back("com.extra.app");  // extras do not matter
  EXPECT_FALSE(monitoring_suspended(c));
  c.watched_apps.erase(c.watched_apps.begin());  // one built-in missing
  EXPECT_TRUE(monitoring_suspended(c));
  c.watched_apps = ids;
  std::reverse(c.watched_apps.begin(), c.watched_apps.end());  // order does not matter
  EXPECT_FALSE(monitoring_suspended(c));
  c.watched_apps.back()[0] ^= 0x20;  // case matters
  EXPECT_TRUE(monitoring_suspended(c));
}

TEST(ConfigFile, PayloadKeysValuesAndDefault) {
  config::Config c;
  c.default_window = {{20, 5}, {4, 30}};
  c.grace_seconds = 120;
  c.mode = config::Mode::Hardcore;
  c.strict_mode = true;
  c.watched_apps = {"com.a"};
  c.server_url = "https://example.test";
  c.usage_tracking_enabled = false;
  c.idle_threshold_secs = 90;
  EXPECT_EQ(config_to_payload(c).to_json().dump(),
            R"({"downtime_start":"20:05","downtime_end":"04:30","grace_seconds":120,)"
            R"("strict_mode":true,"watched_apps":["com.a"],"mode":"Hardcore",)"
            R"("server_url":"https://example.test","current_mode":"Hardcore",)"
            R"("monitoring_suspended":true,"usage_tracking_enabled":false,)"
            R"("idle_threshold_secs":90})");

  const auto d = ConfigPayload::default_view();
  EXPECT_EQ(d.to_json().dump(),
            R"({"downtime_start":"21:00","downtime_end":"06:00","grace_seconds":300,)"
            R"("strict_mode":false,"watched_apps":[],"mode":"Public","server_url":")" +
                config::default_server_url() +
                R"(","current_mode":"Public","monitoring_suspended":false,)"
                R"("usage_tracking_enabled":true,"idle_threshold_secs":180})");
}

TEST(ConfigFile, FriendlyNameFromBuiltInCatalogIsCaseSensitive) {
  const auto catalog = watched_apps::bundled_catalog();
  ASSERT_FALSE(catalog.apps.empty());
  const auto& first = catalog.apps.front();
  EXPECT_EQ(friendly_app_name(first.bundle_id), first.name);
  std::string upper = first.bundle_id;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_NE(upper, first.bundle_id);
  EXPECT_EQ(friendly_app_name(upper), upper);
  EXPECT_EQ(friendly_app_name("org.unknown.thing"), "org.unknown.thing");
}

}  // namespace
}  // namespace lumenwick::driver

#include "lumenwick/usage/usage_categories.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lumenwick/watched_apps/watched_apps.h"

namespace lumenwick::usage_categories {
namespace {

using watched_apps::CatalogApp;

// Concurrent callers all see the one list (also when this is the first use in the process).
TEST(BundledCategories, ConcurrentFirstUseSharesOneList) {
  std::vector<const std::vector<UsageCategory>*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &bundled(); });
  }
  for (auto& t : threads) t.join();
  for (const auto* list : seen) {
    EXPECT_EQ(list, &bundled());
  }
  EXPECT_EQ(bundled().size(), 26u);
}

TEST(BundledCategories, ListMatchesTheText) {
  const auto& list = bundled();
  ASSERT_EQ(list.size(), 26u);
  EXPECT_EQ(
      list.front(),
      (UsageCategory{"Google Chrome", {"com.google.Chrome", "chrome.exe"}, "Browsers", false}));
  EXPECT_EQ(list.back(),
            (UsageCategory{"Windows Terminal", {"windowsterminal.exe"}, "Terminals", false}));
  EXPECT_EQ(list[13], (UsageCategory{"Microsoft Teams",
                                     {"com.microsoft.teams2", "ms-teams.exe", "teams.exe"},
                                     "Meetings",
                                     true}));
  EXPECT_EQ(
      list[16],
      (UsageCategory{
          "Webex", {"Cisco-Systems.Spark", "webex.exe", "ciscocollabhost.exe"}, "Meetings", true}));

  std::vector<std::string> always_active;
  for (const auto& e : list) {
    if (e.always_active) always_active.push_back(e.name);
  }
  EXPECT_EQ(always_active, (std::vector<std::string>{"Zoom", "Microsoft Teams", "Google Meet (PWA)",
                                                     "FaceTime", "Webex"}));

  auto file = UsageCategoriesFile::from_json_string(bundled_text());
  ASSERT_TRUE(file.has_value()) << file.error().to_string();
  EXPECT_EQ(file->version, 1u);
  EXPECT_EQ(file->apps, list);
  EXPECT_TRUE(nlohmann::json::parse(bundled_text()).contains("_note"));
}

TEST(FindCategory, MatchesIdsIgnoringAsciiCase) {
  struct Case {
    std::string id;
    const char* name;  // nullptr: none
  };
  const std::vector<Case> cases{
      {"COM.GOOGLE.CHROME", "Google Chrome"},
      {"com.google.chrome", "Google Chrome"},
      {"Chrome.EXE", "Google Chrome"},
      {"com.google.Chrome.app.kjgfgldnnfoeklkmfkjfagphfepbbdan", "Google Meet (PWA)"},
      {"cisco-systems.spark", "Webex"},
      {"ciscocollabhost.exe", "Webex"},
      {"olk.exe", "Outlook"},
      {"windowsterminal.exe", "Windows Terminal"},
      {"com.google.Chrome.app", nullptr},
      {"com.google.Chrom", nullptr},
      {" com.google.Chrome", nullptr},
      {"", nullptr},
      {"com.unknown.app", nullptr},
  };
  for (const auto& c : cases) {
    const UsageCategory* found = find(c.id);
    if (c.name == nullptr) {
      EXPECT_EQ(found, nullptr) << c.id;
    } else {
      ASSERT_NE(found, nullptr) << c.id;
      EXPECT_EQ(found->name, c.name) << c.id;
    }
  }
  const UsageCategory* zoom = find("ZOOM.exe");
  ASSERT_NE(zoom, nullptr);
  EXPECT_TRUE(zoom->always_active);
  EXPECT_FALSE(find("slack.exe")->always_active);
}

TEST(CategoryFor, CatalogFirstThenBuiltinThenOther) {
  const auto builtin = watched_apps::bundled_catalog().apps;
  const std::vector<CatalogApp> custom{
      {"Chrome for work", "com.google.Chrome", "Work Browsers", std::nullopt},
      {"Tool", "", "Tools", "Tool.EXE"},
      {"Windows only", "", "Windows Tools", std::nullopt},
  };
  const std::vector<CatalogApp> none;
  struct Case {
    std::string id;
    const std::vector<CatalogApp>* catalog;
    std::string category;
  };
  const std::vector<Case> cases{
      {"com.microsoft.vscode", &builtin, "Editors & IDEs"},
      {"COM.MICROSOFT.VSCODE", &builtin, "Editors & IDEs"},
      {"org.alacritty", &builtin, "Terminals"},
      {"windowsterminal.exe", &builtin, "Terminals"},  // from the usage categories
      {"code.exe", &builtin, "Other"},                 // the reduced catalog has no exe_id
      {"com.google.Chrome", &builtin, "Browsers"},
      {"us.zoom.xos", &builtin, "Meetings"},
      {"com.apple.finder", &builtin, "System"},
      {"com.unknown.app", &builtin, "Other"},
      {"", &builtin, "Other"},
      {"COM.GOOGLE.CHROME", &custom, "Work Browsers"},  // the catalog wins over the built-in list
      {"tool.exe", &custom, "Tools"},                   // exe_id when present
      {"", &custom, "Tools"},                           // an empty bundle_id equals the empty id
      {"com.google.Chrome", &none, "Browsers"},
      {"com.microsoft.VSCode", &none, "Other"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(category_for(c.id, *c.catalog), c.category) << "'" << c.id << "'";
  }
}

TEST(ExcludedFromUsage, SystemScreensOnly) {
  struct Case {
    std::string id;
    bool excluded;
  };
  const std::vector<Case> cases{
      {"com.apple.loginwindow", true},
      {"COM.APPLE.LOGINWINDOW", true},
      {"com.apple.ScreenSaver.Engine", true},
      {"com.apple.screensaver.engine", true},
      {"LockApp.exe", true},
      {"lockapp.exe", true},
      {"LogonUI.exe", true},
      {"com.apple.loginwindowx", false},
      {"com.apple.loginwindow ", false},
      {"xcom.apple.loginwindow", false},
      {"lockapp", false},
      {"com.apple.finder", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_excluded_from_usage(c.id), c.excluded) << "'" << c.id << "'";
  }
}

TEST(UsageCategoriesReader, ReadsDocuments) {
  struct Case {
    std::string text;
    UsageCategoriesFile expected;
  };
  const std::vector<Case> cases{
      {R"({"version": 3})", {3, {}}},
      {R"({"version": 1, "_note": "n", "apps": [{"name": "A", "ids": ["a", "A.exe"],
          "category": "C", "extra": [1]}]})",
       {1, {{"A", {"a", "A.exe"}, "C", false}}}},
      {R"({"version": 1, "apps": [{"name": "A", "ids": [], "category": "C",
          "always_active": true}]})",
       {1, {{"A", {}, "C", true}}}},
      {R"([2])", {2, {}}},
      {R"([2, [["A", ["a"], "C"], ["B", ["b"], "D", true]]])",
       {2, {{"A", {"a"}, "C", false}, {"B", {"b"}, "D", true}}}},
  };
  for (const auto& c : cases) {
    auto got = UsageCategoriesFile::from_json_string(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

TEST(UsageCategoriesReader, RefusesBadDocuments) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases{
      {R"({"apps": []})", "missing field `version`"},
      {R"({"version": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"version": 1, "version": 1})", "duplicate field `version`"},
      {R"([])", "invalid length 0, expected struct UsageCategoriesFile with 2 elements"},
      {R"(true)", "invalid type: boolean `true`, expected struct UsageCategoriesFile"},
      {R"({"version": 1, "apps": ["x"]})",
       "invalid type: string \"x\", expected struct UsageCategory"},
      {R"({"version": 1, "apps": [{"name": "A", "category": "C"}]})", "missing field `ids`"},
      {R"({"version": 1, "apps": [{"name": "A", "ids": ["a"], "category": "C",
          "always_active": true, "always_active": false}]})",
       "duplicate field `always_active`"},
      {R"({"version": 1, "apps": [{"name": "A", "ids": "a", "category": "C"}]})",
       "invalid type: string \"a\", expected a sequence"},
      {R"({"version": 1, "apps": [{"name": "A", "ids": ["a"], "category": "C",
          "always_active": 1}]})",
       "invalid type: integer `1`, expected a boolean"},
      {R"([1, [["A", ["a"]]]])", "invalid length 2, expected struct UsageCategory with 4 elements"},
      {R"({"version": 1} [])", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto got = UsageCategoriesFile::from_json_string(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace lumenwick::usage_categories

#include "lumenwick/watched_apps/watched_apps.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumenwick::watched_apps {
namespace {

Catalog full_builtin() {
  auto catalog = Catalog::from_json_string(bundled_catalog_text());
  EXPECT_TRUE(catalog.has_value()) << catalog.error().to_string();
  return catalog.value_or(Catalog{});
}

const CatalogApp* by_name(const Catalog& c, std::string_view name) {
  auto it = std::find_if(c.apps.begin(), c.apps.end(),
                         [&](const CatalogApp& a) { return a.name == name; });
  return it == c.apps.end() ? nullptr : &*it;
}

std::string lower(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

TEST(BuiltinCatalog, TextHoldsAllEntriesInNameOrder) {
  const Catalog full = full_builtin();
  EXPECT_EQ(full.version, 2u);
  ASSERT_EQ(full.apps.size(), 59u);

  const auto with_bundle = std::count_if(full.apps.begin(), full.apps.end(),
                                         [](const CatalogApp& a) { return !a.bundle_id.empty(); });
  const auto with_exe = std::count_if(full.apps.begin(), full.apps.end(),
                                      [](const CatalogApp& a) { return a.exe_id.has_value(); });
  EXPECT_EQ(with_bundle, 57);
  EXPECT_EQ(with_exe, 42);

  std::map<std::string, int> per_category;
  for (const auto& a : full.apps) ++per_category[a.category];
  const std::map<std::string, int> expected{
      {"Editors & IDEs", 21},     {"AI Coding", 5},        {"Terminals", 9},
      {"Git Clients", 7},         {"Database Clients", 9}, {"API Clients", 2},
      {"Containers & Deploy", 2}, {"Design", 2},           {"Productivity & Tools", 2}};
  EXPECT_EQ(per_category, expected);

  for (std::size_t i = 1; i < full.apps.size(); ++i) {
    EXPECT_LT(lower(full.apps[i - 1].name), lower(full.apps[i].name))
        << full.apps[i - 1].name << " / " << full.apps[i].name;
  }
  // The text carries a maintainers' note that the reader skips.
  EXPECT_TRUE(nlohmann::json::parse(bundled_catalog_text()).contains("_note"));
}

TEST(BuiltinCatalog, SpotChecksOfEntries) {
  const Catalog full = full_builtin();
  struct Case {
    std::string name, bundle_id, category;
    std::optional<std::string> exe_id;
  };
  const std::vector<Case> cases{
      {"Visual Studio Code", "com.microsoft.VSCode", "Editors & IDEs", "code.exe"},
      {"Visual Studio", "", "Editors & IDEs", "devenv.exe"},
      {"Windows Terminal", "", "Terminals", "windowsterminal.exe"},
      {"Docker Desktop", "com.docker.docker", "Containers & Deploy", "docker desktop.exe"},
      {"Cursor", "com.todesktop.230313mzl4w4u92", "Editors & IDEs", "cursor.exe"},
      {"WezTerm", "com.github.wez.wezterm", "Terminals", "wezterm-gui.exe"},
      {"RedisInsight", "org.RedisLabs.RedisInsight-V2", "Database Clients", "redisinsight.exe"},
      {"Xcode", "com.apple.dt.Xcode", "Editors & IDEs", std::nullopt},
      {"cmux", "com.cmuxterm.app", "AI Coding", std::nullopt},
      {"Raycast", "com.raycast.macos", "Productivity & Tools", std::nullopt},
  };
  for (const auto& c : cases) {
    const CatalogApp* app = by_name(full, c.name);
    ASSERT_NE(app, nullptr) << c.name;
    EXPECT_EQ(app->bundle_id, c.bundle_id) << c.name;
    EXPECT_EQ(app->category, c.category) << c.name;
    EXPECT_EQ(app->exe_id, c.exe_id) << c.name;
  }
}

TEST(BuiltinCatalog, BundledCatalogIsReducedForMacos) {
  const Catalog c = bundled_catalog();
  EXPECT_EQ(c.version, 2u);
  ASSERT_EQ(c.apps.size(), 57u);
  EXPECT_EQ(c.apps.front().name, "Alacritty");
  EXPECT_EQ(c.apps.front().bundle_id, "org.alacritty");
  EXPECT_EQ(c.apps.back().name, "Zed");
  EXPECT_EQ(c.apps.back().bundle_id, "dev.zed.Zed");
  for (const auto& a : c.apps) {
    EXPECT_FALSE(a.exe_id.has_value()) << a.name;
    EXPECT_FALSE(a.bundle_id.empty()) << a.name;
  }
  EXPECT_EQ(by_name(c, "Visual Studio"), nullptr);
  EXPECT_EQ(by_name(c, "Windows Terminal"), nullptr);

  // The text order stays: the reduced list is the full list without the two Windows-only entries.
  std::vector<std::string> expected;
  for (const auto& a : full_builtin().apps) {
    if (!a.bundle_id.empty()) expected.push_back(a.name);
  }
  std::vector<std::string> names;
  for (const auto& a : c.apps) names.push_back(a.name);
  EXPECT_EQ(names, expected);
}

TEST(ForPlatform, WindowsUsesTheExecutableNames) {
  const Catalog w = full_builtin().for_platform("windows");
  EXPECT_EQ(w.version, 2u);
  ASSERT_EQ(w.apps.size(), 42u);
  const CatalogApp* vs = by_name(w, "Visual Studio");
  ASSERT_NE(vs, nullptr);
  EXPECT_EQ(vs->bundle_id, "devenv.exe");
  EXPECT_EQ(vs->category, "Editors & IDEs");
  const CatalogApp* code = by_name(w, "Visual Studio Code");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->bundle_id, "code.exe");
  EXPECT_EQ(by_name(w, "Xcode"), nullptr);
  EXPECT_EQ(by_name(w, "Terminal"), nullptr);
  for (const auto& a : w.apps) EXPECT_FALSE(a.exe_id.has_value()) << a.name;
  EXPECT_EQ(w.apps.front().name, "Alacritty");
  EXPECT_EQ(w.apps.back().name, "Zed");
}

TEST(ForPlatform, OtherPlatformTextsKeepNothing) {
  for (std::string_view platform : {"MacOS", "linux", "", "Windows", "macos "}) {
    const Catalog c = full_builtin().for_platform(platform);
    EXPECT_EQ(c.version, 2u) << platform;
    EXPECT_TRUE(c.apps.empty()) << platform;
  }
}

TEST(ForPlatform, EntryRules) {
  struct Case {
    const char* label;
    CatalogApp app;
    std::string_view platform;
    std::optional<CatalogApp> expected;
  };
  const std::vector<Case> cases{
      {"windows keeps an empty exe_id",
       {"A", "com.a", "Cat", ""},
       "windows",
       CatalogApp{"A", "", "Cat", std::nullopt}},
      {"windows drops an app without exe_id",
       {"A", "com.a", "Cat", std::nullopt},
       "windows",
       std::nullopt},
      {"macos drops an empty bundle_id despite exe_id",
       {"A", "", "Cat", "a.exe"},
       "macos",
       std::nullopt},
      {"macos clears exe_id",
       {"A", "com.a", "Cat", "a.exe"},
       "macos",
       CatalogApp{"A", "com.a", "Cat", std::nullopt}},
      {"identifiers keep their case",
       {"A", "Com.A", "Cat", "A.EXE"},
       "windows",
       CatalogApp{"A", "A.EXE", "Cat", std::nullopt}},
  };
  for (const auto& c : cases) {
    const Catalog in{7, {c.app}};
    const Catalog out = in.for_platform(c.platform);
    EXPECT_EQ(out.version, 7u) << c.label;
    if (c.expected) {
      ASSERT_EQ(out.apps.size(), 1u) << c.label;
      EXPECT_EQ(out.apps[0], *c.expected) << c.label;
    } else {
      EXPECT_TRUE(out.apps.empty()) << c.label;
    }
    // The const overload leaves its source as it was.
    EXPECT_EQ(in.apps[0], c.app) << c.label;
  }
}

TEST(CatalogReader, ReadsDocuments) {
  struct Case {
    std::string text;
    Catalog expected;
  };
  const std::vector<Case> cases{
      {R"({"version": 3})", {3, {}}},
      {R"({"version": 4294967295, "apps": []})", {4294967295u, {}}},
      {R"({"_note": "x", "version": 1, "apps": [{"name": "A", "bundle_id": "a", "category": "C",
          "icon": {"big": [1, 2]}}]})",
       {1, {{"A", "a", "C", std::nullopt}}}},
      {R"({"apps": [{"exe_id": null, "category": "C", "bundle_id": "a", "name": "A"}], "version": 9})",
       {9, {{"A", "a", "C", std::nullopt}}}},
      {R"({"version": 1, "apps": [{"name": "A", "bundle_id": "", "category": "C", "exe_id": ""}]})",
       {1, {{"A", "", "C", ""}}}},
      {R"([5])", {5, {}}},
      {R"([5, [["A", "a", "C"], ["B", "b", "D", "b.exe"], ["E", "e", "F", null]]])",
       {5,
        {{"A", "a", "C", std::nullopt}, {"B", "b", "D", "b.exe"}, {"E", "e", "F", std::nullopt}}}},
      {" \n {\"version\": 2} \n ", {2, {}}},
  };
  for (const auto& c : cases) {
    auto got = Catalog::from_json_string(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

TEST(CatalogReader, RefusesBadDocuments) {
  struct Case {
    std::string text;
    std::string message;  // without the position
  };
  const std::vector<Case> cases{
      {R"({"apps": []})", "missing field `version`"},
      {R"({"version": -1, "apps": []})", "invalid value: integer `-1`, expected u32"},
      {R"({"version": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"version": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"version": 1, "version": 2})", "duplicate field `version`"},
      {R"({"version": 1, "apps": [], "apps": []})", "duplicate field `apps`"},
      {R"({"version": 1, "apps": null})", "invalid type: null, expected a sequence"},
      {R"([])", "invalid length 0, expected struct Catalog with 2 elements"},
      {R"("catalog")", "invalid type: string \"catalog\", expected struct Catalog"},
      {R"(5)", "invalid type: integer `5`, expected struct Catalog"},
      {R"(null)", "invalid type: null, expected struct Catalog"},
      {R"({"version": 1, "apps": [5]})", "invalid type: integer `5`, expected struct CatalogApp"},
      {R"({"version": 1, "apps": [{"name": "A", "bundle_id": "a"}]})", "missing field `category`"},
      {R"({"version": 1, "apps": [{"bundle_id": "a", "category": "C"}]})", "missing field `name`"},
      {R"({"version": 1, "apps": [{"name": "A", "name": "B", "bundle_id": "a", "category": "C"}]})",
       "duplicate field `name`"},
      {R"({"version": 1, "apps": [{"name": "A", "bundle_id": "a", "category": "C", "exe_id": "x",
          "exe_id": "y"}]})",
       "duplicate field `exe_id`"},
      {R"({"version": 1, "apps": [{"name": "A", "bundle_id": "a", "category": "C", "exe_id": 5}]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"version": 1, "apps": [{"name": "A", "bundle_id": null, "category": "C"}]})",
       "invalid type: null, expected a string"},
      {R"([1, [["A", "a"]]])", "invalid length 2, expected struct CatalogApp with 4 elements"},
      {R"([1, [[]]])", "invalid length 0, expected struct CatalogApp with 4 elements"},
      {R"({"version": 1} x)", "trailing characters"},
      {R"({"version": 1}{})", "trailing characters"},
      {R"()", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    auto got = Catalog::from_json_string(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().message, c.message) << c.text;
    EXPECT_TRUE(got.error().has_position()) << c.text;
  }
}

TEST(CatalogReader, ParsedValuesGiveTheSameMessagesWithoutPosition) {
  struct Case {
    nlohmann::json value;
    std::string message;
  };
  const std::vector<Case> cases{
      {nlohmann::json::parse(R"({"apps": []})"), "missing field `version`"},
      {nlohmann::json::array(), "invalid length 0, expected struct Catalog with 2 elements"},
      {nlohmann::json::parse(R"({"version": 1, "apps": [["A"]]})"),
       "invalid length 1, expected struct CatalogApp with 4 elements"},
  };
  for (const auto& c : cases) {
    auto got = Catalog::from_json_value(c.value);
    ASSERT_FALSE(got.has_value()) << c.value.dump();
    EXPECT_EQ(got.error().message, c.message) << c.value.dump();
    EXPECT_FALSE(got.error().has_position()) << c.value.dump();
  }
  auto ok = Catalog::from_json_value(
      nlohmann::json::parse(R"({"version": 4, "apps": [{"name": "A", "bundle_id": "a",
        "category": "C", "exe_id": "a.exe"}]})"));
  ASSERT_TRUE(ok.has_value()) << ok.error().to_string();
  EXPECT_EQ(*ok, (Catalog{4, {{"A", "a", "C", "a.exe"}}}));
}

TEST(CatalogWriter, CompactWithExeIdOnlyWhenPresent) {
  const Catalog c{3, {{"A", "com.a", "Cat", std::nullopt}, {"B \"b\"", "", "Cat", "b.exe"}}};
  EXPECT_EQ(c.to_json_string(),
            R"({"version":3,"apps":[{"name":"A","bundle_id":"com.a","category":"Cat"},)"
            R"({"name":"B \"b\"","bundle_id":"","category":"Cat","exe_id":"b.exe"}]})");
  EXPECT_EQ(Catalog{}.to_json_string(), R"({"version":0,"apps":[]})");
  EXPECT_EQ(catalog_apps_json(c.apps).dump(),
            R"([{"name":"A","bundle_id":"com.a","category":"Cat"},)"
            R"({"name":"B \"b\"","bundle_id":"","category":"Cat","exe_id":"b.exe"}])");

  // A null exe_id is read as absent and written back without the key.
  auto read = Catalog::from_json_string(
      R"({"version": 1, "apps": [{"name": "A", "bundle_id": "a", "category": "C", "exe_id": null}]})");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->to_json_string(),
            R"({"version":1,"apps":[{"name":"A","bundle_id":"a","category":"C"}]})");
}

TEST(CatalogWriter, RoundTripsTheBuiltinCatalog) {
  const Catalog full = full_builtin();
  auto again = Catalog::from_json_string(full.to_json_string());
  ASSERT_TRUE(again.has_value()) << again.error().to_string();
  EXPECT_EQ(*again, full);
}

}  // namespace
}  // namespace lumenwick::watched_apps

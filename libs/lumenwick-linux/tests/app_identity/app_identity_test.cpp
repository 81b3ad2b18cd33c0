#include "lumenwick/linux/app_identity.h"

#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumenwick/watched_apps/watched_apps.h"

namespace lumenwick::linux_impl {
namespace {

WindowFacts window(std::string instance, std::string klass) {
  WindowFacts facts;
  facts.wm_instance = std::move(instance);
  facts.wm_class = std::move(klass);
  return facts;
}

TEST(LinuxAppTable, EveryRowNamesACatalogApplication) {
  std::set<std::string> catalog;
  for (const auto& app : watched_apps::bundled_catalog().apps) catalog.insert(app.bundle_id);
  ASSERT_FALSE(catalog.empty());
  std::set<std::string_view> seen;
  for (const LinuxAppRow& row : linux_app_table()) {
    EXPECT_TRUE(catalog.contains(std::string(row.bundle_id))) << row.bundle_id;
    EXPECT_TRUE(seen.insert(row.bundle_id).second) << "two rows for " << row.bundle_id;
    EXPECT_FALSE(row.wm_classes[0].empty()) << row.bundle_id << " has no WM_CLASS";
  }
}

TEST(LinuxAppTable, NoTwoRowsClaimTheSameKey) {
  std::map<std::string_view, std::string_view> classes;
  std::map<std::string_view, std::string_view> executables;
  auto claim = [](auto& owners, std::string_view key, std::string_view bundle_id) {
    if (key.empty()) return;
    EXPECT_EQ(ascii_lower(key), key) << key << " is not lower case (the lookup lower-cases)";
    auto [it, fresh] = owners.emplace(key, bundle_id);
    EXPECT_TRUE(fresh || it->second == bundle_id)
        << key << " is claimed by " << it->second << " and " << bundle_id;
  };
  for (const LinuxAppRow& row : linux_app_table()) {
    for (std::string_view key : row.wm_classes) claim(classes, key, row.bundle_id);
    for (std::string_view key : row.executables) claim(executables, key, row.bundle_id);
  }
}

TEST(FactsFromWmClass, ReadsBothStrings) {
  struct Case {
    std::string name;
    std::string value;
    std::optional<std::pair<std::string, std::string>> expected;
  };
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      {"instance and class", "code\0Code\0"s, std::pair{"code"s, "Code"s}},
      {"no final terminator", "code\0Code"s, std::pair{"code"s, "Code"s}},
      {"class only", "\0Code\0"s, std::pair{"Code"s, "Code"s}},
      {"instance only", "kitty\0"s, std::pair{"kitty"s, "kitty"s}},
      {"both empty", "\0\0"s, std::nullopt},
      {"nothing", ""s, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto facts = facts_from_wm_class(c.value);
    ASSERT_EQ(facts.has_value(), c.expected.has_value()) << c.name;
    if (!facts) continue;
    EXPECT_EQ(facts->wm_instance, c.expected->first) << c.name;
    EXPECT_EQ(facts->wm_class, c.expected->second) << c.name;
  }
}

TEST(ExecutableBaseName, StripsTheFolderAndTheDeletedMark) {
  EXPECT_EQ(executable_base_name("/usr/share/code/code"), "code");
  EXPECT_EQ(executable_base_name("/opt/Docker Desktop/Docker Desktop (deleted)"), "Docker Desktop");
  EXPECT_EQ(executable_base_name("kitty"), "kitty");
  EXPECT_EQ(executable_base_name("/usr/bin/"), std::nullopt);
  EXPECT_EQ(executable_base_name(""), std::nullopt);
}

TEST(ProcessExecutable, ReadsThisProcess) {
  EXPECT_EQ(process_executable(static_cast<std::uint32_t>(::getpid())), "linux_app_identity_tests");
  EXPECT_EQ(process_executable(0), std::nullopt);
}

TEST(IdentifyWindow, TableThenDesktopEntryThenClass) {
  struct Case {
    std::string name;
    WindowFacts facts;
    std::optional<DesktopEntry> entry;
    platform::ForegroundApp expected;
  };
  auto with_exe = [](WindowFacts f, std::string exe) {
    f.executable = std::move(exe);
    return f;
  };
  const std::vector<Case> cases = {
      {"catalog class, no desktop entry: named by the class",
       window("code", "Code"),
       std::nullopt,
       {"com.microsoft.VSCode", "Code"}},
      {"catalog class with a desktop entry: the entry's name",
       window("code", "Code"),
       DesktopEntry{"code", "Visual Studio Code"},
       {"com.microsoft.VSCode", "Visual Studio Code"}},
      {"class in another case",
       window("JETBRAINS-IDEA-CE", "JetBrains-Idea-CE"),
       std::nullopt,
       {"com.jetbrains.intellij", "JetBrains-Idea-CE"}},
      {"by the instance when the class is unknown",
       window("emacs", "SomethingElse"),
       std::nullopt,
       {"org.gnu.Emacs", "SomethingElse"}},
      {"by the executable when the class is unknown",
       with_exe(window("win", "Win"), "emacs-gtk"),
       std::nullopt,
       {"org.gnu.Emacs", "Win"}},
      {"the class wins over the executable",
       with_exe(window("kitty", "kitty"), "code"),
       std::nullopt,
       {"net.kovidgoyal.kitty", "kitty"}},
      {"unmapped with a desktop entry: its id",
       window("gnome-text-editor", "Gnome-text-editor"),
       DesktopEntry{"org.gnome.TextEditor", "Text Editor"},
       {"org.gnome.TextEditor", "Text Editor"}},
      {"unmapped without an entry: the lower-case class",
       window("mousepad", "Mousepad"),
       std::nullopt,
       {"mousepad", "Mousepad"}},
      {"a generic runtime is no key",
       with_exe(window("foo", "Foo"), "electron"),
       std::nullopt,
       {"foo", "Foo"}},
  };
  for (const auto& c : cases) {
    const DesktopLookup lookup = [&c](const WindowFacts&) { return c.entry; };
    EXPECT_EQ(identify_window(c.facts, lookup), c.expected) << c.name;
  }
}

TEST(IsOwnWindow, ByProcessThenByClass) {
  WindowFacts by_pid = window("code", "Code");
  by_pid.pid = 42;
  EXPECT_TRUE(is_own_window(by_pid, 42, "lumenwick"));
  EXPECT_FALSE(is_own_window(by_pid, 43, "lumenwick"));
  EXPECT_TRUE(is_own_window(window("lumenwick", "Lumenwick"), 43, "lumenwick"));
  EXPECT_TRUE(is_own_window(window("LUMENWICK", "other"), 43, "lumenwick"));
  EXPECT_FALSE(is_own_window(window("lumenwick-helper", "Other"), 43, "lumenwick"));
}

}  // namespace
}  // namespace lumenwick::linux_impl

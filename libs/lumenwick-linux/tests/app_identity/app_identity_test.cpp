#include "lumenwick/linux/app_identity.h"

#include <unistd.h>

#include <clocale>
#include <map>
#include <set>
#include <string>
#include <tuple>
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
      {"Latin-1 (not UTF-8) is read as Latin-1",
       "\xC9"
       "crit\0\xC9"
       "crit\0"s,
       std::pair{"\u00C9crit"s, "\u00C9crit"s}},
      {"UTF-8 stays as it is", "\u00C9crit\0\u00C9crit\0"s,
       std::pair{"\u00C9crit"s, "\u00C9crit"s}},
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

TEST(TextAndCase, XTextIsUtf8WhenValidElseLatin1) {
  struct Case {
    std::string name;
    std::string bytes;
    std::string utf8;
  };
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      {"ASCII", "Code", "Code"},
      {"valid UTF-8 is kept", "\u00C9crit \u65E5\u672C", "\u00C9crit \u65E5\u672C"},
      {"Latin-1 letters",
       "\xC9"
       "crit",
       "\u00C9crit"},
      {"a lone continuation byte",
       "a\x80"
       "b",
       "a\u0080b"},
      {"a UTF-8 lead byte without its follower", "caf\xC3", "caf\u00C3"},
      {"every Latin-1 byte of the upper half", "\xA0\xFF", "\u00A0\u00FF"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_from_x_text(c.bytes), c.utf8) << c.name;
}

TEST(TextAndCase, IdentifierLowerIsUnicodeAndLocaleFree) {
  struct Case {
    std::string name;
    std::string text;
    std::string lower;
  };
  const std::vector<Case> cases = {
      {"ASCII", "JetBrains-Idea-CE", "jetbrains-idea-ce"},
      {"Latin-1 capitals in UTF-8", "\u00C9crit \u00C0\u00D6\u00D8\u00DE",
       "\u00E9crit \u00E0\u00F6\u00F8\u00FE"},
      {"Latin-1 bytes are read first",
       "\xC9"
       "crit",
       "\u00E9crit"},
      {"already lower", "\u00E9crit", "\u00E9crit"},
      {"no lower form", "stra\u00DFe 123", "stra\u00DFe 123"},
      {"the capital I is i everywhere", "INKSCAPE", "inkscape"},
      {"Greek", "\u0391\u0392\u0393", "\u03B1\u03B2\u03B3"},
  };
  for (const auto& c : cases) EXPECT_EQ(identifier_lower(c.text), c.lower) << c.name;
  // The process locale plays no part (a Turkish one would lower I to a dotless i elsewhere).
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "tr_TR.UTF-8") != nullptr) {
    EXPECT_EQ(identifier_lower("INKSCAPE"), "inkscape");
  }
  std::setlocale(LC_ALL, before.c_str());
}

TEST(FactsFromDesktop, AppIdStandsInForAMissingClass) {
  struct Case {
    std::string name;
    std::string app_id, wm_class, wm_instance;
    std::optional<std::uint32_t> pid;
    std::optional<std::tuple<std::optional<std::string>, std::string, std::string>> expected;
  };
  const std::vector<Case> cases = {
      {"app_id only (a native Wayland window)", "org.gnome.Terminal", "", "", std::nullopt,
       std::tuple{"org.gnome.Terminal", "org.gnome.Terminal", "org.gnome.Terminal"}},
      {"class and instance as given", "org.kde.konsole", "konsole", "konsole-main", 7u,
       std::tuple{"org.kde.konsole", "konsole", "konsole-main"}},
      {"class without instance", "", "Code", "", std::nullopt,
       std::tuple{std::nullopt, "Code", "Code"}},
      {"instance without class", "", "", "xterm", std::nullopt,
       std::tuple{std::nullopt, "xterm", "xterm"}},
      {"Latin-1 bytes",
       "\xC9"
       "crit",
       "", "", std::nullopt, std::tuple{"\u00C9crit", "\u00C9crit", "\u00C9crit"}},
      {"a NUL ends the text", std::string("foot\0junk", 9), "", "", std::nullopt,
       std::tuple{"foot", "foot", "foot"}},
      {"nothing at all", "", "", "", 9u, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto facts = facts_from_desktop(c.app_id, c.wm_class, c.wm_instance, c.pid);
    ASSERT_EQ(facts.has_value(), c.expected.has_value()) << c.name;
    if (!facts) continue;
    EXPECT_EQ(facts->app_id, std::get<0>(*c.expected)) << c.name;
    EXPECT_EQ(facts->wm_class, std::get<1>(*c.expected)) << c.name;
    EXPECT_EQ(facts->wm_instance, std::get<2>(*c.expected)) << c.name;
    EXPECT_EQ(facts->pid, c.pid) << c.name;
  }
  // The process is read for its executable.
  const auto own = facts_from_desktop("x", "", "", static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->executable, "linux_app_identity_tests");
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
      {"a Latin-1 class: lower-cased as text, named in UTF-8",
       window("\u00C9crit", "\u00C9crit"),
       std::nullopt,
       {"\u00E9crit", "\u00C9crit"}},
      {"a Wayland app_id in the table",
       *facts_from_desktop("code", "", "", std::nullopt),
       std::nullopt,
       {"com.microsoft.VSCode", "code"}},
      {"the app_id wins over the class",
       *facts_from_desktop("org.kde.konsole", "Code", "code", std::nullopt),
       std::nullopt,
       {"com.apple.Terminal", "Code"}},
      {"an unmapped app_id with its desktop entry",
       *facts_from_desktop("org.gnome.TextEditor", "", "", std::nullopt),
       DesktopEntry{"org.gnome.TextEditor", "Text Editor"},
       {"org.gnome.TextEditor", "Text Editor"}},
      {"an unmapped app_id without one: lower case",
       *facts_from_desktop("Org.Example.Notes", "", "", std::nullopt),
       std::nullopt,
       {"org.example.notes", "Org.Example.Notes"}},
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

TEST(IdentifyWindow, OneApplicationOneIdentifierWhateverItsEncoding) {
  // The same application seen with a Latin-1 WM_CLASS, a UTF-8 one, and as a Wayland app_id.
  using namespace std::string_literals;
  const auto latin1 = facts_from_wm_class(
      "\xC9"
      "crit\0\xC9"
      "crit\0"s);
  const auto utf8 = facts_from_wm_class("\u00C9crit\0\u00C9crit\0"s);
  const auto wayland = facts_from_desktop("\u00C9crit", "", "", std::nullopt);
  ASSERT_TRUE(latin1 && utf8 && wayland);
  const DesktopLookup none = [](const WindowFacts&) { return std::nullopt; };
  const platform::ForegroundApp expected{"\u00E9crit", "\u00C9crit"};
  EXPECT_EQ(identify_window(*latin1, none), expected);
  EXPECT_EQ(identify_window(*utf8, none), expected);
  EXPECT_EQ(identify_window(*wayland, none), expected);
}

TEST(IdentifyWindow, TheDesktopsTerminalsAreTheSystemTerminal) {
  struct Case {
    std::string name;
    WindowFacts facts;
  };
  auto x11 = [](std::string instance, std::string klass) {
    return window(std::move(instance), std::move(klass));
  };
  auto wayland = [](std::string app_id) {
    return *facts_from_desktop(app_id, "", "", std::nullopt);
  };
  auto by_exe = [](std::string exe) {
    WindowFacts f = window("main", "Main");
    f.executable = std::move(exe);
    return f;
  };
  const std::vector<Case> cases = {
      {"GNOME Terminal on X11", x11("gnome-terminal-server", "Gnome-terminal")},
      {"GNOME Terminal on Wayland", wayland("org.gnome.Terminal")},
      {"Console on X11", x11("kgx", "Kgx")},
      {"Console on Wayland", wayland("org.gnome.Console")},
      {"Ptyxis", wayland("org.gnome.Ptyxis")},
      {"Konsole on X11", x11("konsole", "konsole")},
      {"Konsole on Wayland", wayland("org.kde.konsole")},
      {"xfce4-terminal", x11("xfce4-terminal", "Xfce4-terminal")},
      {"MATE Terminal", x11("mate-terminal", "Mate-terminal")},
      {"LXTerminal", x11("lxterminal", "Lxterminal")},
      {"Tilix on Wayland", wayland("com.gexperts.Tilix")},
      {"Terminator", x11("terminator", "Terminator")},
      {"xterm", x11("xterm", "XTerm")},
      {"urxvt", x11("urxvt", "URxvt")},
      {"foot", wayland("foot")},
      {"footclient", wayland("footclient")},
      {"by the executable", by_exe("gnome-terminal-server")},
  };
  const DesktopLookup none = [](const WindowFacts&) { return std::nullopt; };
  for (const auto& c : cases) {
    EXPECT_EQ(identify_window(c.facts, none).bundle_id, "com.apple.Terminal") << c.name;
  }
  // The terminals that are catalog applications of their own keep their rows.
  EXPECT_EQ(identify_window(wayland("Alacritty"), none).bundle_id, "org.alacritty");
  EXPECT_EQ(identify_window(wayland("kitty"), none).bundle_id, "net.kovidgoyal.kitty");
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

#include "lumenwick/shell/gtk/autostart.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumenwick/shell/gtk/shell_port.h"
#include "lumenwick/util/file.h"
#include "support/temp_dir.h"

namespace lumenwick::shell::gtk {
namespace {

std::string exec_line(const std::string& entry) {
  const auto start = entry.find("\nExec=");
  if (start == std::string::npos) return {};
  const auto end = entry.find('\n', start + 1);
  return entry.substr(start + 6, end - start - 6);
}

TEST(AutostartEntry, ExecStartsTheProgramWithTheAutostartArgument) {
  struct Case {
    std::string executable;
    std::string exec;
  };
  // The value as written in the file: the desktop entry quoting, then the string escapes.
  const std::vector<Case> cases = {
      {"/usr/bin/lumenwick", "/usr/bin/lumenwick --autostart"},
      {"/opt/Lumen Wick/lumenwick", R"("/opt/Lumen Wick/lumenwick" --autostart)"},
      {"/opt/100%/lumenwick", "/opt/100%%/lumenwick --autostart"},
      {"/opt/a\"b$c/lumenwick", R"("/opt/a\\"b\\$c/lumenwick" --autostart)"},
      {"/opt/back\\slash/lumenwick", R"("/opt/back\\\\slash/lumenwick" --autostart)"},
  };
  for (const auto& c : cases) {
    const std::string entry = autostart_entry(c.executable);
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\nType=Application\n")) << entry;
    EXPECT_EQ(exec_line(entry), c.exec) << c.executable;
  }
}

TEST(XdgAutostart, EnableWritesTheEntryAndDisableRemovesIt) {
  testing::TempDir dir;
  XdgAutostart autostart(dir.path() / "config" / "autostart", "/usr/bin/lumenwick");
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.entry_path(),
            dir.path() / "config" / "autostart" / "com.lumenwick.desktop.desktop");
  EXPECT_EQ(autostart.is_enabled(), true);
  EXPECT_EQ(util::read_file(autostart.entry_path()), autostart_entry("/usr/bin/lumenwick"));
  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable()) << "nothing to remove is no failure";
}

TEST(XdgAutostart, EntrySwitchedOffByTheDesktopIsNotEnabled) {
  testing::TempDir dir;
  XdgAutostart autostart(dir.path(), "/usr/bin/lumenwick");
  ASSERT_TRUE(util::write_file_atomic(autostart.entry_path(),
                                      autostart_entry("/usr/bin/lumenwick") + "Hidden=true\n"));
  EXPECT_EQ(autostart.is_enabled(), false);
}

TEST(XdgAutostart, EnableFailsWhereTheFolderCannotBeMade) {
  testing::TempDir dir;
  ASSERT_TRUE(util::write_file_atomic(dir.file("config"), "a file, not a folder"));
  XdgAutostart autostart(dir.path() / "config" / "autostart", "/usr/bin/lumenwick");
  const auto enabled = autostart.enable();
  ASSERT_FALSE(enabled);
  EXPECT_NE(enabled.error().find("config/autostart"), std::string::npos) << enabled.error();
}

TEST(AppDataDir, FollowsTheXdgBaseDirectoryRules) {
  struct Case {
    const char* xdg_data_home;
    const char* home;
    std::string dir;  // empty: an error
  };
  const std::vector<Case> cases = {
      {"/data", "/home/u", "/data/com.lumenwick.desktop"},
      {nullptr, "/home/u", "/home/u/.local/share/com.lumenwick.desktop"},
      {"relative/data", "/home/u", "/home/u/.local/share/com.lumenwick.desktop"},
      {"", "/home/u", "/home/u/.local/share/com.lumenwick.desktop"},
      {nullptr, nullptr, ""},
      {nullptr, "", ""},
  };
  for (const auto& c : cases) {
    const auto dir = resolve_app_data_dir(c.xdg_data_home, c.home);
    if (c.dir.empty()) {
      EXPECT_EQ(dir, std::unexpected(std::string("neither XDG_DATA_HOME nor HOME is set")));
    } else {
      EXPECT_EQ(dir, std::filesystem::path(c.dir));
    }
  }
}

}  // namespace
}  // namespace lumenwick::shell::gtk

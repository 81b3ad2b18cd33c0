#include "lumenwick/linux/gio_app_name_resolver.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace lumenwick::linux_impl {
namespace {

// Desktop entries in a private data directory: GIO reads XDG_DATA_HOME and XDG_DATA_DIRS when
// it first looks for one, so they are set before any lookup of this process.
TEST(GioAppNameResolver, NamesCatalogIdsAndInstalledDesktopEntries) {
  testing::TempDir tmp;
  const auto apps = tmp.path() / "applications";
  std::filesystem::create_directories(apps);
  const auto entry = [&](const char* file, const char* body) {
    std::ofstream(apps / file) << "[Desktop Entry]\nType=Application\nExec=true\n" << body;
  };
  entry("org.example.Viewer.desktop", "Name=Example Viewer\n");
  entry("examplegame.desktop", "Name=Example Game\n");
  ASSERT_EQ(setenv("XDG_DATA_HOME", tmp.path().c_str(), 1), 0);
  ASSERT_EQ(setenv("XDG_DATA_DIRS", (tmp.path() / "none").c_str(), 1), 0);

  const GioAppNameResolver resolver({{"Example Chat", "com.example.Chat", "Social", std::nullopt}});
  struct Case {
    const char* id;
    std::optional<std::string> name;
  };
  for (const Case& c :
       {Case{"com.example.Chat", "Example Chat"}, Case{"COM.EXAMPLE.CHAT", "Example Chat"},
        Case{"org.example.Viewer", "Example Viewer"},
        Case{"org.example.Viewer.desktop", "Example Viewer"}, Case{"examplegame", "Example Game"},
        Case{"not-installed", std::nullopt}, Case{"../applications/examplegame", std::nullopt},
        Case{"", std::nullopt}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(resolver.display_name(c.id), c.name);
  }
}

}  // namespace
}  // namespace lumenwick::linux_impl

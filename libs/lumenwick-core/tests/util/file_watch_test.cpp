#include "lumenwick/util/file_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace lumenwick::util {
namespace {

namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Runs `body` in a child process (another process changes the file) and waits for it.
void in_other_process(const std::function<void()>& body) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Rewrites the file in place with text of the same size and puts its modification time back,
// so that neither its size nor its modification time tells of the change.
void rewrite_in_place_same_size_and_time(const fs::path& path, const std::string& text) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  in_other_process([&] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) ::_exit(1);
    if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) ::_exit(1);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    if (::futimens(fd, times) != 0) ::_exit(1);
    ::close(fd);
  });
}

TEST(DirectoryWatch, EveryChangeToAWatchedEntryIsNoticedOnceAndNothingElseIs) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> change;
  };
  const std::vector<Case> cases = {
      {"rewritten in place by another process, same size and time",
       [](const fs::path& d) { rewrite_in_place_same_size_and_time(d / "watched", "BBBB"); }},
      {"replaced by a rename",
       [](const fs::path& d) {
         write_text(d / ".watched.tmp", "CCCC");
         fs::rename(d / ".watched.tmp", d / "watched");
       }},
      {"removed", [](const fs::path& d) { fs::remove(d / "watched"); }},
      {"its mode changed",
       [](const fs::path& d) {
         fs::permissions(d / "watched", fs::perms::owner_read, fs::perm_options::replace);
       }},
      {"the directory removed and made again",
       [](const fs::path& d) {
         fs::remove_all(d);
         fs::create_directory(d);
         write_text(d / "watched", "DDDD");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lumenwick::testing::TempDir tmp;
    const fs::path dir = tmp.path() / "dir";
    fs::create_directory(dir);
    write_text(dir / "watched", "AAAA");
    DirectoryWatch watch(dir, {"watched", "other"});

    EXPECT_TRUE(watch.take(0));  // nothing is known at first
    EXPECT_TRUE(watch.take(1));
    EXPECT_FALSE(watch.take(0));
    // Changes to other entries are not the watched one's.
    write_text(dir / "unrelated", "x");
    write_text(dir / "other", "x");
    EXPECT_FALSE(watch.take(0));
    EXPECT_TRUE(watch.take(1));

    c.change(dir);
    EXPECT_TRUE(watch.take(0));
    EXPECT_FALSE(watch.take(0));  // told once
    // Still watching after the change.
    write_text(dir / "watched", "EEEEE");
    EXPECT_TRUE(watch.take(0));
    (void)watch.take(1);  // a watch made again counts every entry as changed once
    EXPECT_FALSE(watch.take_any());
    write_text(dir / "other", "y");
    EXPECT_TRUE(watch.take_any());
    EXPECT_FALSE(watch.take_any());
    EXPECT_FALSE(watch.take(1));  // take_any forgot it for every entry
  }
}

TEST(DirectoryWatch, WithoutADirectoryToWatchEveryLookCountsAsAChange) {
  lumenwick::testing::TempDir tmp;
  const fs::path dir = tmp.path() / "later";
  DirectoryWatch watch(dir, {"watched"});
  EXPECT_TRUE(watch.take(0));
  EXPECT_TRUE(watch.take(0));
  EXPECT_TRUE(watch.take_any());

  // Once the directory is there, the watch takes hold.
  fs::create_directory(dir);
  EXPECT_TRUE(watch.take(0));
  EXPECT_FALSE(watch.take(0));
  write_text(dir / "watched", "x");
  EXPECT_TRUE(watch.take(0));
}

}  // namespace
}  // namespace lumenwick::util

#include "lumenwick/util/file.h"
#include "lumenwick/util/file_lock.h"
#include "lumenwick/util/io_error.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/file_modes.h"
#include "support/temp_dir.h"

namespace lumenwick::util {
namespace {

namespace fs = std::filesystem;
using lumenwick::testing::mode_of;
using lumenwick::testing::TempDir;
using lumenwick::testing::UmaskScope;

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(IoErrorText, SystemMessageAndNumber) {
  EXPECT_EQ(io_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(io_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(ReadFile, ContentsAndErrors) {
  TempDir dir;
  const std::string binary("a\0b\n\xff", 5);
  ASSERT_TRUE(write_file_atomic(dir.file("x"), binary).has_value());
  EXPECT_EQ(read_file(dir.file("x")).value(), binary);
  EXPECT_EQ(read_file(dir.file("missing")).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(dir.path()).error(), "Is a directory (os error 21)");
}

TEST(WriteFileAtomic, ReplacesContentsAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir.file("config.json");
  ASSERT_TRUE(write_file_atomic(target, std::string(100000, 'a')).has_value());
  ASSERT_TRUE(write_file_atomic(target, "{}").has_value());
  EXPECT_EQ(read_file(target).value(), "{}");
  ASSERT_TRUE(write_file_atomic(target, "").has_value());
  EXPECT_EQ(read_file(target).value(), "");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"config.json"});
}

TEST(WriteFileAtomic, ExactModeWhateverTheUmask) {
  TempDir dir;
  const auto target = dir.file("credentials.json");
  {
    UmaskScope permissive(0);
    ASSERT_TRUE(write_file_atomic(target, "secret", fs::perms::owner_read | fs::perms::owner_write)
                    .has_value());
    EXPECT_EQ(mode_of(target), 0600u);
  }
  {
    UmaskScope strict(0077);
    ASSERT_TRUE(
        write_file_atomic(dir.file("shared"), "x", static_cast<fs::perms>(0644)).has_value());
    EXPECT_EQ(mode_of(dir.file("shared")), 0644u);
  }
  {
    UmaskScope permissive(0);
    // An existing 0644 file rewritten with 0600 ends up 0600 ...
    ASSERT_TRUE(
        write_file_atomic(dir.file("shared"), "again", static_cast<fs::perms>(0600)).has_value());
    EXPECT_EQ(mode_of(dir.file("shared")), 0600u);
    // ... and rewritten without a mode it keeps its permissions.
    ASSERT_TRUE(write_file_atomic(dir.file("shared"), "third").has_value());
    EXPECT_EQ(mode_of(dir.file("shared")), 0600u);
    EXPECT_EQ(read_file(dir.file("shared")).value(), "third");
    // A new file without a mode follows the umask.
    ASSERT_TRUE(write_file_atomic(dir.file("plain"), "x").has_value());
    EXPECT_EQ(mode_of(dir.file("plain")), 0666u);
  }
}

TEST(WriteFileAtomic, FailureKeepsOldFileAndRemovesTemporary) {
  TempDir dir;
  // The target is a directory: the rename fails after the temporary file was written.
  const auto target = dir.file("events");
  fs::create_directory(target);
  std::error_code ec;
  fs::permissions(target, static_cast<fs::perms>(0755), ec);
  ASSERT_TRUE(write_file_atomic(target / "keep", "old").has_value());
  const auto result = write_file_atomic(target, "new");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(read_file(target / "keep").value(), "old");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"events"});

  // A directory that does not exist.
  const auto nowhere = write_file_atomic(dir.file("no/such/dir/file.json"), "x");
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_EQ(nowhere.error(), "No such file or directory (os error 2)");
}

// A writer killed at any moment leaves the file with one whole contents, the old or the new,
// never a mixture or a prefix: a child process rewrites the file in a loop and is killed
// (SIGKILL) at varied moments, many times over. Temporary files a killed writer leaves beside
// it may stay; the file itself is never one of them.
TEST(WriteFileAtomic, AKilledWriterNeverLeavesATornFile) {
  TempDir dir;
  const auto target = dir.file("open_window.json");
  // Contents that differ in every byte and in length, so that a mixture or a prefix shows.
  const std::string old_contents(1 << 20, 'o');
  const std::string new_contents((1 << 20) + 12345, 'n');
  ASSERT_TRUE(write_file_atomic(target, old_contents).has_value());

  std::minstd_rand random(20250301);
  int strays = 0;
  constexpr int kRounds = 150;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(done[0]);
      for (unsigned i = 0;; ++i) {
        if (!write_file_atomic(target, i % 2 == 0 ? new_contents : old_contents)) ::_exit(1);
        const char byte = 1;
        if (::write(done[1], &byte, 1) != 1) ::_exit(1);
      }
    }
    ::close(done[1]);
    // Some rounds wait for one or two finished writes first (a signal from the child); then a
    // pause of varied length puts the kill at a varied point of a write. The pause orders
    // nothing: every point is as good as any other.
    // (No assertion before the kill: the child must not outlive a failed round.)
    for (int finished = 0; finished < round % 3; ++finished) {
      char byte = 0;
      if (::read(done[0], &byte, 1) != 1) break;  // the writer failed; told below
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(done[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer failed";

    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    const std::string now = read_file(target).value();
    ASSERT_TRUE(now == old_contents || now == new_contents) << "torn: " << now.size() << " bytes";
    for (const auto& name : entries(dir.path())) {
      if (name == target.filename()) continue;
      EXPECT_TRUE(name.starts_with(".open_window.json.") && name.ends_with(".tmp")) << name;
      fs::remove(dir.file(name));
      ++strays;
    }
  }
  // How many kills landed inside a write, before its rename (in the test's XML report).
  RecordProperty("kills_inside_a_write", strays);
}

TEST(WriteFileViaTmp, UsesTheDotTmpSibling) {
  TempDir dir;
  const auto target = dir.file("server_nights.json");
  ASSERT_TRUE(write_file_via_tmp(target, "old").has_value());
  ASSERT_TRUE(write_file_via_tmp(target, "new").has_value());
  EXPECT_EQ(read_file(target).value(), "new");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"server_nights.json"});

  // "<path>.tmp" being a directory proves the exact name is used, and the target stays.
  fs::create_directory(dir.file("server_nights.json.tmp"));
  const auto blocked = write_file_via_tmp(target, "newer");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file(target).value(), "new");
}

// Sets a file's last write time (links themselves, not their targets).
void set_written(const fs::path& path, std::chrono::sys_time<std::chrono::nanoseconds> t) {
  const auto ns = t.time_since_epoch().count();
  const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000},
                             {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(RemoveStaleTemporaries, OnlyOldTemporariesOfAtomicWritesGo) {
  TempDir dir;
  const auto cutoff = std::chrono::sys_time<std::chrono::nanoseconds>(
      std::chrono::seconds(1740830400));  // 2025-03-01T12:00:00Z
  const auto old = cutoff - std::chrono::minutes(5);
  const auto fresh = cutoff + std::chrono::seconds(1);
  struct Case {
    const char* name;
    bool written_before_cutoff;
    bool removed;
  };
  const std::vector<Case> cases = {
      {".alive.json.0123456789abcdef.tmp", true, true},
      {".credentials.json.fedcba9876543210.tmp", true, true},
      {".alive.json.00112233aabbccdd.tmp", false, false},  // a write at work
      {".alive.json.0123456789ABCDEF.tmp", true, false},   // not a name the writer gives
      {".alive.json.0123456789abcde.tmp", true, false},
      {".alive.json.0123456789abcdeg.tmp", true, false},
      {"..0123456789abcdef.tmp", true, false},
      {"alive.json.0123456789abcdef.tmp", true, false},
      {"server_nights.json.tmp", true, false},
      {"alive.json", true, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(write_file_atomic(dir.file(c.name), "x").has_value());
    set_written(dir.file(c.name), c.written_before_cutoff ? old : fresh);
  }
  // A directory and a link of the right name and age stay too.
  fs::create_directory(dir.file(".d.json.0123456789abcdef.tmp"));
  set_written(dir.file(".d.json.0123456789abcdef.tmp"), old);
  fs::create_symlink("alive.json", dir.file(".l.json.0123456789abcdef.tmp"));
  set_written(dir.file(".l.json.0123456789abcdef.tmp"), old);

  EXPECT_EQ(remove_stale_temporaries(dir.path(), cutoff), 2u);
  std::vector<std::string> expected = {".d.json.0123456789abcdef.tmp",
                                       ".l.json.0123456789abcdef.tmp"};
  for (const auto& c : cases) {
    if (!c.removed) expected.push_back(c.name);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(dir.path()), expected);
  EXPECT_EQ(remove_stale_temporaries(dir.file("missing"), cutoff), 0u);
}

TEST(RemoveFile, ReportsWhetherItWasThere) {
  TempDir dir;
  const auto target = dir.file("grace_state.json");
  ASSERT_TRUE(write_file_atomic(target, "x").has_value());
  EXPECT_EQ(remove_file(target).value(), true);
  EXPECT_EQ(remove_file(target).value(), false);
  fs::create_directory(dir.file("d"));
  EXPECT_FALSE(remove_file(dir.file("d")).has_value());
}

TEST(CreatePrivateDir, TheDirectoryIsOwnerOnlyItsParentsDefault) {
  struct Case {
    std::string name;
    std::string target;  // under a fresh temporary directory
    mode_t umask;
    bool exists_before;  // as an older build left it, 0755 with a file inside
  };
  const std::vector<Case> cases = {
      {"created with its parent, umask 022", "share/app", 022, false},
      {"created, umask that takes owner bits", "app", 0277, false},
      {"already there", "share/app", 022, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path target = dir.file(c.target);
    if (c.exists_before) {
      fs::create_directories(target);
      fs::permissions(target, static_cast<fs::perms>(0755));
      ASSERT_TRUE(write_file_atomic(target / "events.db", "x").has_value());
    }
    {
      const UmaskScope mask(c.umask);
      ASSERT_TRUE(create_private_dir(target).has_value());
    }
    EXPECT_EQ(mode_of(target), 0700u);
    if (!c.exists_before && target.parent_path() != dir.path()) {
      EXPECT_EQ(mode_of(target.parent_path()), 0777u & ~c.umask);
    }
    EXPECT_EQ(entries(target),
              c.exists_before ? std::vector<std::string>{"events.db"} : std::vector<std::string>{});
    // Asking again (also with a trailing slash) changes nothing.
    ASSERT_TRUE(create_private_dir(target.string() + "/").has_value());
    EXPECT_EQ(mode_of(target), 0700u);
  }

  TempDir dir;
  ASSERT_TRUE(write_file_atomic(dir.file("file"), "x").has_value());
  EXPECT_EQ(create_private_dir(dir.file("file")).error(), "Not a directory (os error 20)");
  EXPECT_EQ(create_private_dir(dir.file("file/sub")).error(), "Not a directory (os error 20)");
}

TEST(FileLock, OneMutexPerNormalisedPath) {
  TempDir dir;
  std::mutex& a = file_lock(dir.file("settings.json"));
  EXPECT_EQ(&a, &file_lock(dir.path() / "sub" / ".." / "." / "settings.json"));
  EXPECT_NE(&a, &file_lock(dir.file("credentials.json")));

  const auto cwd = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(&a, &file_lock("settings.json"));
  fs::current_path(cwd);
}

}  // namespace
}  // namespace lumenwick::util

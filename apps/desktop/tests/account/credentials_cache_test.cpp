#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumenwick/account/credentials.h"
#include "lumenwick/util/file.h"
#include "support/in_memory_secret_store.h"
#include "support/temp_dir.h"

namespace lumenwick::credentials {
namespace {

namespace fs = std::filesystem;

// The file's text for a session record with this handle (handles of one length give texts of
// one size).
std::string text_with_handle(const std::string& handle) {
  StoredAllCreds creds;
  SessionCreds session;
  session.base_url = "https://example.test";
  session.handle = handle;
  creds.session = session;
  return file_text(creds).value();
}

std::optional<std::string> handle_of(const std::optional<StoredAllCreds>& creds) {
  if (!creds || !creds->session) return std::nullopt;
  return creds->session->handle;
}

// Another process rewrites the file in place with text of the same size and puts its
// modification time back: neither size nor time tells of the change.
void rewrite_elsewhere_same_size_and_time(const fs::path& path, const std::string& text) {
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) ::_exit(1);
    if (::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) ::_exit(1);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    if (::futimens(fd, times) != 0) ::_exit(1);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(CredentialsFileCache, ReadsOnceAndAgainAtTheFirstCallAfterAnyChange) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& path)> change;
    std::optional<std::string> handle_after;  // none: no records
  };
  const std::vector<Case> cases = {
      {"rewritten in place by another process, same size and time",
       [](const fs::path& p) { rewrite_elsewhere_same_size_and_time(p, text_with_handle("bbbb")); },
       "bbbb"},
      {"saved by this process (a replacing rename)",
       [](const fs::path& p) {
         ASSERT_TRUE(util::write_file_atomic(p, text_with_handle("cccc"), fs::perms(0600)));
       },
       "cccc"},
      {"removed", [](const fs::path& p) { fs::remove(p); }, std::nullopt},
      {"made unreadable text", [](const fs::path& p) { util::write_file_atomic(p, "{"); },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lumenwick::testing::TempDir tmp;
    const fs::path path = credentials_path(tmp.path());
    ASSERT_TRUE(util::write_file_atomic(path, text_with_handle("aaaa"), fs::perms(0600)));
    CredentialsFileCache cache(path);

    const auto opened = util::files_opened();
    EXPECT_EQ(handle_of(cache.load_without_tokens()), "aaaa");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(handle_of(cache.load_without_tokens()), "aaaa");
    EXPECT_EQ(util::files_opened() - opened, 1u);

    c.change(path);
    EXPECT_EQ(handle_of(cache.load_without_tokens()), c.handle_after);
    EXPECT_EQ(handle_of(cache.load_without_tokens()), c.handle_after);
    // As a fresh read gives it.
    EXPECT_EQ(handle_of(CredentialsStore(nullptr).load_without_tokens(path)), c.handle_after);
  }
}

TEST(CredentialsFileCache, AMissingFileIsSeenOnceItIsCreated) {
  lumenwick::testing::TempDir tmp;
  const fs::path path = credentials_path(tmp.path());
  CredentialsFileCache cache(path);
  EXPECT_FALSE(cache.load_without_tokens());
  const auto opened = util::files_opened();
  EXPECT_FALSE(cache.load_without_tokens());
  EXPECT_EQ(util::files_opened(), opened);
  ASSERT_TRUE(util::write_file_atomic(path, text_with_handle("aaaa"), fs::perms(0600)));
  EXPECT_EQ(handle_of(cache.load_without_tokens()), "aaaa");
}

// A change made through another name does not show in the file's directory: such a file is
// read at every call.
TEST(CredentialsFileCache, AFileReachedThroughAnotherNameIsReadEveryTime) {
  struct Case {
    const char* name;
    bool symlink;  // else a second hard link
  };
  for (const Case& c : {Case{"a symbolic link", true}, Case{"a second hard link", false}}) {
    SCOPED_TRACE(c.name);
    lumenwick::testing::TempDir tmp;
    const fs::path elsewhere = tmp.path() / "elsewhere";
    fs::create_directory(elsewhere);
    const fs::path real = elsewhere / "real.json";
    ASSERT_TRUE(util::write_file_atomic(real, text_with_handle("aaaa")));
    const fs::path dir = tmp.path() / "data";
    fs::create_directory(dir);
    const fs::path path = credentials_path(dir);
    if (c.symlink) {
      fs::create_symlink(real, path);
    } else {
      fs::create_hard_link(real, path);
    }
    CredentialsFileCache cache(path);
    EXPECT_EQ(handle_of(cache.load_without_tokens()), "aaaa");
    rewrite_elsewhere_same_size_and_time(real, text_with_handle("bbbb"));
    EXPECT_EQ(handle_of(cache.load_without_tokens()), "bbbb");
  }
}

}  // namespace
}  // namespace lumenwick::credentials

// Installing signed packages into a temporary installation folder.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "lumenwick/shell/updater.h"
#include "support/temp_dir.h"
#include "updater/package_maker.h"

namespace lumenwick::shell::updater {
namespace {

namespace fs = std::filesystem;
using lumenwick::shell::testing::as_release;
using lumenwick::shell::testing::Compression;
using lumenwick::shell::testing::make_package;
using lumenwick::shell::testing::PackageEntry;
using lumenwick::shell::testing::release_marker;
using lumenwick::shell::testing::SigningKey;
using Kind = PackageEntry::Kind;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Everything below a folder: relative path -> contents ("<dir>" for a folder).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const auto rel = e.path().lexically_relative(dir).generic_string();
    out[rel] = e.is_directory() ? "<dir>" : read(e.path());
  }
  return out;
}

// A temporary parent folder with an installed release in "app".
class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(install() / "lib");
    std::ofstream(install() / "lumenwick") << "old program";
    std::ofstream(install() / "lib" / "old.so") << "old library";
    std::ofstream(install() / "notes.txt") << "only in the old version";
    std::ofstream(install() / "lumenwick-release")
        << release_marker({"lumenwick", "lib", "notes.txt"});
    fs::permissions(install(), fs::perms(0750));
    before_ = snapshot(root_.path());
  }

  fs::path install() const { return root_.file("app"); }

  UpdaterOptions options(const SigningKey& trusted) const {
    return UpdaterOptions{.endpoint = "http://127.0.0.1:9/unused",
                          .pubkey = trusted.public_key(),
                          .current_version = "0.1.9",
                          .target = "linux",
                          .arch = "x86_64",
                          .install_dir = install()};
  }
  Updater updater(const SigningKey& trusted) const { return Updater(options(trusted)); }

  static Update update_signed(const SigningKey& signer, std::string_view package) {
    return Update{.current_version = "0.1.9",
                  .version = "0.2.0",
                  .download_url = "http://127.0.0.1:9/pkg",
                  .signature = signer.sign(package)};
  }

  // Nothing changed: the installed folder and its parent are as before.
  void expect_unchanged() const { EXPECT_EQ(snapshot(root_.path()), before_); }

  // Starts again from an installation folder that `fill` makes.
  void reinstall(const std::function<void(const fs::path&)>& fill) {
    fs::remove_all(install());
    fs::create_directories(install());
    fill(install());
    before_ = snapshot(root_.path());
  }

  lumenwick::testing::TempDir root_;
  std::map<std::string, std::string> before_;
};

const std::vector<PackageEntry> kGood = as_release({
    {.path = "./", .kind = Kind::Folder, .mode = 0755},
    {.path = "lumenwick", .data = "new program", .mode = 0755},
    {.path = "share/", .kind = Kind::Folder, .mode = 0755},
    {.path = "share/lumenwick/README", .data = "read me"},
    {.path = "lib/new.so", .data = std::string(200000, 'x')},
});

TEST_F(InstallFixture, GoodUpdateReplacesTheFolderWhole) {
  const SigningKey key;
  const auto package = make_package(kGood);
  const auto installed = updater(key).install(update_signed(key, package), package);
  ASSERT_TRUE(installed.has_value()) << installed.error();

  EXPECT_EQ(snapshot(install()),
            (std::map<std::string, std::string>{
                {"lumenwick-release", release_marker({"lumenwick", "share", "lib"})},
                {"lumenwick", "new program"},
                {"share", "<dir>"},
                {"share/lumenwick", "<dir>"},
                {"share/lumenwick/README", "read me"},
                {"lib", "<dir>"},
                {"lib/new.so", std::string(200000, 'x')},
            }));
  EXPECT_EQ(fs::status(install() / "lumenwick").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(install() / "share/lumenwick/README").permissions() & fs::perms::all,
            fs::perms(0644));
  // The folder keeps the installed one's mode, and nothing is left beside it.
  EXPECT_EQ(fs::status(install()).permissions() & fs::perms::all, fs::perms(0750));
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(root_.path())) {
    beside.push_back(e.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"app"});

  // The new folder carries its own marker, so the next update replaces it in turn.
  const auto again =
      make_package(as_release({{.path = "lumenwick", .data = "newer", .mode = 0755}}));
  const auto next = updater(key).install(update_signed(key, again), again);
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(read(install() / "lumenwick"), "newer");
  EXPECT_FALSE(fs::exists(install() / "share"));
}

TEST_F(InstallFixture, RefusalsChangeNothing) {
  const SigningKey key;
  const SigningKey stranger;
  const auto good = make_package(kGood);
  auto truncated = good.substr(0, good.size() / 2);

  struct Case {
    std::string name;
    std::string package;
    std::string signature;
    std::string error;
  };
  // A release of one program, followed by entries its marker does not name.
  const auto with = [&](std::vector<PackageEntry> extra) {
    auto entries = as_release({{.path = "lumenwick", .data = "new", .mode = 0755}});
    entries.insert(entries.end(), extra.begin(), extra.end());
    return make_package(entries);
  };
  const std::string program_marker = release_marker({"lumenwick"});
  std::vector<Case> cases = {
      {"signed by another key", good, stranger.sign(good),
       "Invalid update signature: The signature was made with another key"},
      {"signature of other bytes", good, key.sign(good + "x"),
       "Invalid update signature: Signature verification failed"},
      {"no signature at all", good, "",
       "Invalid update signature: Invalid signature: not a "
       "minisign signature"},
      {"parent path", with({{.path = "../evil", .data = "x"}}), "",
       "The update package holds a path outside the installation folder: ../evil"},
      {"parent path inside", with({{.path = "lib/../../evil", .data = "x"}}), "",
       "The update package holds a path outside the installation folder: lib/../../evil"},
      {"absolute path", with({{.path = "/tmp/lumenwick-evil", .data = "x"}}), "",
       "The update package holds a path outside the installation folder: /tmp/lumenwick-evil"},
      {"symbolic link",
       with({{.path = "lib/link", .kind = Kind::Symlink, .link_target = "/etc/passwd"}}), "",
       "The update package holds a link: lib/link"},
      {"hard link", with({{.path = "again", .kind = Kind::Hardlink, .link_target = "lumenwick"}}),
       "", "The update package holds a link: again"},
      {"fifo", with({{.path = "pipe", .kind = Kind::Fifo}}), "",
       "The update package holds an entry that is neither a file nor a folder: pipe"},
      {"truncated archive", truncated, "", "The update package is truncated or damaged: "},
      {"not an archive", std::string("plain text, not gzip"), "",
       "The update package is truncated or damaged: "},
      {"empty archive", make_package({}), "", "The update package is empty"},
      {"only folders", make_package({{.path = "lib", .kind = Kind::Folder}}), "",
       "The update package is empty"},
      // A release package must carry its marker, so that the next update finds it.
      {"no release marker", make_package({{.path = "lumenwick", .data = "new", .mode = 0755}}), "",
       "The update package lacks its release marker lumenwick-release"},
      {"marker only in a subfolder",
       make_package({{.path = "lumenwick", .data = "new"},
                     {.path = "share/lumenwick-release", .data = program_marker}}),
       "", "The update package lacks its release marker lumenwick-release"},
      {"marker that is a folder",
       make_package({{.path = "lumenwick", .data = "new"},
                     {.path = "lumenwick-release", .kind = Kind::Folder}}),
       "", "The update package lacks its release marker lumenwick-release"},
      {"marker of another application",
       make_package({{.path = "lumenwick-release", .data = "org.example.other\nlumenwick\n"},
                     {.path = "lumenwick", .data = "new"}}),
       "", "The update package's release marker is not valid: it names another application"},
      {"marker leaving an entry out", with({{.path = "lib/extra.so", .data = "x"}}), "",
       "The update package's release marker does not name lib"},
      {"marker naming an absent entry",
       make_package({{.path = "lumenwick-release", .data = release_marker({"lumenwick", "share"})},
                     {.path = "lumenwick", .data = "new"}}),
       "", "The update package's release marker names share, which the package does not hold"},
      {"marker naming a path below the top",
       make_package({{.path = "lumenwick-release", .data = release_marker({"lib/x.so"})},
                     {.path = "lib/x.so", .data = "new"}}),
       "", "The update package's release marker is not valid: lib/x.so is not a name"},
  };
  for (auto& c : cases) {
    if (c.signature.empty() && c.name != "no signature at all") c.signature = key.sign(c.package);
    Update update = update_signed(key, c.package);
    update.signature = c.signature;
    const auto r = updater(key).install(update, c.package);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
    expect_unchanged();
  }
  EXPECT_FALSE(fs::exists("/tmp/lumenwick-evil"));
}

TEST_F(InstallFixture, MissingInstallationFolderIsRefused) {
  const SigningKey key;
  const auto package = make_package(kGood);
  Updater missing(UpdaterOptions{.pubkey = key.public_key(),
                                 .current_version = "0.1.9",
                                 .install_dir = root_.file("not-installed")});
  const auto r = missing.install(update_signed(key, package), package);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("This installation is updated by other means: ")) << r.error();
  expect_unchanged();
}

// Only a folder unpacked from a release package is replaced; anywhere else every step of the
// update answers why and nothing is touched.
TEST_F(InstallFixture, FoldersThatAreNotAReleaseAreNeverTouched) {
  const SigningKey key;
  const auto package = make_package(kGood);
  const auto write = [](const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  };
  const std::string not_ours =
      "This installation is updated by other means: " + install().string() +
      " was not unpacked from a Lumenwick release package";
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> fill;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a build tree",
       [&](const fs::path& dir) {
         write(dir / "lumenwick", "built program");
         write(dir / "CMakeFiles/lumenwick.dir/main.o", "object");
         write(dir / "cmake_install.cmake", "# build");
       },
       not_ours},
      {"a folder shared with other programs",
       [&](const fs::path& dir) {
         write(dir / "lumenwick", "program");
         write(dir / "other-tool", "another program");
       },
       not_ours},
      {"a marker of another application",
       [&](const fs::path& dir) {
         write(dir / "lumenwick", "program");
         write(dir / "lumenwick-release", "org.example.other\nlumenwick\n");
       },
       not_ours},
      {"a marker that is a folder",
       [&](const fs::path& dir) {
         write(dir / "lumenwick", "program");
         write(dir / "lumenwick-release/x", "x");
       },
       not_ours},
      {"a release with a file put beside the program",
       [&](const fs::path& dir) {
         write(dir / "lumenwick", "program");
         write(dir / "lumenwick-release", release_marker({"lumenwick"}));
         write(dir / "todo.txt", "the user's own file");
       },
       "This installation is updated by other means: " + install().string() +
           " also holds todo.txt, which is not part of the release"},
      {"a release unpacked among other files",
       [&](const fs::path& dir) {
         write(dir / "lumenwick", "program");
         write(dir / "lumenwick-release", release_marker({"lumenwick"}));
         write(dir / "photo.jpg", "x");
         write(dir / "report.pdf", "x");
         write(dir / ".hidden/file", "x");
       },
       "This installation is updated by other means: " + install().string() +
           " also holds .hidden and 2 more entries that are not part of the release"},
  };
  for (const auto& c : cases) {
    reinstall(c.fill);
    const auto u = updater(key);
    // The check says so before asking the update service anything (nothing listens there).
    const auto checked = u.check();
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_EQ(checked.error(), c.error) << c.name;
    const auto downloaded = u.download(update_signed(key, package), {});
    ASSERT_FALSE(downloaded.has_value()) << c.name;
    EXPECT_EQ(downloaded.error(), c.error) << c.name;
    const auto installed = u.install(update_signed(key, package), package);
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_EQ(installed.error(), c.error) << c.name;
    expect_unchanged();
  }
}

TEST_F(InstallFixture, PackagesPastTheCapsAreRefusedBeforeAnythingIsWritten) {
  const SigningKey key;
  std::vector<PackageEntry> many;
  for (int i = 0; i < 4096; ++i) {
    many.push_back({.path = "share/f" + std::to_string(i), .data = "x"});
  }
  // With the marker and these files the package holds one entry more than the cap.
  const auto too_many = as_release(many);
  auto at_cap = too_many;
  at_cap.pop_back();

  const auto huge_sparse =
      as_release({{.path = "lumenwick", .data = "new", .mode = 0755},
                  {.path = "share/hole", .data = "x", .sparse_size = std::int64_t{1} << 40}});
  // Writing would fail on the second "lumenwick" (it exists by then); the caps answer first.
  auto before_a_write_failure =
      as_release({{.path = "lumenwick", .data = "new"}, {.path = "lumenwick", .data = "again"}});
  before_a_write_failure.push_back(
      {.path = "share/hole", .data = "x", .sparse_size = std::int64_t{1} << 40});
  before_a_write_failure[0].data = release_marker({"lumenwick", "share"});

  struct Case {
    std::string name;
    std::vector<PackageEntry> entries;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"one entry past the entry cap", too_many, "The update package holds more than 4096 entries"},
      {"a sparse entry of 1 TiB", huge_sparse,
       "The update package unpacks to more than 2147483648 bytes"},
      {"caps before writing", before_a_write_failure,
       "The update package unpacks to more than 2147483648 bytes"},
  };
  for (const auto& c : cases) {
    const auto package = make_package(c.entries);
    const auto r = updater(key).install(update_signed(key, package), package);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    expect_unchanged();
  }

  const auto package = make_package(at_cap);
  const auto r = updater(key).install(update_signed(key, package), package);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(read(install() / "share/f4094"), "x");
}

TEST_F(InstallFixture, UnpackedBytesCountSparseEntriesAtTheirDeclaredSize) {
  const SigningKey key;
  // The marker's own bytes count as well.
  const auto marker_bytes =
      static_cast<std::int64_t>(release_marker({"lumenwick", "share"}).size());
  auto limited = options(key);
  limited.unpack_limits.max_unpacked_bytes = static_cast<std::uint64_t>(marker_bytes) + 1000;
  const Updater u(limited);
  const std::string over =
      "The update package unpacks to more than " + std::to_string(marker_bytes + 1000) + " bytes";

  struct Case {
    std::string name;
    std::string program;
    PackageEntry other;
    std::string error;  // empty: installed
  };
  const std::vector<Case> cases = {
      {"files just at the cap",
       std::string(600, 'p'),
       {.path = "share/a", .data = std::string(400, 'a')},
       ""},
      {"files one byte over",
       std::string(600, 'p'),
       {.path = "share/a", .data = std::string(401, 'a')},
       over},
      {"a sparse entry just at the cap",
       "",
       {.path = "share/hole", .data = "x", .sparse_size = 1000},
       ""},
      {"a sparse entry one byte over",
       "",
       {.path = "share/hole", .data = "x", .sparse_size = 1001},
       over},
  };
  for (const auto& c : cases) {
    before_ = snapshot(root_.path());
    const auto package =
        make_package(as_release({{.path = "lumenwick", .data = c.program}, c.other}));
    const auto r = u.install(update_signed(key, package), package);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
      expect_unchanged();
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    EXPECT_EQ(fs::file_size(install() / c.other.path),
              c.other.sparse_size ? *c.other.sparse_size : c.other.data.size())
        << c.name;
  }
  EXPECT_EQ(read(install() / "share/hole"), "x" + std::string(999, '\0'));

  // The entry cap counts folders as well.
  auto few = options(key);
  few.unpack_limits.max_entries = 3;
  const auto folders = make_package(as_release({{.path = "share/", .kind = Kind::Folder},
                                                {.path = "share/a", .data = "a"},
                                                {.path = "lumenwick", .data = "p"}}));
  before_ = snapshot(root_.path());
  const auto r = Updater(few).install(update_signed(key, folders), folders);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "The update package holds more than 3 entries");
  expect_unchanged();
}

TEST_F(InstallFixture, SparseDataPastTheDeclaredSizeIsDamage) {
  const SigningKey key;
  // A sparse entry whose map places data beyond the size its header declares: the declared size
  // passes every cap, the data would not.
  auto tar =
      make_package(as_release({{.path = "lumenwick", .data = "p"},
                               {.path = "share/hole", .data = "data", .sparse_size = 1000000}}),
                   Compression::None);
  const std::string declared = "GNU.sparse.realsize=1000000";
  const auto at = tar.find(declared);
  ASSERT_NE(at, std::string::npos);
  tar.replace(at, declared.size(), "GNU.sparse.realsize=0000002");
  const auto r = updater(key).install(update_signed(key, tar), tar);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(
      r.error(),
      "The update package is truncated or damaged: the data of share/hole runs past its size");
  expect_unchanged();
}

}  // namespace
}  // namespace lumenwick::shell::updater

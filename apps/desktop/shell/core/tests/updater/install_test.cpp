// Installing signed packages into a temporary installation folder.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
using lumenwick::shell::testing::make_package;
using lumenwick::shell::testing::PackageEntry;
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

// A temporary parent folder with an installed program in "app".
class InstallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(install() / "lib");
    std::ofstream(install() / "lumenwick") << "old program";
    std::ofstream(install() / "lib" / "old.so") << "old library";
    std::ofstream(install() / "notes.txt") << "only in the old version";
    fs::permissions(install(), fs::perms(0750));
    before_ = snapshot(root_.path());
  }

  fs::path install() const { return root_.file("app"); }

  Updater updater(const SigningKey& trusted) const {
    return Updater(UpdaterOptions{.endpoint = "http://127.0.0.1:9/unused",
                                  .pubkey = trusted.public_key(),
                                  .current_version = "0.1.9",
                                  .target = "linux",
                                  .arch = "x86_64",
                                  .install_dir = install()});
  }

  static Update update_signed(const SigningKey& signer, std::string_view package) {
    return Update{.current_version = "0.1.9",
                  .version = "0.2.0",
                  .download_url = "http://127.0.0.1:9/pkg",
                  .signature = signer.sign(package)};
  }

  // Nothing changed: the installed folder and its parent are as before.
  void expect_unchanged() const { EXPECT_EQ(snapshot(root_.path()), before_); }

  lumenwick::testing::TempDir root_;
  std::map<std::string, std::string> before_;
};

const std::vector<PackageEntry> kGood = {
    {.path = "./", .kind = Kind::Folder, .mode = 0755},
    {.path = "lumenwick", .data = "new program", .mode = 0755},
    {.path = "share/", .kind = Kind::Folder, .mode = 0755},
    {.path = "share/lumenwick/README", .data = "read me"},
    {.path = "lib/new.so", .data = std::string(200000, 'x')},
};

TEST_F(InstallFixture, GoodUpdateReplacesTheFolderWhole) {
  const SigningKey key;
  const auto package = make_package(kGood);
  const auto installed = updater(key).install(update_signed(key, package), package);
  ASSERT_TRUE(installed.has_value()) << installed.error();

  EXPECT_EQ(snapshot(install()), (std::map<std::string, std::string>{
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
  const auto with = [&](std::vector<PackageEntry> extra) {
    std::vector<PackageEntry> entries = {{.path = "lumenwick", .data = "new", .mode = 0755}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    return make_package(entries);
  };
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
  EXPECT_TRUE(r.error().starts_with("Failed to replace the installation folder: ")) << r.error();
  expect_unchanged();
}

}  // namespace
}  // namespace lumenwick::shell::updater

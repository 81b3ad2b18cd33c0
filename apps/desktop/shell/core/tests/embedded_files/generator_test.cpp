// The build-time generator as the build runs it: a host program over a folder.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using lumenwick::testing::TempDir;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Run {
  int status = -1;
  std::string output;
};

Run generate(const fs::path& dir, const TempDir& out) {
  const auto log = out.file("log");
  const std::string command = std::string("'") + LUMENWICK_EMBED_FILES + "' --dir '" +
                              dir.string() + "' --out '" + out.file("table.cpp").string() +
                              "' --record '" + out.file("table.inputs").string() +
                              "' --namespace t --function files > '" + log.string() + "' 2>&1";
  const int rc = std::system(command.c_str());
  return Run{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read(log)};
}

TEST(EmbedGenerator, FailsWhenAPageNamesAMissingFile) {
  TempDir out;
  const auto run = generate(LUMENWICK_FIXTURE_BROKEN_DIR, out);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("/index.html names assets/missing.css"), std::string::npos)
      << run.output;
  // The file that is there is not reported.
  EXPECT_EQ(run.output.find("present.js"), std::string::npos) << run.output;
  EXPECT_FALSE(fs::exists(out.file("table.cpp")));
}

TEST(EmbedGenerator, MissingFolderFails) {
  TempDir out;
  const auto run = generate(out.file("no-such-dist"), out);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.output.find("is not a folder"), std::string::npos) << run.output;
}

TEST(EmbedGenerator, RewritesTheTableOnlyWhenTheFolderChanges) {
  TempDir site;
  TempDir out;
  fs::create_directories(site.file("assets"));
  std::ofstream(site.file("index.html")) << "<script src=\"/assets/a.js\"></script>\n";
  std::ofstream(site.file("assets/a.js")) << "export {};\n";
  ASSERT_EQ(generate(site.path(), out).status, 0);
  const auto first = read(out.file("table.cpp"));
  EXPECT_NE(first.find("\"/index.html\""), std::string::npos);
  EXPECT_NE(first.find("\"/assets/a.js\""), std::string::npos);

  // Unchanged: the table file is not touched, so nothing is compiled again.
  const auto old_time = fs::last_write_time(out.file("table.cpp"));
  fs::last_write_time(out.file("table.cpp"), old_time - std::chrono::hours(1));
  const auto backdated = fs::last_write_time(out.file("table.cpp"));
  ASSERT_EQ(generate(site.path(), out).status, 0);
  EXPECT_EQ(fs::last_write_time(out.file("table.cpp")), backdated);

  // A new file is embedded; a removed one leaves the table.
  std::ofstream(site.file("assets/b.css")) << "body{}\n";
  ASSERT_EQ(generate(site.path(), out).status, 0);
  EXPECT_NE(read(out.file("table.cpp")).find("\"/assets/b.css\""), std::string::npos);
  fs::remove(site.file("assets/b.css"));
  ASSERT_EQ(generate(site.path(), out).status, 0);
  EXPECT_EQ(read(out.file("table.cpp")).find("\"/assets/b.css\""), std::string::npos);
  EXPECT_EQ(read(out.file("table.cpp")), first);

  // A page that starts naming a missing file fails the build again.
  std::ofstream(site.file("index.html")) << "<link rel=stylesheet href=/assets/gone.css>\n";
  EXPECT_EQ(generate(site.path(), out).status, 1);
}

}  // namespace

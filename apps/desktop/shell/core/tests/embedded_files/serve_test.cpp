#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "embedded_files/fixture_tables.h"
#include "lumenwick/shell/embedded_files.h"

namespace lumenwick::shell::assets {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string site_file(std::string_view rel) {
  return read(fs::path(LUMENWICK_FIXTURE_SITE_DIR) / rel);
}

// The table holds exactly the folder's files, each decoding to the file's bytes.
void expect_table_equals_folder(const EmbeddedFileTable& table, const fs::path& dir) {
  std::set<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const auto key = "/" + e.path().lexically_relative(dir).generic_string();
    on_disk.insert(key);
    const auto* entry = table.find(key);
    ASSERT_NE(entry, nullptr) << key << " is not in the table";
    std::string decoded;
    ASSERT_TRUE(decompress(*entry, decoded)) << key;
    EXPECT_EQ(decoded, read(e.path())) << key;
    EXPECT_LT(entry->size, decoded.size() + 16) << key;
  }
  std::set<std::string> in_table;
  for (const auto& f : table.files()) in_table.insert(std::string(f.path));
  EXPECT_EQ(in_table, on_disk);
}

TEST(EmbeddedTable, EqualsTheFixtureFolder) {
  expect_table_equals_folder(fixture::site_files(), LUMENWICK_FIXTURE_SITE_DIR);
}

#ifdef LUMENWICK_FRONT_END_DIR
TEST(EmbeddedTable, EqualsTheFrontEndFolder) {
  expect_table_equals_folder(front_end_files(), LUMENWICK_FRONT_END_DIR);
  EXPECT_NE(front_end_files().find("/index.html"), nullptr);
  EXPECT_NE(front_end_files().find("/reports.html"), nullptr);
}
#endif

TEST(Serve, PathsQueriesFragmentsAndOrigins) {
  const auto index = site_file("index.html");
  const auto reports = site_file("reports.html");
  struct Case {
    std::string url;
    std::string body;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"lumenwick://localhost/", index, "text/html"},
      {"lumenwick://localhost", index, "text/html"},
      {"lumenwick://localhost/index.html", index, "text/html"},
      {"lumenwick://localhost/index.html?x=1", index, "text/html"},
      {"lumenwick://localhost/index.html#top", index, "text/html"},
      {"lumenwick://localhost/?a=b#c", index, "text/html"},
      // The second lookup (".html"), and a trailing "/" dropped.
      {"lumenwick://localhost/reports", reports, "text/html"},
      {"lumenwick://localhost/reports.html/", reports, "text/html"},
      // Percent-decoding happens before the lookup.
      {"lumenwick://localhost/index%2Ehtml", index, "text/html"},
      {"lumenwick://localhost/reports%2ehtml?x=%2F", reports, "text/html"},
      // The third lookup ("/index.html" below the path).
      {"lumenwick://localhost/help", site_file("help/index.html"), "text/html"},
      {"lumenwick://localhost/assets/base-E5f6-7_8.js", site_file("assets/base-E5f6-7_8.js"),
       "text/javascript"},
      {"lumenwick://localhost/assets/base-Zz9Yy8Xx.css", site_file("assets/base-Zz9Yy8Xx.css"),
       "text/css"},
      // Missing files fall back to the popover page, typed by the requested path.
      {"lumenwick://localhost/missing.js", index, "text/javascript"},
      {"lumenwick://localhost/missing.css", index, "text/css"},
      {"lumenwick://localhost/missing.png", index, "text/html"},
      {"lumenwick://localhost/ASSETS/base-E5f6-7_8.js", index, "text/javascript"},
      // Bytes that are not UTF-8 become U+FFFD and so name no file.
      {"lumenwick://localhost/index%FF.html", index, "text/html"},
      // Another origin gives an empty path: the popover page, whatever was asked.
      {"https://evil.example/assets/base-E5f6-7_8.js", index, "text/html"},
      {"lumenwick://otherhost/reports.html", index, "text/html"},
      {"file:///assets/base-Zz9Yy8Xx.css", index, "text/html"},
  };
  for (const auto& c : cases) {
    const auto r = serve(fixture::site_files(), c.url);
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_EQ(r.content_type, c.type) << c.url;
    EXPECT_TRUE(r.body == c.body) << c.url;  // (bodies are long: no dump)
  }
}

// A table of some of the fixture's entries, with their real compressed bytes.
struct PartialTable {
  std::vector<EmbeddedFile> files;
  EmbeddedFileTable table;
  explicit PartialTable(std::vector<EmbeddedFile> entries)
      : files(std::move(entries)), table(files) {}
};

EmbeddedFile entry(std::string_view key) { return *fixture::site_files().find(key); }

const unsigned char kNotBrotli[] = {0xff, 0x00, 0x13, 0x37, 0x42, 0x99, 0x01};

TEST(Serve, MissingIndexAnswers500WithThePath) {
  const PartialTable t({entry("/reports.html")});
  EXPECT_EQ(serve(t.table, "lumenwick://localhost/"),
            (Response{500, "text/plain", "asset not found: index.html"}));
  EXPECT_EQ(serve(t.table, "lumenwick://localhost/assets/x.js?q"),
            (Response{500, "text/plain", "asset not found: assets/x.js"}));
  EXPECT_EQ(serve(t.table, "lumenwick://localhost/a%FFb.css"),
            (Response{500, "text/plain",
                      "asset not found: a\xEF\xBF\xBD"
                      "b.css"}));
  EXPECT_EQ(serve(t.table, "lumenwick://localhost/reports").body, site_file("reports.html"));
}

TEST(Serve, CorruptEntryCountsAsMissing) {
  const auto good_index = entry("/index.html");
  const auto reports = entry("/reports.html");
  // A corrupt file falls through to the page.
  const PartialTable bad_script({good_index, {"/app.js", kNotBrotli, sizeof kNotBrotli}});
  const auto r = serve(bad_script.table, "lumenwick://localhost/app.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/javascript");
  EXPECT_EQ(r.body, site_file("index.html"));

  // A stream cut short does not decode either.
  const EmbeddedFile cut{"/index.html", good_index.data, good_index.size - 1};
  const PartialTable truncated({cut, reports});
  EXPECT_EQ(serve(truncated.table, "lumenwick://localhost/reports").body,
            site_file("reports.html"));
  EXPECT_EQ(serve(truncated.table, "lumenwick://localhost/").status, 500);

  // Only a corrupt page left: nothing is found.
  const PartialTable bad_index({{"/index.html", kNotBrotli, sizeof kNotBrotli}});
  EXPECT_EQ(serve(bad_index.table, "lumenwick://localhost/index.html"),
            (Response{500, "text/plain", "asset not found: index.html"}));
}

}  // namespace
}  // namespace lumenwick::shell::assets

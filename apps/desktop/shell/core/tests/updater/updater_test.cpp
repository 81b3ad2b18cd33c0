// The updater against an update service of the test's own (HTTP on loopback).

#include "lumenwick/shell/updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "updater/package_maker.h"

namespace lumenwick::shell::updater {
namespace {

namespace fs = std::filesystem;
using lumenwick::shell::testing::as_release;
using lumenwick::shell::testing::make_package;
using lumenwick::shell::testing::release_marker;
using lumenwick::shell::testing::SigningKey;
using lumenwick::testing::FakeService;
using lumenwick::testing::Reply;

constexpr std::string_view kCheckPath = "/v1/updates/linux/x86_64/0.1.9";

// The installation folder is a release of one program.
class UpdaterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(install_.file("lumenwick-release")) << release_marker({"lumenwick"});
  }

  Updater updater() const {
    return Updater(
        UpdaterOptions{.endpoint = service_.base_url() + std::string(manifest::kUpdatePath),
                       .pubkey = key_.public_key(),
                       .current_version = "0.1.9",
                       .target = "linux",
                       .arch = "x86_64",
                       .install_dir = install_.path()});
  }

  std::string release(std::string_view version, std::string_view signature,
                      std::string_view platform = "linux-x86_64") const {
    nlohmann::json j = {
        {"version", version},
        {"notes", "Fixes"},
        {"pub_date", "2025-03-01T12:00:00Z"},
        {"platforms",
         {{std::string(platform),
           {{"url", service_.base_url() + "/pkg.tar.gz"}, {"signature", signature}}}}}};
    return j.dump();
  }

  static Reply binary(std::string body) {
    Reply r;
    r.status = 200;
    r.body = std::move(body);
    r.content_type = "application/gzip";
    return r;
  }

  FakeService service_;
  SigningKey key_;
  lumenwick::testing::TempDir install_;
};

TEST_F(UpdaterFixture, CheckAsksThisPlatformsPathAndReadsTheRelease) {
  const auto package = make_package({{.path = "lumenwick", .data = "v2", .mode = 0755}});
  service_.on("GET", std::string(kCheckPath), Reply::json(200, release("0.2.0", "SIG")));
  const auto found = updater().check();
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_TRUE(found->has_value());
  const auto& u = **found;
  EXPECT_EQ(u.current_version, "0.1.9");
  EXPECT_EQ(u.version, "0.2.0");
  EXPECT_EQ(u.date, "2025-03-01T12:00:00Z");
  EXPECT_EQ(u.body, "Fixes");
  EXPECT_EQ(u.download_url, service_.base_url() + "/pkg.tar.gz");
  EXPECT_EQ(u.signature, "SIG");
  EXPECT_EQ(nlohmann::json::parse(u.raw_json), nlohmann::json::parse(release("0.2.0", "SIG")));
  ASSERT_EQ(service_.requests().size(), 1u);
  EXPECT_EQ(service_.requests()[0].path, kCheckPath);
}

TEST_F(UpdaterFixture, CheckKeepsTheReleaseManifestsOwnMemberOrder) {
  const std::string manifest = R"({"version":"0.2.0","pub_date":"2025-03-01T12:00:00Z",)"
                               R"("notes":"Fixes","platforms":{"linux-x86_64":{"url":")" +
                               service_.base_url() + R"(/pkg.tar.gz","signature":"SIG"}}})";
  service_.on("GET", std::string(kCheckPath), Reply::json(200, manifest));
  const auto found = updater().check();
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->raw_json, manifest);
}

TEST_F(UpdaterFixture, CheckAnswers) {
  struct Case {
    std::string name;
    Reply reply;
    bool update;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"nothing new", Reply::empty(204), false, ""},
      {"same version", Reply::json(200, release("0.1.9", "S")), false, ""},
      {"older version", Reply::json(200, release("0.1.8", "S")), false, ""},
      {"pre-release of the running one", Reply::json(200, release("0.1.9-rc.1", "S")), false, ""},
      {"newer patch", Reply::json(200, release("0.1.10", "S")), true, ""},
      {"newer with a v", Reply::json(200, release("v1.0.0", "S")), true, ""},
      {"no package for linux", Reply::json(200, release("0.2.0", "S", "darwin-x86_64")), false,
       "The release manifest has no package for linux-x86_64"},
      {"bad version", Reply::json(200, release("two", "S")), false,
       "The release manifest's version two is not a version: it is not major.minor.patch"},
      {"not JSON", Reply::not_json(200), false, "The release manifest is not a JSON object"},
      {"server error", Reply::json(500, "{}"), false, "The update service answered HTTP 500"},
      {"not found", Reply::json(404, "{}"), false, "The update service answered HTTP 404"},
  };
  for (const auto& c : cases) {
    service_.on("GET", std::string(kCheckPath), c.reply);
    const auto r = updater().check();
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    EXPECT_EQ(r->has_value(), c.update) << c.name;
  }
}

TEST_F(UpdaterFixture, CheckWithoutAServiceFails) {
  service_.stop();
  const auto r = updater().check();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Could not reach the update service: ")) << r.error();
}

TEST_F(UpdaterFixture, AFolderThatIsNotAReleaseAsksTheServiceNothing) {
  fs::remove(install_.file("lumenwick-release"));
  service_.on("GET", std::string(kCheckPath), Reply::json(200, release("0.2.0", "SIG")));
  const auto r = updater().check();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "This installation is updated by other means: " + install_.path().string() +
                           " was not unpacked from a Lumenwick release package");
  EXPECT_TRUE(service_.requests().empty());
}

TEST_F(UpdaterFixture, DownloadReportsProgressAndChecksTheSignature) {
  const auto package = make_package({{.path = "lumenwick", .data = std::string(300000, 'p')}});
  service_.on("GET", "/pkg.tar.gz", binary(package));
  Update update{.current_version = "0.1.9",
                .version = "0.2.0",
                .download_url = service_.base_url() + "/pkg.tar.gz",
                .signature = key_.sign(package)};
  std::vector<DownloadEvent> events;
  const auto bytes =
      updater().download(update, [&](const DownloadEvent& e) { events.push_back(e); });
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(*bytes, package);

  ASSERT_GE(events.size(), 3u);
  ASSERT_TRUE(std::holds_alternative<DownloadStarted>(events.front()));
  EXPECT_EQ(std::get<DownloadStarted>(events.front()).content_length, package.size());
  EXPECT_TRUE(std::holds_alternative<DownloadFinished>(events.back()));
  std::size_t received = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_TRUE(std::holds_alternative<DownloadProgress>(events[i]));
    received += std::get<DownloadProgress>(events[i]).chunk_length;
  }
  EXPECT_EQ(received, package.size());
  EXPECT_EQ(to_json_text(events.front()), R"({"event":"Started","data":{"contentLength":)" +
                                              std::to_string(package.size()) + "}}");
  EXPECT_EQ(to_json_text(DownloadProgress{.chunk_length = 7}),
            R"({"event":"Progress","data":{"chunkLength":7}})");
  EXPECT_EQ(to_json_text(DownloadFinished{}), R"({"event":"Finished"})");
  EXPECT_EQ(to_json_text(DownloadStarted{}),
            R"({"event":"Started","data":{"contentLength":null}})");

  // The same bytes under a signature of another key are refused.
  const SigningKey stranger;
  update.signature = stranger.sign(package);
  const auto refused = updater().download(update, {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Invalid update signature: The signature was made with another key");
  std::vector<fs::path> installed;
  for (const auto& e : fs::directory_iterator(install_.path())) installed.push_back(e.path());
  EXPECT_EQ(installed, std::vector<fs::path>{install_.file("lumenwick-release")});
}

TEST_F(UpdaterFixture, DownloadFailures) {
  const auto package = make_package({{.path = "lumenwick", .data = std::string(50000, 'p')}});
  struct Case {
    std::string name;
    Reply reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing", Reply::json(404, "{}"), "The update download answered HTTP 404"},
      {"cut short", Reply::truncated(200, package, package.size() / 2),
       "Failed to download the update: "},
      {"reset", Reply::reset_connection(), "Failed to download the update: "},
  };
  for (const auto& c : cases) {
    service_.on("GET", "/pkg.tar.gz", c.reply);
    std::vector<DownloadEvent> events;
    const auto r = updater().download(Update{.download_url = service_.base_url() + "/pkg.tar.gz",
                                             .signature = key_.sign(package)},
                                      [&](const DownloadEvent& e) { events.push_back(e); });
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_TRUE(r.error().starts_with(c.error)) << c.name << ": " << r.error();
    for (const auto& e : events) {
      EXPECT_FALSE(std::holds_alternative<DownloadFinished>(e)) << c.name;
    }
  }

  Updater small(UpdaterOptions{
      .pubkey = key_.public_key(), .install_dir = install_.path(), .max_package_bytes = 64});
  service_.on("GET", "/pkg.tar.gz", binary(package));
  const auto r = small.download(
      Update{.download_url = service_.base_url() + "/pkg.tar.gz", .signature = key_.sign(package)},
      {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "The update package is larger than 64 bytes");
}

TEST_F(UpdaterFixture, CheckDownloadInstallEndToEnd) {
  std::ofstream(install_.file("lumenwick")) << "version 0.1.9";
  const auto package =
      make_package(as_release({{.path = "lumenwick", .data = "version 0.2.0", .mode = 0755},
                               {.path = "share/data.txt", .data = "data"}}));
  service_.on("GET", std::string(kCheckPath),
              Reply::json(200, release("0.2.0", key_.sign(package))));
  service_.on("GET", "/pkg.tar.gz", binary(package));

  const auto u = updater();
  const auto found = u.check();
  ASSERT_TRUE(found.has_value() && found->has_value());
  const auto bytes = u.download(**found, {});
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const auto installed = u.install(**found, *bytes);
  ASSERT_TRUE(installed.has_value()) << installed.error();

  std::ifstream program(install_.file("lumenwick"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(program), {}), "version 0.2.0");
  EXPECT_TRUE(fs::exists(install_.file("share/data.txt")));
}

// A manifest's version that is not one is refused with a short text: the start of the version,
// on one line, and what is wrong with it.
TEST_F(UpdaterFixture, CheckRefusesAVersionThatIsNotOneWithAShortText) {
  const std::string prefix = "The release manifest's version ";
  struct Case {
    std::string version;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"0.2.0-" + std::string(200000, 'a'), prefix + "0.2.0-" + std::string(58, 'a') +
                                                "... is not a version: it is longer than 128 "
                                                "characters"},
      {std::string("0.2.0-a\0\x1b[31m\a", 14),
       prefix + "0.2.0-a\\u0000\\u001B[31m\\u0007 is not a version: its pre-release holds a "
                "character other than 0-9, A-Z, a-z and -"},
      {"0.2.0-rc 1\nnext line",
       prefix + "0.2.0-rc 1\\nnext line is not a version: its pre-release holds a character "
                "other than 0-9, A-Z, a-z and -"},
      {"0.2.0+b..1", prefix + "0.2.0+b..1 is not a version: its build metadata has an empty "
                              "identifier"},
      {"0.2.0-rc.01", prefix + "0.2.0-rc.01 is not a version: its pre-release has a number with "
                               "a leading zero"},
      {"0.02.0", prefix + "0.02.0 is not a version: its minor version has a leading zero"},
      {"0.2.99999999999999999999",
       prefix + "0.2.99999999999999999999 is not a version: its patch version is too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version.substr(0, 20));
    service_.on("GET", std::string(kCheckPath), Reply::json(200, release(c.version, "S")));
    const auto r = updater().check();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Versions, ReadAndCompare) {
  EXPECT_EQ(*parse_version("1.2.3"),
            (manifest::SemanticVersion{.major = 1, .minor = 2, .patch = 3}));
  EXPECT_EQ(parse_version("1.2.3-rc.1+b5")->pre_release, "rc.1");
  for (const auto* bad :
       {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a_b",
        "1.2.3-a..b", "1.2.3+a/b", "1.2.3-\x7f", "-1.2.3", "1.2.3 "}) {
    EXPECT_FALSE(parse_version(bad).has_value()) << bad;
  }
  EXPECT_EQ(parse_version("1.2.3-rc.1+b.007")->build, "b.007");
  EXPECT_TRUE(parse_version("1.2.3-" + std::string(122, 'a')).has_value());
  EXPECT_EQ(
      parse_version("1.2.3-" + std::string(123, 'a')).error(),
      "Invalid version 1.2.3-" + std::string(58, 'a') + "...: it is longer than 128 characters");
  struct Case {
    std::string candidate;
    std::string current;
    bool newer;
  };
  const Case cases[] = {
      {"0.2.0", "0.1.9", true},           {"0.1.10", "0.1.9", true},
      {"1.0.0", "0.9.9", true},           {"0.1.9", "0.1.9", false},
      {"0.1.8", "0.1.9", false},          {"0.1.9", "0.1.9-rc.1", true},
      {"0.1.9-rc.2", "0.1.9-rc.1", true}, {"0.1.9-rc.10", "0.1.9-rc.9", true},
      {"0.1.9-alpha", "0.1.9-1", true},   {"0.1.9-rc.1.1", "0.1.9-rc.1", true},
      {"0.1.9+build", "0.1.9", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer(*parse_version(c.candidate), *parse_version(c.current)), c.newer)
        << c.candidate << " over " << c.current;
  }
}

TEST(UpdaterOptionsTest, FromTheManifest) {
  const auto o = UpdaterOptions::from_manifest("/opt/lumenwick");
  EXPECT_EQ(o.endpoint, manifest::application_manifest().updater.endpoints[0]);
  EXPECT_EQ(o.pubkey, manifest::application_manifest().updater.pubkey);
  EXPECT_EQ(o.current_version, "0.1.9");
  EXPECT_EQ(o.target, "linux");
  EXPECT_EQ(o.arch, "x86_64");
  EXPECT_EQ(o.install_dir, "/opt/lumenwick");
  const auto here = installation_folder();
  ASSERT_TRUE(here.has_value());
  EXPECT_TRUE(fs::exists(*here / "shell_core_updater_tests"));
}

}  // namespace
}  // namespace lumenwick::shell::updater

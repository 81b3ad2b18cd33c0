#include "lumenwick/sync/catalog_fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sync_test_util.h"

namespace lumenwick::sync::test {
namespace {

using namespace std::chrono_literals;
using watched_apps::Catalog;
using watched_apps::CatalogApp;

constexpr const char* kPath = "/v1/watched-apps/catalog";

TEST(CatalogFallback, BuiltInCatalogStandsInForAnEmptiedListOnly) {
  const Catalog bundled = watched_apps::bundled_catalog();
  ASSERT_EQ(bundled.version, 2u);
  ASSERT_EQ(bundled.apps.size(), 57u);

  // Only a Windows application: nothing is left for macOS, so the built-in catalog answers.
  EXPECT_EQ(reduce_service_catalog(Catalog{3, {{"Notepad++", "", "Editors & IDEs", "npp.exe"}}}),
            bundled);
  // An empty list stays empty, with the service's version.
  EXPECT_EQ(reduce_service_catalog(Catalog{3, {}}), (Catalog{3, {}}));
  // A mixed list keeps its macOS entries in order, without exe_id.
  EXPECT_EQ(
      reduce_service_catalog(Catalog{
          4,
          {{"Zed", "dev.zed.Zed", "Editors & IDEs", "zed.exe"},
           {"Notepad++", "", "Editors & IDEs", "npp.exe"},
           {"Alfred", "com.runningwithcrayons.Alfred", "Productivity & Tools", std::nullopt}}}),
      (Catalog{
          4,
          {{"Zed", "dev.zed.Zed", "Editors & IDEs", std::nullopt},
           {"Alfred", "com.runningwithcrayons.Alfred", "Productivity & Tools", std::nullopt}}}));

  EXPECT_EQ(catalog_or_bundled(std::unexpected(SyncError::server(503, ""))), bundled);
  EXPECT_EQ(catalog_or_bundled(Catalog{9, {}}), (Catalog{9, {}}));
}

TEST(CatalogFallback, FailureWordsForTheUser) {
  struct Case {
    SyncError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {SyncError::transport({"Failed to connect", true, false}), "can't reach api.example"},
      {SyncError::transport({"Connection timed out", true, true}), "can't reach api.example"},
      {SyncError::transport({"operation timed out", false, true}), "api.example timed out"},
      {SyncError::transport({"Recv failure", false, false}), "network error reaching api.example"},
      {SyncError{SyncError::Json{json::Error{"expected value", 1, 1}}},
       "api.example sent an unreadable catalog"},
      {SyncError::server(503, "busy"), "api.example returned HTTP 503"},
  };
  for (const auto& c : cases) EXPECT_EQ(catalog_failure_text(c.error, "api.example"), c.text);
}

TEST_F(ServiceTest, FetchCatalogSortsTheAnswers) {
  const Catalog bundled = watched_apps::bundled_catalog();
  struct Case {
    const char* name;
    Reply reply;
    std::optional<Catalog> catalog;
    enum { None, Json, Transport, Server } error = None;
    std::string server_body{};
  };
  const std::vector<Case> cases = {
      {"only a windows app",
       Reply::json(200, R"({"version":3,"apps":[{"name":"Notepad++","bundle_id":"",)"
                        R"("category":"Editors & IDEs","exe_id":"notepad++.exe"}]})"),
       bundled},
      {"empty list", Reply::json(200, R"({"version":3,"apps":[]})"), Catalog{3, {}}},
      {"no apps key", Reply::json(200, R"({"version":3})"), Catalog{3, {}}},
      {"reduced",
       Reply::json(200, R"({"version":5,"apps":[{"name":"Zed","bundle_id":"dev.zed.Zed",)"
                        R"("category":"Editors & IDEs","exe_id":"zed.exe"}]})"),
       Catalog{5, {{"Zed", "dev.zed.Zed", "Editors & IDEs", std::nullopt}}}},
      {"not json", Reply::not_json(200), std::nullopt, Case::Json},
      {"no version", Reply::json(200, R"({"apps":[]})"), std::nullopt, Case::Json},
      {"204", Reply::empty(204), std::nullopt, Case::Json},
      {"truncated", Reply::truncated(200, R"({"version":3,"apps":[]})", 6), std::nullopt,
       Case::Transport},
      {"reset", Reply::reset_connection(), std::nullopt, Case::Transport},
      {"503", Reply::text(503, "maintenance"), std::nullopt, Case::Server, "maintenance"},
      {"503 unreadable", Reply::truncated(503, "maintenance", 2), std::nullopt, Case::Server, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service.on("GET", kPath, c.reply);
    auto catalog = client.fetch_catalog(base());
    if (c.catalog) {
      ASSERT_TRUE(catalog.has_value()) << catalog.error().to_string();
      EXPECT_EQ(*catalog, *c.catalog);
      continue;
    }
    ASSERT_FALSE(catalog.has_value());
    switch (c.error) {
      case Case::Json:
        EXPECT_TRUE(catalog.error().is<SyncError::Json>()) << catalog.error().to_string();
        break;
      case Case::Transport:
        EXPECT_TRUE(catalog.error().is<SyncError::Transport>()) << catalog.error().to_string();
        break;
      case Case::Server: EXPECT_EQ(catalog.error(), SyncError::server(503, c.server_body)); break;
      case Case::None: break;
    }
  }
  for (const auto& req : service.requests()) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.target, kPath);
    EXPECT_FALSE(req.header("Authorization").has_value());
  }
}

TEST_F(ServiceTest, FetchCatalogKeepsATrailingSlashAndReportsUnreachableAndSlowServices) {
  service.on("GET", std::string("/") + kPath, Reply::json(200, R"({"version":3})"));
  auto catalog = client.fetch_catalog(base() + "/");
  ASSERT_TRUE(catalog.has_value()) << catalog.error().to_string();
  EXPECT_EQ(only_request().path, std::string("/") + kPath);

  service.on("GET", kPath, Reply::slow_head(3s, Reply::json(200, R"({"version":3})")));
  ClientOptions quick_options;
  quick_options.stage_timeout = 300ms;
  SyncClient quick(quick_options);
  catalog = quick.fetch_catalog(base());
  ASSERT_FALSE(catalog.has_value());
  EXPECT_EQ(catalog_failure_text(catalog.error(), "127.0.0.1"), "127.0.0.1 timed out");

  const int port = service.port();
  service.stop();
  catalog = client.fetch_catalog("http://127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(catalog.has_value());
  EXPECT_EQ(catalog_failure_text(catalog.error(), "127.0.0.1"), "can't reach 127.0.0.1");
}

}  // namespace
}  // namespace lumenwick::sync::test

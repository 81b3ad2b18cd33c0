#include "lumenwick/account/catalog_tasks.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account_rig.h"
#include "lumenwick/json/write.h"

namespace lumenwick::catalog_tasks {
namespace {

using account_test::Reply;
using account_test::Rig;

constexpr const char* kCatalogPath = "/v1/watched-apps/catalog";
constexpr const char* kServiceCatalog =
    R"({"version":3,"apps":[{"name":"Code","bundle_id":"com.microsoft.VSCode","category":"Editors","exe_id":"code.exe"}]})";

TEST(CatalogTasks, FetchedOrBuiltIn) {
  Rig rig;
  const auto bundled = watched_apps::bundled_catalog();
  rig.service.on("GET", kCatalogPath, Reply::json(200, kServiceCatalog));
  auto got = get_catalog({}, rig.service.base_url());
  EXPECT_EQ(got.version, 3u);
  ASSERT_EQ(got.apps.size(), 1u);
  EXPECT_EQ(got.apps[0].bundle_id, "com.microsoft.VSCode");
  EXPECT_FALSE(got.apps[0].exe_id);
  EXPECT_EQ(get_watched_apps_catalog({}, rig.service.base_url()), got.apps);
  EXPECT_EQ(sync_catalog_now({}, rig.service.base_url()), got);
  EXPECT_FALSE(rig.service.requests().at(0).header("Authorization"));

  for (const Reply& failing : {Reply::text(503, "down"), Reply::not_json(200)}) {
    rig.service.on("GET", kCatalogPath, failing);
    EXPECT_EQ(get_catalog({}, rig.service.base_url()), bundled);
    EXPECT_EQ(get_watched_apps_catalog({}, rig.service.base_url()), bundled.apps);
    EXPECT_FALSE(sync_catalog_now({}, rig.service.base_url()));
  }
  EXPECT_TRUE(rig.diagnostics->lines().empty()) << "the fallback is silent";
}

TEST(CatalogTasks, SyncNowFailureWordsAndDiagnosticLine) {
  Rig rig;
  const std::string base = rig.service.base_url();
  struct Case {
    std::string name;
    Reply reply;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"503", Reply::text(503, "down"), "127.0.0.1 returned HTTP 503"},
      {"not a catalog", Reply::not_json(200), "127.0.0.1 sent an unreadable catalog"},
  };
  for (const auto& c : cases) {
    rig.diagnostics->clear();
    rig.service.on("GET", kCatalogPath, c.reply);
    auto fetched = sync_catalog_now({}, base);
    ASSERT_FALSE(fetched) << c.name;
    EXPECT_EQ(sync_catalog_failure(rig.app(), base, fetched.error()), c.answer);
    EXPECT_EQ(rig.diagnostics->lines(),
              std::vector<std::string>{fmt::format("Sync Now: catalog fetch from {} failed: {}",
                                                   base, fetched.error().to_string())});
  }

  testing::FakeService gone;
  const std::string nobody = gone.base_url() + "/api";
  gone.stop();
  auto fetched = sync_catalog_now({}, nobody);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(sync_catalog_failure(rig.app(), nobody, fetched.error()), "can't reach 127.0.0.1");
}

TEST(CatalogTasks, SyncNowAnswerForm) {
  EXPECT_EQ(json::write_compact(SyncCatalogNowResponse{true, 57}.to_json()),
            R"({"ok":true,"total_apps":57})");
}

}  // namespace
}  // namespace lumenwick::catalog_tasks

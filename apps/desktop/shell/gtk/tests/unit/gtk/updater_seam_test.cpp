// The updater as the shell sees it, against an update service of the test's own: what reaches
// the page keeps the members in the order the service and the updater wrote them.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lumenwick/shell/gtk/seams.h"
#include "lumenwick/shell/manifest.h"
#include "lumenwick/shell/updater.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace lumenwick::shell::gtk {
namespace {

using lumenwick::testing::FakeService;
using lumenwick::testing::Reply;

TEST(UpdaterSeam, ReleaseAndProgressKeepTheirMemberOrder) {
  FakeService service;
  lumenwick::testing::TempDir install;
  std::ofstream(install.file("lumenwick-release")) << "com.lumenwick.desktop\n";
  const std::string release = R"({"version":"0.2.0","pub_date":"2025-03-01T12:00:00Z",)"
                              R"("notes":"Fixes","platforms":{"linux-x86_64":{"url":")" +
                              service.base_url() + R"(/pkg.tar.gz","signature":"SIG"}}})";
  service.on("GET", "/v1/updates/linux/x86_64/0.1.9", Reply::json(200, release));
  Reply package;
  package.body = "abc";
  package.content_type = "application/gzip";
  service.on("GET", "/pkg.tar.gz", package);
  const UpdaterSeam seam = updater_seam(std::make_shared<const updater::Updater>(
      updater::UpdaterOptions{.endpoint = service.base_url() + std::string(manifest::kUpdatePath),
                              .pubkey = manifest::application_manifest().updater.pubkey,
                              .current_version = "0.1.9",
                              .target = "linux",
                              .arch = "x86_64",
                              .install_dir = install.path()}));

  const auto found = seam.check();
  ASSERT_TRUE(found.has_value()) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->raw_json.dump(), release);

  std::vector<std::string> messages;
  // The signature is not the key's, so the download ends refused once every message is out.
  EXPECT_FALSE(seam.download(
      **found, [&](nlohmann::ordered_json message) { messages.push_back(message.dump()); }));
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), R"({"event":"Started","data":{"contentLength":3}})");
  EXPECT_EQ(messages.back(), R"({"event":"Finished"})");
}

}  // namespace
}  // namespace lumenwick::shell::gtk

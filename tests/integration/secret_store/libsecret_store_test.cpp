// Real secrets through the Secret Service. Runs under tests/integration/run-with-keyring.sh,
// which gives it a private D-Bus session with an unlocked gnome-keyring and sets
// LUMENWICK_KEYRING_TEST=1; anywhere else it skips, so it never touches a real login keyring.

#include "lumenwick/linux/libsecret_store.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "lumenwick/account/credentials.h"
#include "lumenwick/util/file.h"
#include "support/temp_dir.h"

namespace lumenwick::linux_impl {
namespace {

class LibsecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* flag = std::getenv("LUMENWICK_KEYRING_TEST");
    if (flag == nullptr || std::string(flag) != "1") {
      GTEST_SKIP() << "needs the private keyring of tests/integration/run-with-keyring.sh";
    }
  }

  std::string service = fmt::format("com.lumenwick.desktop.test-{}", ::getpid());
};

TEST_F(LibsecretStoreTest, StoresReplacesReadsAndDeletes) {
  LibsecretStore store(service);
  ASSERT_EQ(store.read("item").value(), std::nullopt);
  ASSERT_EQ(store.contains("item").value(), false);

  ASSERT_TRUE(store.write("item", "first"));
  ASSERT_TRUE(store.write("item", "second"));
  EXPECT_EQ(store.read("item").value(), "second");
  EXPECT_EQ(store.contains("item").value(), true);

  ASSERT_TRUE(store.write("empty", ""));
  EXPECT_EQ(store.read("empty").value(), "");

  const std::string unusual = "tok\xC3\xA9n with spaces/+=";
  ASSERT_TRUE(store.write("unusual", unusual));
  EXPECT_EQ(store.read("unusual").value(), unusual);

  // Another service's items are apart.
  LibsecretStore other(service + ".other");
  EXPECT_EQ(other.read("item").value(), std::nullopt);

  for (const char* item : {"item", "empty", "unusual"}) {
    ASSERT_TRUE(store.remove(item));
    EXPECT_EQ(store.read(item).value(), std::nullopt);
  }
  EXPECT_TRUE(store.remove("item")) << "deleting what is not there is no failure";
}

TEST_F(LibsecretStoreTest, CredentialsKeepTheirTokensInTheKeyring) {
  testing::TempDir dir;
  const auto path = dir.file("credentials.json");
  auto secrets = std::make_shared<LibsecretStore>(service);
  credentials::CredentialsStore store(secrets);

  credentials::SessionCreds session;
  session.session_jwt = "jwt-KEYRING-1";
  session.refresh_token = "";
  session.base_url = "https://api.example";
  const credentials::StoredCredentials device{"dev-1", "devtok-KEYRING-2", "https://api.example"};
  ASSERT_TRUE(store.save_all(path, credentials::StoredAllCreds{session, device}));

  const std::string text = util::read_file(path).value();
  EXPECT_EQ(text.find("KEYRING"), std::string::npos);
  EXPECT_TRUE(store.is_linked(path));
  auto loaded =
      credentials::CredentialsStore(std::make_shared<LibsecretStore>(service)).load_all(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->session, session);
  EXPECT_EQ(loaded->device, device);

  ASSERT_TRUE(store.delete_all(path));
  EXPECT_EQ(secrets->read(credentials::kSessionTokenItem).value(), std::nullopt);
  EXPECT_EQ(secrets->read(credentials::kRefreshTokenItem).value(), std::nullopt);
  EXPECT_EQ(secrets->read(credentials::kDeviceTokenItem).value(), std::nullopt);
  EXPECT_FALSE(store.is_linked(path));
}

}  // namespace
}  // namespace lumenwick::linux_impl

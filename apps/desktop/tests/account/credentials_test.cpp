#include "lumenwick/account/credentials.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "account_rig.h"
#include "lumenwick/util/file.h"
#include "support/in_memory_secret_store.h"
#include "support/temp_dir.h"

namespace lumenwick::credentials {
namespace {

using lumenwick::testing::InMemorySecretStore;
using Op = InMemorySecretStore::Operation;

void write(const std::filesystem::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::string read(const std::filesystem::path& p) { return util::read_file(p).value_or("<none>"); }

SessionCreds full_session() {
  SessionCreds s;
  s.session_jwt = "jwt-A";
  s.refresh_token = "refresh-A";
  s.base_url = "https://api.example";
  s.handle = "night-owl";
  s.email = "owl@example.com";
  s.wall_rest_opt_in = true;
  s.streak_current_days = 12;
  s.streak_longest_days = 40;
  s.streak_fetched_at = time::from_unix_seconds(1740862800) + std::chrono::milliseconds(250);
  s.last_fall_pardoned = true;
  s.last_fall_id = "fall-9";
  return s;
}

StoredCredentials device() { return {"dev-1", "devtok-A", "https://api.example"}; }

class CredentialsStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
  CredentialsStore store{secrets};
  testing::TempDir dir;
  std::filesystem::path path = dir.file("credentials.json");
};

TEST_F(CredentialsStoreTest, WritesTheFileByteForByteWithoutTokens) {
  ASSERT_TRUE(store.save_all(path, StoredAllCreds{full_session(), device()}));
  EXPECT_EQ(read(path), R"({
  "session": {
    "base_url": "https://api.example",
    "handle": "night-owl",
    "email": "owl@example.com",
    "wall_rest_opt_in": true,
    "streak_current_days": 12,
    "streak_longest_days": 40,
    "streak_fetched_at": "2025-03-01T21:00:00.250Z",
    "last_fall_pardoned": true,
    "last_fall_id": "fall-9"
  },
  "device": {
    "device_id": "dev-1",
    "base_url": "https://api.example"
  }
})");
  const auto items = secrets->items();
  EXPECT_EQ(items.at("session_jwt"), "jwt-A");
  EXPECT_EQ(items.at("refresh_token"), "refresh-A");
  EXPECT_EQ(items.at("device_token"), "devtok-A");

  auto loaded = store.load_all(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (StoredAllCreds{full_session(), device()}));
  EXPECT_TRUE(store.is_linked(path));
}

TEST_F(CredentialsStoreTest, FileIsCreatedWithMode0600InAMissingDirectory) {
  const auto nested = dir.path() / "a" / "b" / "credentials.json";
  ASSERT_TRUE(store.save_all(nested, StoredAllCreds{std::nullopt, device()}));
  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An existing file of a wider mode is replaced by a 0600 one.
  write(path, "{}");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(store.save_all(path, StoredAllCreds{}));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the file is left behind.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "credentials.json"}));
}

TEST_F(CredentialsStoreTest, NeitherRecordWritesBracesAndClearsTheTokens) {
  ASSERT_TRUE(store.save_all(path, StoredAllCreds{full_session(), device()}));
  ASSERT_TRUE(store.save_all(path, StoredAllCreds{}));
  EXPECT_EQ(read(path), "{}");
  EXPECT_TRUE(secrets->items().empty());
  // Only the device record: the session tokens go, the device token stays.
  ASSERT_TRUE(store.save_all(path, StoredAllCreds{std::nullopt, device()}));
  EXPECT_EQ(secrets->items().size(), 1u);
  EXPECT_EQ(secrets->items().count("device_token"), 1u);
}

TEST_F(CredentialsStoreTest, MissingFile) {
  write(dir.file("server_nights.json"), "{}");
  EXPECT_FALSE(store.load_all(path));
  EXPECT_FALSE(store.is_linked(path));
  EXPECT_TRUE(store.delete_all(path));
  EXPECT_FALSE(std::filesystem::exists(dir.file("server_nights.json")));
}

TEST_F(CredentialsStoreTest, EmptyObjectHasNoRecordsAndSaveSessionAddsOnlyTheSession) {
  write(path, "{}");
  auto loaded = store.load_all(path);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->session);
  EXPECT_FALSE(loaded->device);
  EXPECT_FALSE(store.is_linked(path));

  SessionCreds s;
  s.session_jwt = "j";
  s.refresh_token = "r";
  s.base_url = "https://b";
  ASSERT_TRUE(store.save_session(path, s));
  EXPECT_EQ(read(path), R"({
  "session": {
    "base_url": "https://b",
    "handle": null,
    "email": null,
    "wall_rest_opt_in": false,
    "streak_current_days": 0,
    "streak_longest_days": 0,
    "streak_fetched_at": null,
    "last_fall_pardoned": false,
    "last_fall_id": null
  }
})");
}

TEST_F(CredentialsStoreTest, SaveSessionKeepsTheDeviceAndOverAnUnreadableFileStartsEmpty) {
  ASSERT_TRUE(store.save_all(path, StoredAllCreds{full_session(), device()}));
  SessionCreds s = full_session();
  s.session_jwt = "jwt-B";
  s.streak_current_days = 13;
  ASSERT_TRUE(store.save_session(path, s));
  auto loaded = store.load_all(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->session, s);
  EXPECT_EQ(loaded->device, device());

  write(path, "{not json");
  ASSERT_TRUE(store.save_session(path, s));
  loaded = store.load_all(path);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(loaded->device);
  EXPECT_FALSE(store.is_linked(path));
  EXPECT_EQ(secrets->items().count("device_token"), 0u);
}

// A secret store whose read of one item fails once, as a keyring that is busy for a moment does.
class ReadFailsOnce final : public platform::SecretStore {
 public:
  explicit ReadFailsOnce(std::shared_ptr<platform::SecretStore> inner) : inner_(std::move(inner)) {}
  void fail_next_read(std::string item) { failing_ = std::move(item); }

  std::expected<std::optional<std::string>, std::string> read(std::string_view item) override {
    if (failing_ && *failing_ == item) {
      failing_.reset();
      return std::unexpected(std::string("keyring busy"));
    }
    return inner_->read(item);
  }
  std::expected<bool, std::string> contains(std::string_view item) override {
    return inner_->contains(item);
  }
  std::expected<void, std::string> write(std::string_view item, std::string_view secret) override {
    return inner_->write(item, secret);
  }
  std::expected<void, std::string> remove(std::string_view item) override {
    return inner_->remove(item);
  }

 private:
  std::shared_ptr<platform::SecretStore> inner_;
  std::optional<std::string> failing_;
};

TEST_F(CredentialsStoreTest, ASaveOverRecordsItCouldNotReadFailsAndKeepsThem) {
  struct Case {
    std::string name;
    std::function<std::expected<void, std::string>(const CredentialsStore&)> save;
  };
  SessionCreds changed = full_session();
  changed.session_jwt = "jwt-B";
  changed.streak_current_days = 13;
  const std::vector<Case> cases = {
      {"save_session", [&](const CredentialsStore& st) { return st.save_session(path, changed); }},
      {"update",
       [&](const CredentialsStore& st) {
         return st.update(path, [&](StoredAllCreds& c) { c.session = changed; });
       }},
  };
  for (const auto& c : cases) {
    for (const std::string item : {"session_jwt", "refresh_token", "device_token"}) {
      SCOPED_TRACE(c.name + ", " + item);
      ASSERT_TRUE(store.save_all(path, StoredAllCreds{full_session(), device()}));
      const std::string file_before = read(path);
      const auto items_before = secrets->items();
      auto flaky = std::make_shared<ReadFailsOnce>(secrets);
      flaky->fail_next_read(item);
      auto failed = c.save(CredentialsStore(flaky));
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error(), "Failed to save credentials: keyring busy");
      EXPECT_EQ(read(path), file_before);
      EXPECT_EQ(secrets->items(), items_before) << "no token is deleted or replaced";
      EXPECT_TRUE(store.is_linked(path));
      // Once the keyring answers again, the same save goes through and keeps the device.
      ASSERT_TRUE(c.save(CredentialsStore(flaky)));
      auto loaded = store.load_all(path);
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->session, changed);
      EXPECT_EQ(loaded->device, device());
    }
  }
}

// Texts with the tokens in the keychain (jwt-K, refresh-K, devtok-K).
struct ReadCase {
  std::string name;
  std::string text;
  bool readable;
};

TEST_F(CredentialsStoreTest, ReadingRules) {
  const std::string device_obj = R"("device":{"device_id":"d","base_url":"https://b"})";
  const std::vector<ReadCase> cases = {
      {"minimal session and device", R"({"session":{"base_url":"https://b"},)" + device_obj + "}",
       true},
      {"null records", R"({"session":null,"device":null})", true},
      {"session without base_url", R"({"session":{"handle":"h"},)" + device_obj + "}", false},
      {"device without device_id", R"({"device":{"base_url":"https://b"}})", false},
      {"negative streak", R"({"session":{"base_url":"b","streak_current_days":-1}})", false},
      {"streak beyond 32 bits", R"({"session":{"base_url":"b","streak_current_days":4294967296}})",
       false},
      {"largest 32-bit streak", R"({"session":{"base_url":"b","streak_current_days":4294967295}})",
       true},
      {"text for a number", R"({"session":{"base_url":"b","streak_longest_days":"3"}})", false},
      {"instant not RFC 3339", R"({"session":{"base_url":"b","streak_fetched_at":"yesterday"}})",
       false},
      {"instant with an offset",
       R"({"session":{"base_url":"b","streak_fetched_at":"2025-03-01T23:00:00+02:00"}})", true},
      {"two session keys", R"({"session":{"base_url":"b"},"session":{"base_url":"b"}})", false},
      {"duplicate key inside a record", R"({"session":{"base_url":"b","base_url":"c"}})", false},
      {"token that is null", R"({"session":{"base_url":"b","session_jwt":null}})", false},
      {"unknown keys everywhere", R"({"x":1,"session":{"base_url":"b","y":[1,{}]},"z":null})",
       true},
      {"trailing text", R"({} x)", false},
      {"white space around", " \n\t{}\n ", true},
      {"not an object", R"("session")", false},
      {"session as an array of three", R"({"session":["j","r","https://b"]})", true},
      {"session array missing base_url", R"({"session":["j","r"]})", false},
      {"device as an array of three", R"({"device":["d","t","https://b"]})", true},
      {"device array of two", R"({"device":["d","t"]})", false},
      {"top-level array of both", R"([null,["d","t","https://b"]])", true},
      {"top-level array of one", R"([null])", false},
      {"empty file", "", false},
  };
  ASSERT_TRUE(secrets->write("session_jwt", "jwt-K"));
  ASSERT_TRUE(secrets->write("refresh_token", "refresh-K"));
  ASSERT_TRUE(secrets->write("device_token", "devtok-K"));
  for (const auto& c : cases) {
    write(path, c.text);
    EXPECT_EQ(store.load_all(path).has_value(), c.readable) << c.name;
    EXPECT_EQ(store.load_without_tokens(path).has_value(), c.readable) << c.name;
  }
}

TEST_F(CredentialsStoreTest, NullAndAbsentOptionalsReadAlikeAndAreWrittenAsNull) {
  ASSERT_TRUE(secrets->write("session_jwt", "j"));
  ASSERT_TRUE(secrets->write("refresh_token", "r"));
  write(path, R"({"session":{"base_url":"b","handle":null}})");
  auto with_null = store.load_all(path);
  write(path, R"({"session":{"base_url":"b"}})");
  auto without = store.load_all(path);
  ASSERT_TRUE(with_null && without);
  EXPECT_EQ(*with_null, *without);
  EXPECT_FALSE(with_null->session->handle);

  write(path, R"({"session":{"base_url":"b","handle":"h","extra":true},"other":1})");
  auto loaded = store.load_all(path);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(store.save_all(path, *loaded));
  const std::string text = read(path);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("other"), std::string::npos);
  EXPECT_NE(text.find(R"("email": null)"), std::string::npos);
}

TEST_F(CredentialsStoreTest, InstantsAreReadInAnyOffsetAndWrittenInUtc) {
  ASSERT_TRUE(secrets->write("session_jwt", "j"));
  ASSERT_TRUE(secrets->write("refresh_token", "r"));
  write(path, R"({"session":{"base_url":"b","streak_fetched_at":"2025-03-01T23:00:00.5+02:00"}})");
  auto loaded = store.load_all(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->session->streak_fetched_at,
            time::from_unix_seconds(1740862800) + std::chrono::milliseconds(500));
  ASSERT_TRUE(store.save_all(path, *loaded));
  EXPECT_NE(read(path).find(R"("streak_fetched_at": "2025-03-01T21:00:00.500Z")"),
            std::string::npos);
}

TEST_F(CredentialsStoreTest, TokensInTheFileWinAndMoveToTheSecretStoreOnSave) {
  ASSERT_TRUE(secrets->write("session_jwt", "jwt-OTHER"));
  ASSERT_TRUE(secrets->write("refresh_token", "refresh-OTHER"));
  ASSERT_TRUE(secrets->write("device_token", "devtok-OTHER"));
  write(path, R"({"session":{"session_jwt":"jwt-F","refresh_token":"refresh-F","base_url":"b"},
                 "device":{"device_id":"d","device_token":"devtok-F","base_url":"b"}})");
  auto loaded = store.load_all(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->session->session_jwt, "jwt-F");
  EXPECT_EQ(loaded->session->refresh_token, "refresh-F");
  EXPECT_EQ(loaded->device->device_token, "devtok-F");
  // A file holding every token needs nothing of the store.
  EXPECT_EQ(secrets->calls(Op::Read), 0u);

  ASSERT_TRUE(store.save_all(path, *loaded));
  const std::string text = read(path);
  for (const char* token : {"jwt-F", "refresh-F", "devtok-F", "session_jwt", "device_token"}) {
    EXPECT_EQ(text.find(token), std::string::npos) << token;
  }
  EXPECT_EQ(secrets->items().at("session_jwt"), "jwt-F");
  EXPECT_EQ(secrets->items().at("device_token"), "devtok-F");
  EXPECT_EQ(store.load_all(path), loaded);
}

TEST_F(CredentialsStoreTest, MixedSourcesAndMissingTokens) {
  // The session token from the file, the refresh token from the store.
  write(path, R"({"session":{"session_jwt":"jwt-F","base_url":"b"}})");
  EXPECT_FALSE(store.load_all(path)) << "refresh token in neither place";
  ASSERT_TRUE(secrets->write("refresh_token", "refresh-K"));
  auto loaded = store.load_all(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->session->session_jwt, "jwt-F");
  EXPECT_EQ(loaded->session->refresh_token, "refresh-K");

  // Linked on file, but the keychain items were removed: not linked.
  ASSERT_TRUE(store.save_all(path, StoredAllCreds{full_session(), device()}));
  ASSERT_TRUE(store.is_linked(path));
  ASSERT_TRUE(secrets->remove("device_token"));
  EXPECT_FALSE(store.load_all(path));
  EXPECT_FALSE(store.is_linked(path));
  // The file's own fields stay available to callers that need no tokens.
  auto fields = store.load_without_tokens(path);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->device->base_url, "https://api.example");
  EXPECT_EQ(fields->device->device_token, "");
  EXPECT_EQ(fields->session->session_jwt, "");
}

TEST_F(CredentialsStoreTest, EmptyRefreshTokenIsStoredAndReadBack) {
  SessionCreds s = full_session();
  s.refresh_token = "";
  ASSERT_TRUE(store.save_all(path, StoredAllCreds{s, device()}));
  EXPECT_EQ(secrets->items().at("refresh_token"), "");
  auto loaded = store.load_all(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->session->refresh_token, "");
  EXPECT_TRUE(store.is_linked(path));

  write(path, R"({"session":{"refresh_token":"","base_url":"b"}})");
  loaded = store.load_all(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->session->refresh_token, "");
}

TEST_F(CredentialsStoreTest, FrequentReadersDoNotFetchSecrets) {
  ASSERT_TRUE(store.save_all(path, StoredAllCreds{full_session(), device()}));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(store.is_linked(path));
    ASSERT_TRUE(store.load_without_tokens(path));
  }
  EXPECT_EQ(secrets->calls(Op::Read), 0u);
  ASSERT_TRUE(store.load_all(path));
  EXPECT_EQ(secrets->calls(Op::Read), 3u);
}

TEST_F(CredentialsStoreTest, SecretStoreFailures) {
  ASSERT_TRUE(store.save_all(path, StoredAllCreds{full_session(), device()}));
  const std::string before = read(path);

  secrets->fail(Op::Write, "keyring is locked");
  SessionCreds s = full_session();
  s.handle = "changed";
  EXPECT_EQ(store.save_session(path, s).error(), "Failed to save credentials: keyring is locked");
  EXPECT_EQ(read(path), before) << "the file is not touched after a keychain failure";
  secrets->clear_failures();

  secrets->fail(Op::Read, "no Secret Service");
  EXPECT_FALSE(store.load_all(path));
  secrets->fail(Op::Contains, "no Secret Service");
  EXPECT_FALSE(store.is_linked(path));
  secrets->clear_failures();

  secrets->fail(Op::Remove, "denied");
  EXPECT_EQ(store.delete_all(path).error(), "Failed to delete credentials: denied");
  EXPECT_FALSE(std::filesystem::exists(path)) << "the file goes before the items";
}

TEST_F(CredentialsStoreTest, FileSystemFailures) {
  write(dir.file("plain"), "x");
  const auto under_file = dir.path() / "plain" / "credentials.json";
  auto r = store.save_all(under_file, StoredAllCreds{});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to create credentials dir: ")) << r.error();
  EXPECT_NE(r.error().find("(os error 20)"), std::string::npos) << r.error();

  const auto is_dir = dir.path() / "credentials.json";
  std::filesystem::create_directory(is_dir);
  r = store.save_all(is_dir, StoredAllCreds{});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to save credentials: ")) << r.error();
  auto d = store.delete_all(is_dir);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().starts_with("Failed to delete credentials: ")) << d.error();
  EXPECT_FALSE(store.load_all(is_dir));
}

TEST_F(CredentialsStoreTest, DeleteRemovesFileItemsAndNightsCache) {
  ASSERT_TRUE(store.save_all(path, StoredAllCreds{full_session(), device()}));
  write(dir.file("server_nights.json"), "{}");
  write(dir.file("settings.json"), "{}");
  ASSERT_TRUE(store.delete_all(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(dir.file("server_nights.json")));
  EXPECT_TRUE(std::filesystem::exists(dir.file("settings.json")));
  EXPECT_TRUE(secrets->items().empty());
  EXPECT_FALSE(store.is_linked(path));
}

TEST_F(CredentialsStoreTest, ConcurrentUpdatesAreSerialised) {
  ASSERT_TRUE(store.save_all(path, StoredAllCreds{full_session(), device()}));
  constexpr int kThreads = 4;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(
            store.update(path, [](StoredAllCreds& c) { ++c.session->streak_current_days; }));
        // Readers in between never see a partial file.
        ASSERT_TRUE(store.load_all(path));
      }
    });
  }
  for (auto& t : threads) t.join();
  auto loaded = store.load_all(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->session->streak_current_days, 12u + kThreads * kEach);
}

}  // namespace
}  // namespace lumenwick::credentials

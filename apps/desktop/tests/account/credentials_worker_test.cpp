#include "lumenwick/account/credentials_worker.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lumenwick/util/file.h"
#include "support/capturing_diagnostics.h"
#include "support/holding_secret_store.h"
#include "support/in_memory_secret_store.h"
#include "support/temp_dir.h"

namespace lumenwick::credentials::worker_test {
namespace {

using namespace std::chrono_literals;
using lumenwick::testing::HoldingSecretStore;
using lumenwick::testing::InMemorySecretStore;
using Op = InMemorySecretStore::Operation;

SessionCreds stored_session() {
  SessionCreds s;
  s.session_jwt = "jwt-A";
  s.refresh_token = "refresh-A";
  s.base_url = "https://api.example";
  s.streak_current_days = 3;
  return s;
}

// The stored session after a profile fetch.
SessionCreds fetched(std::uint32_t streak) {
  SessionCreds s = stored_session();
  s.handle = "owl";
  s.streak_current_days = streak;
  return s;
}

StoredCredentials device() { return {"dev-1", "devtok-A", "https://api.example"}; }

// An older file that still holds its tokens; nothing in the keyring.
constexpr const char* kFileWithTokens = R"({
  "session": {
    "session_jwt": "jwt-A",
    "refresh_token": "refresh-A",
    "base_url": "https://api.example",
    "streak_current_days": 3
  },
  "device": {
    "device_id": "dev-1",
    "device_token": "devtok-A",
    "base_url": "https://api.example"
  }
})";

// Polls `condition` for up to ten seconds.
// Long enough for any answer of the in-memory store on a loaded machine; every held call costs
// one such wait.
constexpr std::chrono::seconds kWait{2};

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

class CredentialsWorkerTest : public ::testing::Test {
 public:
  std::shared_ptr<InMemorySecretStore> memory = std::make_shared<InMemorySecretStore>();
  std::shared_ptr<HoldingSecretStore> keyring = std::make_shared<HoldingSecretStore>(memory);
  std::shared_ptr<lumenwick::testing::CapturingDiagnostics> diagnostics =
      std::make_shared<lumenwick::testing::CapturingDiagnostics>();
  lumenwick::testing::TempDir dir;
  std::filesystem::path path = dir.file("credentials.json");
  // The stored state, read past the keyring's prompts.
  CredentialsStore direct{memory};
  std::unique_ptr<CredentialsWorker> worker =
      std::make_unique<CredentialsWorker>(CredentialsStore(keyring), path, diagnostics, kWait);

  void TearDown() override { keyring->release(); }

  void store_in_keyring() { ASSERT_TRUE(direct.save_all(path, {stored_session(), device()})); }
  void store_with_tokens_in_file() { ASSERT_TRUE(util::write_file_atomic(path, kFileWithTokens)); }
  std::optional<SessionCreds> stored() const {
    auto creds = direct.load_all(path);
    return creds ? creds->session : std::nullopt;
  }
  std::size_t lines_with(std::string_view part) const {
    std::size_t n = 0;
    for (const auto& l : diagnostics->lines()) n += l.find(part) != std::string::npos;
    return n;
  }

  // Runs `f` on a thread of its own: false (and the keyring let go, so that it can end) when it
  // did not return within ten seconds.
  bool returns_in_time(const std::function<void()>& f) {
    auto done = std::async(std::launch::async, f);
    const bool in_time = done.wait_for(10s) == std::future_status::ready;
    if (!in_time) keyring->release();
    done.get();
    return in_time;
  }
};

TEST_F(CredentialsWorkerTest, ASaveThatWaitsOnTheKeyringIsKeptInMemoryAndWrittenWhenItAnswers) {
  store_with_tokens_in_file();
  keyring->hold(Op::Write);

  ASSERT_TRUE(returns_in_time([&] { worker->save_session(fetched(12)); }));
  EXPECT_EQ(lines_with("kept in memory and saved when it answers"), 1u);
  EXPECT_EQ(worker->unsaved_session(), fetched(12));
  EXPECT_EQ(stored(), stored_session()) << "nothing is written while the keyring waits";

  // The loads meanwhile give the record kept, and the device record from the file.
  std::optional<StoredAllCreds> loaded;
  ASSERT_TRUE(returns_in_time([&] { loaded = worker->load_all(); }));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->session, fetched(12));
  EXPECT_EQ(loaded->device, device());
  EXPECT_TRUE(worker->store_waiting());

  keyring->release();
  ASSERT_TRUE(eventually([&] { return stored() == fetched(12); }))
      << "the save at work writes its record once the keyring answers";
  EXPECT_EQ(memory->items().at("session_jwt"), "jwt-A");
  EXPECT_TRUE(eventually([&] { return !worker->store_waiting(); }));
  EXPECT_EQ(worker->unsaved_session(), std::nullopt);
  EXPECT_EQ(lines_with("credentials:"), 1u) << "one line for the whole wait";
}

TEST_F(CredentialsWorkerTest, ARecordKeptBehindTheSaveAtWorkFollowsItOnceTheKeyringIsFree) {
  store_with_tokens_in_file();
  keyring->hold(Op::Write);
  ASSERT_TRUE(returns_in_time([&] { worker->save_session(fetched(12)); }));
  ASSERT_TRUE(returns_in_time([&] { worker->save_session(fetched(13)); }));
  EXPECT_EQ(keyring->held_calls(), 1u) << "nothing else is started while the keyring waits";
  EXPECT_EQ(worker->load_all()->session, fetched(13));

  keyring->release();
  EXPECT_TRUE(eventually([&] {
    (void)worker->load_all();
    return stored() == fetched(13);
  }));
  EXPECT_EQ(worker->unsaved_session(), std::nullopt);
}

TEST_F(CredentialsWorkerTest, ARecordStillKeptWhenTheWorkerGoesIsSavedBehindTheOneAtWork) {
  store_with_tokens_in_file();
  keyring->hold(Op::Write);
  ASSERT_TRUE(returns_in_time([&] { worker->save_session(fetched(12)); }));
  ASSERT_TRUE(returns_in_time([&] { worker->save_session(fetched(13)); }));
  ASSERT_TRUE(returns_in_time([&] { worker.reset(); }));

  keyring->release();
  EXPECT_TRUE(eventually([&] { return stored() == fetched(13); }));
}

TEST_F(CredentialsWorkerTest, ALateFailureDropsTheRecordWithOneLine) {
  store_with_tokens_in_file();
  keyring->hold(Op::Write);
  ASSERT_TRUE(returns_in_time([&] { worker->save_session(fetched(12)); }));
  memory->fail(Op::Write, "Prompt dismissed");
  keyring->release();

  ASSERT_TRUE(eventually([&] { return !worker->store_waiting(); }));
  EXPECT_EQ(lines_with("could not be saved: Failed to save credentials: Prompt dismissed"), 1u);
  EXPECT_EQ(worker->unsaved_session(), std::nullopt);
  EXPECT_EQ(worker->load_all()->session, stored_session()) << "the stored record stands";
}

TEST_F(CredentialsWorkerTest, AReadThatWaitsGivesWhatTheFileAloneHoldsAndAsksNothingMore) {
  struct Case {
    const char* name;
    bool tokens_in_file;
  };
  for (const Case& c : {Case{"tokens in the file", true}, Case{"tokens in the keyring", false}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    memory = std::make_shared<InMemorySecretStore>();
    keyring = std::make_shared<HoldingSecretStore>(memory);
    direct = CredentialsStore(memory);
    diagnostics->clear();
    worker =
        std::make_unique<CredentialsWorker>(CredentialsStore(keyring), path, diagnostics, kWait);
    if (c.tokens_in_file) {
      store_with_tokens_in_file();
    } else {
      store_in_keyring();
    }
    keyring->hold(Op::Read);

    std::optional<StoredAllCreds> first, second;
    ASSERT_TRUE(returns_in_time([&] {
      first = worker->load_all();
      second = worker->load_all();
    }));
    if (c.tokens_in_file) {
      EXPECT_EQ(first, (StoredAllCreds{stored_session(), device()}));
    } else {
      EXPECT_EQ(first, std::nullopt);
      EXPECT_EQ(keyring->held_calls(), 1u) << "the second load does not ask the keyring";
      EXPECT_EQ(lines_with("only tokens that stand in the file are used"), 1u);
    }
    EXPECT_EQ(second, first);

    keyring->release();
    EXPECT_TRUE(eventually([&] { return !worker->store_waiting(); }));
    EXPECT_EQ(worker->load_all(), (StoredAllCreds{stored_session(), device()}));
  }
}

TEST_F(CredentialsWorkerTest, ADeletionWaitsBehindTheOperationAtWork) {
  store_in_keyring();
  keyring->hold(Op::Write);
  ASSERT_TRUE(returns_in_time([&] { worker->save_session(fetched(12)); }));
  ASSERT_TRUE(returns_in_time([&] { EXPECT_FALSE(worker->delete_all()); }));
  EXPECT_EQ(worker->unsaved_session(), std::nullopt) << "the records are going";

  keyring->release();
  EXPECT_TRUE(
      eventually([&] { return !std::filesystem::exists(path) && memory->items().empty(); }));
  EXPECT_TRUE(eventually([&] { return !worker->store_waiting(); }));
}

TEST_F(CredentialsWorkerTest, ASaveWritesOnlyWhileTheStoredSessionIsTheSameOne) {
  struct Case {
    const char* name;
    std::function<void(CredentialsWorkerTest&)> meanwhile;
    std::optional<SessionCreds> expected;
  };
  const std::vector<Case> cases = {
      {"the same session", [](CredentialsWorkerTest&) {}, fetched(12)},
      {"signed out", [](CredentialsWorkerTest& t) { ASSERT_TRUE(t.direct.delete_all(t.path)); },
       std::nullopt},
      {"paired again",
       [](CredentialsWorkerTest& t) {
         SessionCreds other = stored_session();
         other.session_jwt = "jwt-B";
         other.refresh_token = "refresh-B";
         ASSERT_TRUE(t.direct.save_all(t.path, {other, device()}));
       },
       [] {
         SessionCreds other = stored_session();
         other.session_jwt = "jwt-B";
         other.refresh_token = "refresh-B";
         return other;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every save here answers in time.
    worker = std::make_unique<CredentialsWorker>(CredentialsStore(keyring), path, diagnostics,
                                                 std::chrono::seconds(30));
    store_in_keyring();
    c.meanwhile(*this);
    worker->save_session(fetched(12));
    EXPECT_EQ(stored(), c.expected);
    EXPECT_EQ(worker->unsaved_session(), std::nullopt);
  }
}

}  // namespace
}  // namespace lumenwick::credentials::worker_test

// The soaks' checks must see the damage they look for: a log or a folder broken on purpose is
// reported, a sound one is not.

#include "soak_checks.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lumenwick/event_log/event_log.h"
#include "lumenwick/sync/client.h"
#include "lumenwick/time/instant.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace lumenwick::soak {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class SoakChecksTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh_log(); }
  // A log of four events in a new file, which db() then names.
  void fresh_log() {
    ++logs;
    auto log = event_log::EventLog::open(db());
    ASSERT_TRUE(log);
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(log->append_event("agent_started", time::from_unix_seconds(1740862800), "UTC",
                                    nlohmann::json::object()));
    }
  }
  std::filesystem::path db() const { return dir.file("events" + std::to_string(logs) + ".db"); }
  void sql(const std::string& statement) const {
    sqlite3* c = nullptr;
    ASSERT_EQ(sqlite3_open(db().c_str(), &c), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(c, statement.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(c);
    sqlite3_close(c);
  }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir.file(name), std::ios::binary) << text;
  }
  // The ledger of a service that received seqs 1..n with the log's identifiers.
  void receive(EventLedger& ledger, const LogSnapshot& log, std::uint64_t n) const {
    nlohmann::json batch = nlohmann::json::array();
    for (const auto& e : log.events) {
      if (e.seq <= n) batch.push_back({{"seq", e.seq}, {"event_id", e.event_id}});
    }
    ASSERT_EQ(ledger.receive(batch.dump()), n);
  }

  testing::TempDir dir;
  int logs = 0;
};

TEST_F(SoakChecksTest, LogDamage) {
  EXPECT_THAT(log_problems(read_log(db())), IsEmpty());

  struct Case {
    const char* name;
    const char* damage;
    const char* reported;
  };
  const std::vector<Case> cases = {
      {"a hole in the sequence", "DELETE FROM events WHERE seq = 2", "jump from 1 to 3"},
      {"a hole at the start", "DELETE FROM events WHERE seq = 1", "jump from 0 to 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_log();
    sql(c.damage);
    EXPECT_THAT(log_problems(read_log(db())), ElementsAre(HasSubstr(c.reported)));
  }
}

TEST_F(SoakChecksTest, ALogThatIsNotADatabaseIsReported) {
  write("broken.db", std::string(8192, 'x'));
  const auto log = read_log(dir.file("broken.db"));
  EXPECT_THAT(log_problems(log), ::testing::Not(IsEmpty()));
  EXPECT_THAT(log_problems(read_log(dir.file("missing.db"))),
              ElementsAre(HasSubstr("cannot open")));
}

TEST_F(SoakChecksTest, JsonFilesThatDoNotParse) {
  write("good.json", R"({"a":[1,2]})");
  write("notes.txt", "not json, not a json file");
  write(".good.json.0123456789abcdef.tmp", R"({"a")");
  EXPECT_THAT(json_file_problems(dir.path()), IsEmpty());
  EXPECT_EQ(leftover_temporaries(dir.path()), 1u);

  write("cut.json", R"({"a":[1,)");
  write("empty.json", "");
  auto problems = json_file_problems(dir.path());
  std::sort(problems.begin(), problems.end());
  EXPECT_THAT(problems, ElementsAre(HasSubstr("cut.json: not JSON"), HasSubstr("empty.json")));
}

TEST_F(SoakChecksTest, LedgerAgainstTheLog) {
  const auto log = read_log(db());
  {
    SCOPED_TRACE("acknowledged and marked alike");
    EventLedger ledger;
    receive(ledger, log, 4);
    ledger.acknowledge(4, 4);
    sql("UPDATE events SET synced = 1");
    EXPECT_THAT(ledger_problems(ledger, read_log(db())), IsEmpty());
    sql("UPDATE events SET synced = 0");
  }
  {
    SCOPED_TRACE("an acknowledgement beyond the batch covers only what was received");
    EventLedger ledger;
    receive(ledger, log, 2);
    ledger.acknowledge(9, 2);
    sql("UPDATE events SET synced = 1 WHERE seq <= 3");
    EXPECT_THAT(ledger_problems(ledger, read_log(db())),
                ElementsAre(HasSubstr("event 3 is marked delivered but the service never "
                                      "acknowledged it (nor received it)")));
    sql("UPDATE events SET synced = 0");
  }
  {
    SCOPED_TRACE("received but not acknowledged");
    EventLedger ledger;
    receive(ledger, log, 2);
    ledger.acknowledge(1, 2);
    sql("UPDATE events SET synced = 1 WHERE seq <= 2");
    EXPECT_THAT(ledger_problems(ledger, read_log(db())),
                ElementsAre(HasSubstr("event 2 is marked delivered but the service never "
                                      "acknowledged it")));
    sql("UPDATE events SET synced = 0");
  }
  {
    SCOPED_TRACE("an acknowledged event lost or replaced");
    fresh_log();
    EventLedger ledger;
    receive(ledger, read_log(db()), 4);
    ledger.acknowledge(4, 4);
    sql("DELETE FROM events WHERE seq = 4");
    sql("UPDATE events SET event_id = 'other' WHERE seq = 3");
    EXPECT_THAT(ledger_problems(ledger, read_log(db())),
                ElementsAre(HasSubstr("event 3 was"), HasSubstr("event 4 is gone")));
  }
  {
    SCOPED_TRACE("a seq sent again under another identifier, a batch out of order");
    EventLedger ledger;
    receive(ledger, log, 2);
    EXPECT_EQ(ledger.receive(R"([{"seq":2,"event_id":"other"},{"seq":1,"event_id":"x"}])"), 2u);
    EXPECT_EQ(ledger.duplicate_count(), 2u);
    EXPECT_THAT(ledger.problems(),
                ElementsAre(HasSubstr("seq 2 received as"), HasSubstr("out of seq order"),
                            HasSubstr("seq 1 received as")));
    EXPECT_EQ(ledger.receive("[]"), std::nullopt);
    EXPECT_EQ(ledger.receive(R"([{"seq":"1"}])"), std::nullopt);
  }
}

// The fault soak counts an acknowledgement when the fake service says its reply went out whole:
// that must hold only for a reply the client can have read to its end.
TEST(FakeServiceReplies, TellWhetherAllOfTheReplyWasWrittenOut) {
  using testing::Reply;
  using namespace std::chrono_literals;
  ::setenv("no_proxy", "*", 1);
  const std::string ack = R"({"acked_seq":3})";
  struct Case {
    const char* name;
    Reply reply;
    bool written;
  };
  const std::vector<Case> cases = {
      {"whole", Reply::json(200, ack), true},
      {"its head late within the client's limit", Reply::slow_head(200ms, Reply::json(200, ack)),
       true},
      {"its body late within the client's limit", Reply::slow_body(200ms, Reply::json(200, ack)),
       true},
      {"cut short", Reply::truncated(200, ack, 5), false},
      {"reset", Reply::reset_connection(), false},
      {"without a body", Reply::empty(200), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeService service;
    auto over = std::make_shared<std::promise<bool>>();
    Reply reply = c.reply;
    reply.finished = [over](bool written) { over->set_value(written); };
    service.on("POST", "/v1/x", reply);
    sync::SyncClient client(
        sync::ClientOptions{.connect_timeout = 5000ms, .stage_timeout = 5000ms, .resolve = {}});
    const auto response = client.send(sync::Request::post(service.base_url() + "/v1/x"));
    auto written = over->get_future();
    ASSERT_EQ(written.wait_for(10s), std::future_status::ready) << "told once it is over";
    EXPECT_EQ(written.get(), c.written);
    if (c.written) {
      ASSERT_TRUE(response);
      EXPECT_EQ(response->body, ack);
    }
  }
}

}  // namespace
}  // namespace lumenwick::soak

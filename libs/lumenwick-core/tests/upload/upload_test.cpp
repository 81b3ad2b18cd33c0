#include "lumenwick/sync/upload.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lumenwick/time/clock.h"
#include "support/fake_clock.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

namespace lumenwick::sync {

inline void PrintTo(const SyncError& e, std::ostream* os) { *os << e.to_string(); }

namespace {

using lumenwick::testing::FakeClock;
using lumenwick::testing::FakeService;
using lumenwick::testing::Reply;
using std::chrono::milliseconds;

constexpr const char* kToken = "devtok-SECRET-1";

// A fake clock that also remembers every wait asked of it.
class RecordingClock final : public time::Clock {
 public:
  explicit RecordingClock(time::Instant start) : inner_(start) {}
  time::Instant now_utc() const override { return inner_.now_utc(); }
  std::chrono::nanoseconds awake() const override { return inner_.awake(); }
  std::chrono::nanoseconds since_boot() const override { return inner_.since_boot(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(std::chrono::duration_cast<milliseconds>(d));
    }
    inner_.sleep_for(d);
  }
  std::vector<milliseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  FakeClock inner_;
  mutable std::mutex mutex_;
  std::vector<milliseconds> sleeps_;
};

// 2025-03-01T21:10:00.123456789Z: the sub-second part feeds the jitter.
const time::Instant kNow =
    time::from_unix_seconds(1740863400) + std::chrono::nanoseconds(123'456'789);

class UploadTest : public ::testing::Test {
 protected:
  UploadTest() {
    ::setenv("no_proxy", "*", 1);
    auto opened = event_log::EventLog::open(dir.file("events.db"));
    EXPECT_TRUE(opened);
    log.emplace(std::move(*opened));
    device = DeviceCredentials{"dev/1 x", kToken, service.base_url()};
  }

  void append_events(int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(
          log->append_event("agent_started", kNow, "Europe/Berlin", nlohmann::json::object()));
    }
  }

  std::vector<std::uint64_t> sent_seqs(std::size_t request) const {
    std::vector<std::uint64_t> out;
    auto all = service.requests();
    if (request >= all.size()) return out;
    for (const auto& e : nlohmann::json::parse(all[request].body)) out.push_back(e["seq"]);
    return out;
  }

  std::vector<std::uint64_t> unsynced_seqs() {
    auto stmt = log->connection().prepare("SELECT seq FROM events WHERE synced = 0 ORDER BY seq");
    std::vector<std::uint64_t> out;
    while (*stmt->step()) out.push_back(static_cast<std::uint64_t>(*stmt->column_int64(0)));
    return out;
  }

  void insert_usage(std::string_view hour, std::string_view app, std::uint32_t seconds) {
    auto stmt = log->connection().prepare(
        "INSERT INTO app_usage_hourly (hour_start_utc, app_id, local_tz, active_seconds, synced) "
        "VALUES (?1, ?2, 'Europe/Berlin', ?3, 0)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, hour));
    ASSERT_TRUE(stmt->bind_text(2, app));
    ASSERT_TRUE(stmt->bind_int64(3, seconds));
    ASSERT_TRUE(stmt->run());
  }

  std::vector<std::string> synced_usage() {
    auto stmt = log->connection().prepare(
        "SELECT hour_start_utc || ' ' || app_id FROM app_usage_hourly WHERE synced = 1 "
        "ORDER BY hour_start_utc, app_id");
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(*stmt->column_text(0));
    return out;
  }

  SyncResult<std::uint64_t> pending() { return sync_pending(client, device, *log, clock); }
  SyncResult<std::uint32_t> usage() {
    return sync_usage(client, device, *log, kNow, clock,
                      [this](std::string_view line) { diagnostics.emplace_back(line); });
  }

  const std::string events_path = "/v1/devices/dev%2F1%20x/events";
  const std::string usage_path = "/v1/devices/dev%2F1%20x/usage";
  testing::TempDir dir;
  FakeService service;
  SyncClient client;
  RecordingClock clock{kNow};
  std::optional<event_log::EventLog> log;
  DeviceCredentials device;
  std::vector<std::string> diagnostics;
};

TEST(RetryJitter, SubSecondNanosecondsModuloHalfTheWaitPlusOne) {
  struct Case {
    time::Instant now;
    milliseconds wait;
    milliseconds jitter;
  };
  const time::Instant t = time::from_unix_seconds(1740863400);
  const std::vector<Case> cases = {
      {t, milliseconds(100), milliseconds(0)},
      {t + std::chrono::nanoseconds(123'456'789), milliseconds(100), milliseconds(123456789 % 51)},
      {t + std::chrono::nanoseconds(999'999'999), milliseconds(800), milliseconds(999999999 % 401)},
      {t + std::chrono::nanoseconds(7), milliseconds(10000), milliseconds(7)},
      {time::from_unix_seconds(-5) + std::chrono::nanoseconds(500), milliseconds(100),
       milliseconds(0)},
  };
  for (const auto& c : cases) EXPECT_EQ(retry_jitter(c.now, c.wait), c.jitter);
}

TEST_F(UploadTest, NothingToSendMakesNoRequest) {
  EXPECT_EQ(pending(), 0u);
  EXPECT_EQ(usage(), 0u);
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(UploadTest, EventBatchIsSentExactlyAsTheWireForm) {
  ASSERT_TRUE(log->append_event(
      "window_started", time::from_unix_seconds(1740862800) + milliseconds(500), "Europe/Berlin",
      nlohmann::json{{"window", "21:00-06:00"}, {"night", "2025-03-01"}}));
  // A damaged row: unreadable instant and payload.
  ASSERT_TRUE(log->connection().execute(
      "INSERT INTO events (event_id, occurred_at, local_tz, type, payload, synced) VALUES "
      "('00000000-0000-4000-8000-000000000002', 'garbage', 'UTC', 'agent_started', '{oops', 0)"));
  service.on("POST", events_path, Reply::json(200, R"({"acked_seq":2})"));

  EXPECT_EQ(pending(), 2u);
  auto req = service.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, events_path);
  EXPECT_TRUE(req.header("Authorization") == std::string("Bearer ") + kToken) << "bearer token";
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  auto body = nlohmann::json::parse(req.body);
  const std::string id = body[0]["event_id"];
  EXPECT_EQ(
      req.body,
      R"([{"event_id":")" + id +
          R"(","seq":1,"occurred_at":"2025-03-01T21:00:00.500+00:00","local_tz":"Europe/Berlin","type":"window_started","payload":{"night":"2025-03-01","window":"21:00-06:00"}},)"
          R"({"event_id":"00000000-0000-4000-8000-000000000002","seq":2,"occurred_at":"2025-03-01T21:10:00.123456789+00:00","local_tz":"UTC","type":"agent_started","payload":null}])");
  EXPECT_TRUE(unsynced_seqs().empty());
}

TEST_F(UploadTest, BatchesOfAHundredInSeqOrder) {
  append_events(250);
  service.on("POST", events_path,
             std::vector<Reply>{Reply::json(200, R"({"acked_seq":100})"),
                                Reply::json(200, R"({"acked_seq":200})"),
                                Reply::json(200, R"({"acked_seq":250})")});
  EXPECT_EQ(pending(), 100u);
  EXPECT_EQ(pending(), 200u);
  EXPECT_EQ(pending(), 250u);
  EXPECT_EQ(pending(), 0u);
  ASSERT_EQ(service.request_count(), 3u);
  std::vector<std::uint64_t> all;
  for (std::size_t r = 0; r < 3; ++r) {
    auto seqs = sent_seqs(r);
    EXPECT_EQ(seqs.size(), r < 2 ? 100u : 50u);
    all.insert(all.end(), seqs.begin(), seqs.end());
  }
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], i + 1);
}

TEST_F(UploadTest, PartialAcknowledgementMarksThePartAndReportsTheMismatch) {
  append_events(60);
  // Seq 1-40 delivered earlier.
  ASSERT_TRUE(log->connection().execute("UPDATE events SET synced = 1 WHERE seq <= 40"));
  service.on("POST", events_path,
             std::vector<Reply>{Reply::json(200, R"({"acked_seq":57})"),
                                Reply::json(200, R"({"acked_seq":60})")});
  auto r = pending();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (SyncError{SyncError::AckMismatch{57, 60}}));
  EXPECT_EQ(unsynced_seqs(), (std::vector<std::uint64_t>{58, 59, 60}));
  EXPECT_EQ(pending(), 60u);
  EXPECT_EQ(sent_seqs(1), (std::vector<std::uint64_t>{58, 59, 60}));
}

TEST_F(UploadTest, AcknowledgementBeyondTheBatchMarksOnlyWhatWasSent) {
  append_events(105);
  // The service claims 105 although the batch ran through 100.
  service.on("POST", events_path,
             std::vector<Reply>{Reply::json(200, R"({"acked_seq":105})"),
                                Reply::json(200, R"({"acked_seq":105})")});
  EXPECT_EQ(pending(), 105u);
  EXPECT_EQ(unsynced_seqs(), (std::vector<std::uint64_t>{101, 102, 103, 104, 105}));
  EXPECT_EQ(pending(), 105u);
  EXPECT_EQ(sent_seqs(1), (std::vector<std::uint64_t>{101, 102, 103, 104, 105}));
  EXPECT_TRUE(unsynced_seqs().empty());
}

struct RetryCase {
  std::string name;
  std::vector<Reply> replies;
  std::size_t requests;
  std::optional<SyncError> error;  // none: success
};

TEST_F(UploadTest, RetriesAndTheirWaits) {
  const SyncError exhausted{SyncError::RetriesExhausted{}};
  const std::vector<RetryCase> cases = {
      {"503, 503, 200",
       {Reply::text(503, "busy"), Reply::text(503, "busy"), Reply::json(200, R"({"acked_seq":1})")},
       3,
       std::nullopt},
      {"429 five times", {Reply::text(429, "slow down")}, 5, exhausted},
      {"500 five times", {Reply::text(500, "boom")}, 5, exhausted},
      {"400 at once", {Reply::text(400, "bad batch")}, 1, SyncError::server(400, "bad batch")},
      {"404 to events is not special",
       {Reply::text(404, "nope")},
       1,
       SyncError::server(404, "nope")},
      {"401 at once", {Reply::text(401, "no")}, 1, SyncError{SyncError::AuthFailed{}}},
      {"401 on the fifth attempt",
       {Reply::text(503, ""), Reply::text(503, ""), Reply::text(503, ""), Reply::text(503, ""),
        Reply::text(401, "")},
       5,
       exhausted},
      {"connection reset, then success",
       {Reply::reset_connection(), Reply::json(200, R"({"acked_seq":1})")},
       2,
       std::nullopt},
      {"undecodable 2xx is retried",
       {Reply::not_json(200), Reply::json(200, R"({"seq":1})"),
        Reply::json(200, R"({"acked_seq":1})")},
       3,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(log->connection().execute("UPDATE events SET synced = 0"));
    if (c.name == cases.front().name) append_events(1);
    service.clear_requests();
    service.on("POST", events_path, c.replies);
    RecordingClock local(kNow);
    auto r = sync_pending(client, device, *log, local);
    EXPECT_EQ(service.request_count(), c.requests);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_EQ(unsynced_seqs(), (std::vector<std::uint64_t>{1}));
    } else {
      EXPECT_EQ(r, 1u);
    }
    // Waits of 100, 200, 400, 800 ms, each plus a jitter of at most half of it.
    const auto sleeps = local.sleeps();
    ASSERT_EQ(sleeps.size(), c.requests - 1);
    milliseconds wait(100);
    for (const auto& s : sleeps) {
      EXPECT_GE(s, wait);
      EXPECT_LE(s, wait + wait / 2);
      wait *= 2;
    }
  }
}

TEST_F(UploadTest, JitterComesFromTheWallClockAtEachWait) {
  append_events(1);
  service.on("POST", events_path,
             std::vector<Reply>{Reply::text(503, ""), Reply::text(503, ""),
                                Reply::json(200, R"({"acked_seq":1})")});
  ASSERT_TRUE(pending());
  const milliseconds first = milliseconds(100) + retry_jitter(kNow, milliseconds(100));
  const milliseconds second = milliseconds(200) + retry_jitter(kNow + first, milliseconds(200));
  EXPECT_EQ(clock.sleeps(), (std::vector<milliseconds>{first, second}));
}

TEST_F(UploadTest, DatabaseFailures) {
  append_events(3);
  ASSERT_TRUE(
      log->connection().execute("CREATE TRIGGER no_marking BEFORE UPDATE ON events BEGIN SELECT "
                                "RAISE(ABORT, 'no marking'); END"));
  service.on("POST", events_path, Reply::json(200, R"({"acked_seq":3})"));
  auto r = pending();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(),
            "Database error: Failed to mark synced: Database error: no marking");

  ASSERT_TRUE(log->connection().execute("DROP TABLE events"));
  service.clear_requests();
  r = pending();
  ASSERT_FALSE(r);
  const auto* db = r.error().get_if<SyncError::Database>();
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(db->message.starts_with("DatabaseError(SqliteError { code: 1, ")) << db->message;
  EXPECT_NE(db->message.find("no such table: events"), std::string::npos) << db->message;
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(UploadTest, UsageOfCompletedHoursWithNamesInHourAndAppOrder) {
  insert_usage("2025-03-01T21:00:00Z", "com.a", 10);  // the hour in progress at 21:10
  insert_usage("2025-03-01T20:00:00Z", "com.b", 300);
  insert_usage("2025-03-01T20:00:00Z", "com.a", 3600);
  insert_usage("2025-03-01T19:00:00Z", "com.c", 0);
  ASSERT_TRUE(log->upsert_app_name("com.a", "App A", kNow));
  service.on("POST", usage_path, Reply::json(200, R"({"accepted":3})"));

  EXPECT_EQ(usage(), 3u);
  auto req = service.requests().at(0);
  EXPECT_TRUE(req.header("Authorization") == std::string("Bearer ") + kToken) << "bearer token";
  EXPECT_EQ(
      req.body,
      R"([{"hour_start_utc":"2025-03-01T19:00:00Z","bundle_id":"com.c","local_tz":"Europe/Berlin","active_seconds":0},)"
      R"({"hour_start_utc":"2025-03-01T20:00:00Z","bundle_id":"com.a","local_tz":"Europe/Berlin","active_seconds":3600,"display_name":"App A"},)"
      R"({"hour_start_utc":"2025-03-01T20:00:00Z","bundle_id":"com.b","local_tz":"Europe/Berlin","active_seconds":300}])");
  EXPECT_EQ(synced_usage(),
            (std::vector<std::string>{"2025-03-01T19:00:00Z com.c", "2025-03-01T20:00:00Z com.a",
                                      "2025-03-01T20:00:00Z com.b"}));
}

TEST_F(UploadTest, UsageMarksEverySentRowWhateverTheServiceAccepted) {
  for (int i = 0; i < 5; ++i) insert_usage("2025-03-01T18:00:00Z", fmt::format("app{}", i), 60);
  service.on("POST", usage_path, Reply::json(200, R"({"accepted":3})"));
  EXPECT_EQ(usage(), 3u);
  EXPECT_EQ(synced_usage().size(), 5u);
}

TEST_F(UploadTest, UsageBatchesOfTwoHundred) {
  ASSERT_TRUE(log->connection().execute("BEGIN"));
  for (int i = 0; i < 250; ++i) insert_usage("2025-03-01T18:00:00Z", fmt::format("app{:03}", i), 1);
  ASSERT_TRUE(log->connection().execute("COMMIT"));
  service.on("POST", usage_path, Reply::json(200, R"({"accepted":200})"));
  EXPECT_EQ(usage(), 200u);
  EXPECT_EQ(nlohmann::json::parse(service.requests().at(0).body).size(), 200u);
  EXPECT_EQ(synced_usage().back(), "2025-03-01T18:00:00Z app199");
}

TEST_F(UploadTest, Usage404EndsAtOnceOnAnyAttemptAndMarksNothing) {
  insert_usage("2025-03-01T18:00:00Z", "com.a", 60);
  service.on("POST", usage_path, Reply::text(404, "not here"));
  EXPECT_EQ(usage(), 0u);
  EXPECT_EQ(service.request_count(), 1u);
  EXPECT_TRUE(synced_usage().empty());
  ASSERT_EQ(diagnostics.size(), 1u);

  service.clear_requests();
  service.on("POST", usage_path,
             std::vector<Reply>{Reply::text(503, ""), Reply::text(503, ""), Reply::text(503, ""),
                                Reply::text(503, ""), Reply::text(404, "")});
  EXPECT_EQ(usage(), 0u);
  EXPECT_EQ(service.request_count(), 5u);
  EXPECT_EQ(diagnostics.size(), 2u);
  for (const auto& line : diagnostics) EXPECT_EQ(line.find(kToken), std::string::npos);
}

TEST_F(UploadTest, UsageFailures) {
  insert_usage("2025-03-01T18:00:00Z", "com.a", 60);
  insert_usage("2025-03-01T18:00:00Z", "com.b", 60);
  service.on("POST", usage_path, Reply::text(401, ""));
  EXPECT_EQ(usage().error(), (SyncError{SyncError::AuthFailed{}}));
  service.on("POST", usage_path, Reply::text(503, "down"));
  EXPECT_EQ(usage().error(), (SyncError{SyncError::RetriesExhausted{}}));
  EXPECT_TRUE(synced_usage().empty());

  // The marks are all or nothing: an update that fails part-way (the fourth of five rows here)
  // leaves none of the rows marked, and the connection is usable again afterwards.
  insert_usage("2025-03-01T18:00:00Z", "com.c", 60);
  insert_usage("2025-03-01T18:00:00Z", "com.d", 60);
  insert_usage("2025-03-01T18:00:00Z", "com.e", 60);
  ASSERT_TRUE(log->connection().execute(
      "CREATE TRIGGER no_d BEFORE UPDATE ON app_usage_hourly WHEN NEW.app_id = 'com.d' "
      "BEGIN SELECT RAISE(ABORT, 'no marking d'); END"));
  service.on("POST", usage_path, Reply::json(200, R"({"accepted":5})"));
  EXPECT_EQ(usage().error().to_string(),
            "Database error: Failed to mark usage synced: no marking d");
  EXPECT_TRUE(synced_usage().empty());
  ASSERT_TRUE(log->connection().execute("DROP TRIGGER no_d"));
  EXPECT_EQ(usage(), 5u);
  EXPECT_EQ(synced_usage().size(), 5u);

  ASSERT_TRUE(log->connection().execute("DROP TABLE app_usage_hourly"));
  auto r = usage();
  ASSERT_FALSE(r);
  const auto* db = r.error().get_if<SyncError::Database>();
  ASSERT_NE(db, nullptr);
  EXPECT_TRUE(db->message.starts_with("SqliteError { code: 1, ")) << db->message;
}

}  // namespace
}  // namespace lumenwick::sync

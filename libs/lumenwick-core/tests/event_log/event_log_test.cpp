#include "lumenwick/event_log/event_log.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "lumenwick/time/instant.h"
#include "lumenwick/util/uuid.h"
#include "support/file_modes.h"
#include "support/temp_dir.h"

namespace lumenwick::event_log {
namespace {

using lumenwick::testing::mode_of;
using lumenwick::testing::UmaskScope;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using time::Instant;

// 2025-03-01T21:00:00Z
const Instant kT0 = time::from_unix_seconds(1740862800);

Instant at(std::string_view rfc3339) {
  auto t = time::parse_rfc3339(rfc3339);
  EXPECT_TRUE(t.has_value()) << rfc3339;
  return t.value_or(Instant{});
}

using Param = std::variant<std::int64_t, std::string, std::nullptr_t>;

// Runs one statement with bound parameters ?1.. on the log's connection.
void exec(EventLog& log, std::string_view sql, std::initializer_list<Param> params = {}) {
  auto stmt = log.connection().prepare(sql);
  ASSERT_TRUE(stmt.has_value()) << stmt.error().message;
  int i = 1;
  for (const Param& p : params) {
    SqliteResult<void> ok;
    if (auto* n = std::get_if<std::int64_t>(&p)) ok = stmt->bind_int64(i, *n);
    if (auto* s = std::get_if<std::string>(&p)) ok = stmt->bind_text(i, *s);
    if (std::holds_alternative<std::nullptr_t>(p)) ok = stmt->bind_null(i);
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
    ++i;
  }
  auto ran = stmt->run();
  ASSERT_TRUE(ran.has_value()) << ran.error().message;
}

std::string text_of(EventLog& log, std::string_view sql) {
  auto stmt = log.connection().prepare(sql);
  EXPECT_TRUE(stmt.has_value());
  if (!stmt) return {};
  auto row = stmt->step();
  EXPECT_TRUE(row.has_value() && *row) << sql;
  if (!row || !*row) return {};
  auto type = stmt->column_type(0);
  if (type && *type == ColumnType::Integer) return std::to_string(*stmt->column_int64(0));
  return stmt->column_text(0).value_or("<not text>");
}

void insert_usage(EventLog& log, std::string hour, std::string app, std::int64_t seconds,
                  std::int64_t synced = 0, std::string tz = "Europe/Berlin") {
  exec(log,
       "INSERT INTO app_usage_hourly (hour_start_utc, app_id, local_tz, active_seconds, synced) "
       "VALUES (?1, ?2, ?3, ?4, ?5)",
       {std::move(hour), std::move(app), std::move(tz), seconds, synced});
}

class EventLogTest : public ::testing::Test {
 protected:
  EventLog open_log() {
    auto log = EventLog::open(path_);
    EXPECT_TRUE(log.has_value()) << (log ? "" : log.error().to_string());
    if (!log) std::abort();
    return std::move(*log);
  }

  testing::TempDir dir_;
  std::filesystem::path path_ = dir_.file("events.db");
};

// ---- Opening ---------------------------------------------------------------------------------

TEST_F(EventLogTest, OpenCreatesSchemaWithWalAndDurableSync) {
  EventLog log = open_log();
  EXPECT_TRUE(std::filesystem::exists(path_));
  EXPECT_EQ(text_of(log, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(text_of(log, "PRAGMA synchronous"), "2");  // FULL

  struct Object {
    std::string type, name, table;
  };
  const std::vector<Object> expected = {
      {"table", "events", "events"},
      {"index", "events_type_seq", "events"},
      {"table", "app_usage_hourly", "app_usage_hourly"},
      {"index", "app_usage_hourly_synced", "app_usage_hourly"},
      {"table", "app_names", "app_names"},
  };
  for (const Object& o : expected) {
    auto stmt =
        log.connection().prepare("SELECT type, tbl_name FROM sqlite_master WHERE name = ?1");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->bind_text(1, o.name).has_value());
    auto row = stmt->step();
    ASSERT_TRUE(row.has_value() && *row) << o.name << " missing";
    EXPECT_EQ(*stmt->column_text(0), o.type) << o.name;
    EXPECT_EQ(*stmt->column_text(1), o.table) << o.name;
  }
  // The index columns are the ones the look-ups rely on.
  EXPECT_EQ(
      text_of(log, "SELECT group_concat(name, ',') FROM pragma_index_info('events_type_seq')"),
      "type,seq");
  EXPECT_EQ(text_of(log,
                    "SELECT group_concat(name, ',') FROM "
                    "pragma_index_info('app_usage_hourly_synced')"),
            "synced,hour_start_utc");
  EXPECT_EQ(text_of(log, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"),
            "1");  // AUTOINCREMENT
}

// Other programs (older builds, the uploads, hand inspection) read this file: the stored schema
// text is fixed to the byte, indentation included. SQLite keeps each statement's text with its
// IF NOT EXISTS clause taken out.
TEST_F(EventLogTest, StoredSchemaTextIsExact) {
  EventLog log = open_log();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"events",
       "CREATE TABLE events (\n"
       "                seq INTEGER PRIMARY KEY AUTOINCREMENT,\n"
       "                event_id TEXT NOT NULL UNIQUE,\n"
       "                occurred_at TEXT NOT NULL,\n"
       "                local_tz TEXT NOT NULL,\n"
       "                type TEXT NOT NULL,\n"
       "                payload TEXT NOT NULL,\n"
       "                synced INTEGER NOT NULL DEFAULT 0\n"
       "            )"},
      {"events_type_seq", "CREATE INDEX events_type_seq ON events(type, seq)"},
      {"app_usage_hourly",
       "CREATE TABLE app_usage_hourly (\n"
       "                hour_start_utc TEXT NOT NULL,\n"
       "                app_id TEXT NOT NULL,\n"
       "                local_tz TEXT NOT NULL,\n"
       "                active_seconds INTEGER NOT NULL DEFAULT 0,\n"
       "                synced INTEGER NOT NULL DEFAULT 0,\n"
       "                PRIMARY KEY (hour_start_utc, app_id)\n"
       "            )"},
      {"app_usage_hourly_synced",
       "CREATE INDEX app_usage_hourly_synced ON app_usage_hourly(synced, hour_start_utc)"},
      {"app_names",
       "CREATE TABLE app_names (\n"
       "                app_id TEXT PRIMARY KEY,\n"
       "                display_name TEXT NOT NULL,\n"
       "                updated_at TEXT NOT NULL\n"
       "            )"},
  };
  for (const auto& [name, sql] : expected) {
    SCOPED_TRACE(name);
    auto stmt = log.connection().prepare("SELECT sql FROM sqlite_master WHERE name = ?1");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->bind_text(1, name).has_value());
    auto row = stmt->step();
    ASSERT_TRUE(row.has_value() && *row);
    EXPECT_EQ(stmt->column_text(0).value_or("<not text>"), sql);
  }
}

TEST_F(EventLogTest, ReopenKeepsRowsAndRecreatesMissingParts) {
  {
    EventLog log = open_log();
    ASSERT_TRUE(log.append_event("agent_started", kT0, "Europe/Berlin", json::object()));
    ASSERT_TRUE(log.upsert_app_name("com.example.editor", "Editor", kT0));
    insert_usage(log, "2025-03-01T21:00:00Z", "com.example.editor", 60);
  }
  {
    // A second and a third connection at the same time, as the driver and the readers hold them.
    EventLog a = open_log();
    EventLog b = open_log();
    EXPECT_EQ(a.count_events().value(), 1u);
    EXPECT_EQ(b.all_app_names().value(),
              (std::map<std::string, std::string>{{"com.example.editor", "Editor"}}));
    EXPECT_EQ(b.usage_between(kT0, kT0 + std::chrono::hours(1)).value().size(), 1u);
    // Drop a part of the schema behind the log's back; the next open puts it back.
    exec(a, "DROP INDEX events_type_seq");
    exec(a, "DROP TABLE app_names");
  }
  EventLog log = open_log();
  EXPECT_EQ(text_of(log,
                    "SELECT count(*) FROM sqlite_master WHERE name IN "
                    "('events_type_seq', 'app_names')"),
            "2");
  EXPECT_EQ(log.count_events().value(), 1u);
  EXPECT_TRUE(log.all_app_names().value().empty());
}

TEST_F(EventLogTest, CreatedFilesAreOwnerOnlyAndAnExistingLogKeepsWorking) {
  const UmaskScope umask(022);  // the common umask: the default modes let everyone read
  {
    EventLog log = open_log();
    ASSERT_TRUE(log.append_event("agent_started", kT0, "UTC", json::object()));
    EventLog reader = open_log();
    EXPECT_EQ(reader.count_events().value(), 1u);
    // While connections are open the journal files exist beside the log.
    for (const char* suffix : {"", "-wal", "-shm"}) {
      SCOPED_TRACE(suffix);
      const std::filesystem::path file = path_.string() + suffix;
      ASSERT_TRUE(std::filesystem::exists(file));
      EXPECT_EQ(mode_of(file), 0600u);
    }
  }

  // A log that an older build created readable by all opens as before, rows and all.
  const std::filesystem::path old_path = dir_.file("old.db");
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(old_path.c_str(), &raw, kOpenFlags, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw,
                           "PRAGMA journal_mode=WAL; CREATE TABLE events (seq INTEGER PRIMARY KEY "
                           "AUTOINCREMENT, event_id TEXT NOT NULL UNIQUE, occurred_at TEXT NOT "
                           "NULL, local_tz TEXT NOT NULL, type TEXT NOT NULL, payload TEXT NOT "
                           "NULL, synced INTEGER NOT NULL DEFAULT 0); INSERT INTO events "
                           "(event_id, occurred_at, local_tz, type, payload) VALUES ('x', "
                           "'2025-03-01T21:00:00+00:00', 'UTC', 'agent_started', '{}')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close_v2(raw);
  }
  ASSERT_EQ(mode_of(old_path), 0644u);
  auto old_log = EventLog::open(old_path);
  ASSERT_TRUE(old_log.has_value()) << old_log.error().to_string();
  EXPECT_EQ(old_log->count_events().value(), 1u);
  EXPECT_EQ(old_log->append_event("agent_stopped", kT0, "UTC", json::object()).value(), 2u);
}

TEST_F(EventLogTest, ConnectionsSeeEachOthersCommittedWrites) {
  EventLog writer = open_log();
  EventLog reader = open_log();
  ASSERT_TRUE(writer.append_event("agent_started", kT0, "UTC", json::object()));
  EXPECT_EQ(reader.count_events().value(), 1u);
  // The log may move between owners.
  EventLog moved = std::move(writer);
  ASSERT_TRUE(moved.append_event("agent_stopped", kT0, "UTC", json::object()));
  EXPECT_EQ(reader.count_events().value(), 2u);
  // What is left behind answers errors instead of touching a connection it no longer has.
  auto stale = writer.append_event("agent_stopped", kT0, "UTC", json::object());  // NOLINT
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().to_string(), "Database error: The connection is closed");
}

// ---- Failures --------------------------------------------------------------------------------

TEST_F(EventLogTest, UnusableDatabasesAnswerDatabaseError) {
  // Set-up: a directory where the file should be, a missing parent, a corrupted file, a path with
  // a zero byte, and a log that can be read but not written.
  std::filesystem::create_directory(dir_.file("a-directory"));
  {
    std::ofstream garbage(dir_.file("corrupt.db"), std::ios::binary);
    for (int i = 0; i < 512; ++i) garbage << "this is not an SQLite database file ";
  }
  {
    EventLog seed = open_log();
    ASSERT_TRUE(seed.append_event("agent_started", kT0, "UTC", json::object()));
  }
  const std::string ro_uri = "file:" + path_.string() + "?mode=ro";

  struct Case {
    std::string name;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"directory", dir_.file("a-directory").string()},
      {"missing parent", dir_.file("no/such/dir/events.db").string()},
      {"corrupted file", dir_.file("corrupt.db").string()},
      {"zero byte", dir_.file("ev").string() + std::string(1, '\0') + "ents.db"},
      {"read-only", ro_uri},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = EventLog::open(c.path);
    if (log) {
      // Opened (reading works), so every write must fail as a database error and leave no row.
      auto appended = log->append_event("agent_started", kT0, "UTC", json::object());
      ASSERT_FALSE(appended.has_value());
      EXPECT_EQ(appended.error().kind(), EventLogError::Kind::DatabaseError);
      EXPECT_EQ(appended.error().to_string().rfind("Database error: ", 0), 0u)
          << appended.error().to_string();
      auto named = log->upsert_app_name("a", "A", kT0);
      ASSERT_FALSE(named.has_value());
      EXPECT_EQ(named.error().kind(), EventLogError::Kind::DatabaseError);
      EXPECT_EQ(log->count_events().value_or(99), 1u);
    } else {
      EXPECT_EQ(log.error().kind(), EventLogError::Kind::DatabaseError);
      EXPECT_EQ(log.error().to_string().rfind("Database error: ", 0), 0u)
          << log.error().to_string();
      EXPECT_GT(log.error().to_string().size(), std::string("Database error: ").size());
    }
  }

  // The exact texts where SQLite's own message is well defined.
  auto corrupt = EventLog::open(dir_.file("corrupt.db"));
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_EQ(corrupt.error().to_string(), "Database error: file is not a database");
  EXPECT_EQ(corrupt.error().database_error()->code, SQLITE_NOTADB);

  // A connection that could only read would lose every write: the open fails instead.
  auto ro = EventLog::open(ro_uri);
  ASSERT_FALSE(ro.has_value());
  EXPECT_EQ(ro.error().to_string(), "Database error: attempt to write a readonly database");
  EXPECT_EQ(ro.error().database_error()->code, SQLITE_READONLY);
}

// A write-protected "events.db" (or its directory) must not open as a log that silently drops
// every append: SQLite would fall back to reading only, so the open itself fails.
TEST_F(EventLogTest, WriteProtectedDatabaseFailsTheOpen) {
  using std::filesystem::perms;
  const std::filesystem::path probe = dir_.file("probe");
  { std::ofstream(probe) << "x"; }
  std::filesystem::permissions(probe, perms::owner_read);
  const lumenwick::testing::FileModesBind modes(probe);
  if (!modes.binds()) GTEST_SKIP() << modes.reason();

  struct Case {
    std::string name;
    perms file_mode;
    perms dir_mode;
  };
  const perms ro_dir = perms::owner_read | perms::owner_exec;
  const std::vector<Case> cases = {
      {"file 0400", perms::owner_read, perms::owner_all},
      {"file 0400 in a read-only directory", perms::owner_read, ro_dir},
      {"writable file in a read-only directory", perms::owner_read | perms::owner_write, ro_dir},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::filesystem::path dir = dir_.file("case" + std::to_string(i));
    const std::filesystem::path db = dir / "events.db";
    std::filesystem::create_directory(dir);
    {
      auto seed = EventLog::open(db);
      ASSERT_TRUE(seed.has_value()) << seed.error().to_string();
      ASSERT_TRUE(seed->append_event("agent_started", kT0, "UTC", json::object()));
    }
    std::filesystem::permissions(db, c.file_mode);
    std::filesystem::permissions(dir, c.dir_mode);
    struct Restore {
      std::filesystem::path dir;
      ~Restore() {
        std::error_code ec;
        std::filesystem::permissions(dir, perms::owner_all, ec);
      }
    } restore{dir};

    auto log = EventLog::open(db);
    ASSERT_FALSE(log.has_value()) << "opened a log that cannot be written";
    EXPECT_EQ(log.error().kind(), EventLogError::Kind::DatabaseError);
    EXPECT_EQ(log.error().to_string(), "Database error: attempt to write a readonly database");
    EXPECT_EQ(log.error().database_error()->code & 0xff, SQLITE_READONLY);
  }
}

TEST_F(EventLogTest, DuplicateEventIdFailsAndLeavesNoRow) {
  EventLog log = open_log();
  exec(log,
       "INSERT INTO events (event_id, occurred_at, local_tz, type, payload) VALUES "
       "('x', '2025-03-01T21:00:00+00:00', 'UTC', 't', '{}')");
  // A constraint failure from SQLite is a database error with the extended code.
  auto stmt = log.connection().prepare(sql::kInsertEvent);
  ASSERT_TRUE(stmt.has_value());
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(stmt->bind_text(i, i == 1 ? "x" : "v").has_value());
  auto ran = stmt->run();
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().code, SQLITE_CONSTRAINT_UNIQUE);
  EXPECT_EQ(EventLogError(ran.error()).to_string(),
            "Database error: UNIQUE constraint failed: events.event_id");
  EXPECT_EQ(log.count_events().value(), 1u);
}

// ---- Appending -------------------------------------------------------------------------------

TEST_F(EventLogTest, SequenceNumbersIncreaseAndAreNeverReused) {
  EventLog log = open_log();
  EXPECT_EQ(log.count_events().value(), 0u);
  auto first = log.append_event("window_started", kT0, "Europe/Berlin", json::object());
  auto second = log.append_event("grace_started", kT0, "Europe/Berlin", json::object());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*second, *first + 1);

  exec(log, "UPDATE events SET synced = 1 WHERE seq <= ?1", {static_cast<std::int64_t>(*second)});
  auto third = log.append_event("grace_resolved", kT0, "Europe/Berlin", json::object());
  ASSERT_TRUE(third);
  EXPECT_EQ(*third, *second + 1);

  // Even the number of a row that is gone is not handed out again.
  exec(log, "DELETE FROM events WHERE seq = ?1", {static_cast<std::int64_t>(*third)});
  auto fourth = log.append_event("violation", kT0, "Europe/Berlin", json::object());
  ASSERT_TRUE(fourth);
  EXPECT_EQ(*fourth, *third + 1);
  EXPECT_EQ(log.count_events().value(), 3u);

  // Another connection continues the same sequence.
  EventLog other = open_log();
  EXPECT_EQ(other.append_event("agent_stopped", kT0, "UTC", json::object()).value(), *fourth + 1);
}

TEST_F(EventLogTest, AppendWritesTheStoredForms) {
  EventLog log = open_log();
  json payload = json::object();
  payload["b"] = 1;
  payload["a"] = 2;

  struct Case {
    std::string name;
    Instant occurred_at;
    json payload;
    std::string stored_at;
    std::string stored_payload;
  };
  json nested;
  nested["window"] = "21:00-06:00";
  nested["night"] = "2025-03-01";
  nested["z"] = {{"y", 1}, {"x", json::array({3, 2})}};
  const std::vector<Case> cases = {
      {"keys b then a", at("2025-03-01T22:15:07Z"), payload, "2025-03-01T22:15:07+00:00",
       R"({"a":2,"b":1})"},
      {"milliseconds", at("2025-03-01T22:15:07.250Z"), json::object(),
       "2025-03-01T22:15:07.250+00:00", "{}"},
      {"microseconds", at("2025-03-01T22:15:07.000001Z"), nested,
       "2025-03-01T22:15:07.000001+00:00",
       R"({"night":"2025-03-01","window":"21:00-06:00","z":{"x":[3,2],"y":1}})"},
      {"nanoseconds", at("2025-03-01T22:15:07.123456789Z"),
       json{{"reason", "os_shutdown"}, {"clean", true}, {"locked_seconds", 0}},
       "2025-03-01T22:15:07.123456789+00:00",
       R"({"clean":true,"locked_seconds":0,"reason":"os_shutdown"})"},
      {"unicode text", at("2025-03-01T23:59:59.5Z"), json{{"app_id", "Café \"x\""}},
       "2025-03-01T23:59:59.500+00:00", "{\"app_id\":\"Caf\xc3\xa9 \\\"x\\\"\"}"},
  };

  // Lower-case hyphenated, version 4, RFC 4122 variant.
  auto is_uuid_v4 = [](const std::string& id) {
    return util::is_uuid(id) && id.find_first_of("ABCDEF") == std::string::npos && id[14] == '4' &&
           std::string_view("89ab").find(id[19]) != std::string_view::npos;
  };
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto seq =
        log.append_event("no_such_type_is_checked", c.occurred_at, "America/New_York", c.payload);
    ASSERT_TRUE(seq.has_value()) << seq.error().to_string();
    auto stmt = log.connection().prepare(
        "SELECT event_id, occurred_at, local_tz, type, payload, synced FROM events WHERE seq = ?1");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(stmt->bind_int64(1, static_cast<std::int64_t>(*seq)).has_value());
    ASSERT_TRUE(stmt->step().value_or(false));
    std::string id = *stmt->column_text(0);
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    ids.push_back(id);
    EXPECT_EQ(*stmt->column_text(1), c.stored_at);
    EXPECT_EQ(*stmt->column_text(2), "America/New_York");
    EXPECT_EQ(*stmt->column_text(3), "no_such_type_is_checked");
    EXPECT_EQ(*stmt->column_text(4), c.stored_payload);
    EXPECT_EQ(*stmt->column_int64(5), 0);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

TEST_F(EventLogTest, AppendedEventsReadBackThroughTheRowMapping) {
  EventLog log = open_log();
  const json payload = {{"app_id", "com.example.editor"}, {"grace_seconds_given", 300}};
  const Instant when = at("2025-03-01T22:15:07.250Z");
  ASSERT_TRUE(log.append_event("grace_started", when, "Europe/Berlin", payload));
  ASSERT_TRUE(
      log.append_event("grace_resolved", when + milliseconds(1), "Europe/Berlin", json::object()));

  auto stmt = log.connection().prepare(
      "SELECT seq, event_id, occurred_at, local_tz, type, payload FROM events ORDER BY seq ASC");
  ASSERT_TRUE(stmt.has_value());
  auto events = collect_events(*stmt, kT0);
  ASSERT_TRUE(events.has_value()) << events.error().to_string();
  ASSERT_EQ(events->size(), 2u);
  const Event& e = (*events)[0];
  EXPECT_EQ(e.type, "grace_started");
  EXPECT_EQ(e.occurred_at, when);
  EXPECT_EQ(e.local_tz, "Europe/Berlin");
  EXPECT_EQ(e.payload, payload);
  EXPECT_EQ(e.event_id.size(), 36u);
  EXPECT_EQ((*events)[1].seq, e.seq + 1);
  EXPECT_EQ((*events)[1].payload, json::object());

  auto latest = log.connection().prepare(
      "SELECT seq, event_id, occurred_at, local_tz, type, payload FROM events "
      "ORDER BY seq DESC LIMIT 1");
  ASSERT_TRUE(latest.has_value());
  auto last = first_event(*latest, kT0);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, (*events)[1]);
}

// ---- Row mapping -----------------------------------------------------------------------------

TEST(RowToEvent, MapsColumnsTolerantlyWhereTheRowsAllow) {
  testing::TempDir dir;
  auto log = EventLog::open(dir.file("events.db"));
  ASSERT_TRUE(log.has_value());
  const Instant now = at("2030-01-02T03:04:05.5Z");

  struct Case {
    std::string name;
    std::string select;  // seq, event_id, occurred_at, local_tz, type, payload
    Instant occurred_at;
    json payload;
  };
  const std::vector<Case> cases = {
      {"Z form from another program",
       "SELECT 7, 'id', '2025-03-01T22:15:07Z', 'UTC', 't', '{\"a\":1}'",
       at("2025-03-01T22:15:07Z"), json{{"a", 1}}},
      {"other offset taken to UTC",
       "SELECT 7, 'id', '2025-03-01T23:15:07.5+01:00', 'UTC', 't', '[1,2]'",
       at("2025-03-01T22:15:07.5Z"), json::array({1, 2})},
      {"time that is not RFC 3339 reads as now",
       "SELECT 7, 'id', 'yesterday evening', 'UTC', 't', '{}'", now, json::object()},
      {"empty time reads as now", "SELECT 7, 'id', '', 'UTC', 't', '{}'", now, json::object()},
      {"payload that is not JSON reads as null",
       "SELECT 7, 'id', '2025-03-01T22:15:07+00:00', 'UTC', 't', '{\"a\":'",
       at("2025-03-01T22:15:07Z"), json(nullptr)},
      {"payload with trailing text reads as null",
       "SELECT 7, 'id', '2025-03-01T22:15:07+00:00', 'UTC', 't', '{} {}'",
       at("2025-03-01T22:15:07Z"), json(nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stmt = log->connection().prepare(c.select);
    ASSERT_TRUE(stmt.has_value()) << stmt.error().message;
    auto event = first_event(*stmt, now);
    ASSERT_TRUE(event.has_value()) << event.error().to_string();
    EXPECT_EQ(event->seq, 7u);
    EXPECT_EQ(event->occurred_at, c.occurred_at);
    EXPECT_EQ(event->payload, c.payload);
  }

  struct Bad {
    std::string name;
    std::string select;
    SqliteError::Kind kind;
    std::string message;
  };
  const std::vector<Bad> bad = {
      {"negative seq", "SELECT -1, 'id', '', 'UTC', 't', '{}'",
       SqliteError::Kind::IntegralValueOutOfRange, "Integral value out of range at index 0: -1"},
      {"text seq", "SELECT '1' AS seq, 'id', '', 'UTC', 't', '{}'",
       SqliteError::Kind::InvalidColumnType, "Invalid column type Text at index: 0, name: seq"},
      {"real seq", "SELECT 1.5 AS seq, 'id', '', 'UTC', 't', '{}'",
       SqliteError::Kind::InvalidColumnType, "Invalid column type Real at index: 0, name: seq"},
      {"integer event_id", "SELECT 1, 5 AS event_id, '', 'UTC', 't', '{}'",
       SqliteError::Kind::InvalidColumnType,
       "Invalid column type Integer at index: 1, name: event_id"},
      {"null type", "SELECT 1, 'id', '', 'UTC', NULL AS type, '{}'",
       SqliteError::Kind::InvalidColumnType, "Invalid column type Null at index: 4, name: type"},
      {"blob payload", "SELECT 1, 'id', '', 'UTC', 't', X'7B7D' AS payload",
       SqliteError::Kind::InvalidColumnType, "Invalid column type Blob at index: 5, name: payload"},
      {"too few columns", "SELECT 1, 'id', '', 'UTC', 't'", SqliteError::Kind::Misuse,
       "Invalid column index: 5"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    auto stmt = log->connection().prepare(c.select);
    ASSERT_TRUE(stmt.has_value()) << stmt.error().message;
    ASSERT_TRUE(stmt->step().value_or(false));
    auto event = row_to_event(*stmt, now);
    ASSERT_FALSE(event.has_value());
    EXPECT_EQ(event.error().kind, c.kind);
    EXPECT_EQ(event.error().message, c.message);
    EXPECT_EQ(EventLogError(event.error()).to_string(), "Database error: " + c.message);
  }
}

TEST_F(EventLogTest, OneFailingRowFailsTheWholeCollection) {
  EventLog log = open_log();
  ASSERT_TRUE(log.append_event("a", kT0, "UTC", json::object()));
  exec(log,
       "INSERT INTO events (event_id, occurred_at, local_tz, type, payload) VALUES "
       "(?1, ?2, ?3, ?4, ?5)",
       {std::string("bad"), std::string("2025-03-01T21:00:00+00:00"), std::string("UTC"),
        std::string("b"), std::string("{}")});
  // event_id has text affinity; a blob stays a blob and cannot be read as text.
  exec(log, "UPDATE events SET event_id = X'00' WHERE event_id = 'bad'");
  ASSERT_TRUE(log.append_event("c", kT0, "UTC", json::object()));

  auto stmt = log.connection().prepare(
      "SELECT seq, event_id, occurred_at, local_tz, type, payload FROM events ORDER BY seq ASC");
  ASSERT_TRUE(stmt.has_value());
  auto events = collect_events(*stmt, kT0);
  ASSERT_FALSE(events.has_value());
  EXPECT_EQ(events.error().to_string(),
            "Database error: Invalid column type Blob at index: 1, name: event_id");

  auto none = log.connection().prepare(
      "SELECT seq, event_id, occurred_at, local_tz, type, payload FROM events WHERE seq < 0");
  ASSERT_TRUE(none.has_value());
  auto missing = first_event(*none, kT0);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().database_error()->kind, SqliteError::Kind::QueryReturnedNoRows);
  EXPECT_EQ(missing.error().to_string(), "Database error: Query returned no rows");
}

// ---- Hourly usage ----------------------------------------------------------------------------

TEST_F(EventLogTest, UsageBetweenIsHalfOpenAndSorted) {
  EventLog log = open_log();
  insert_usage(log, "2025-03-02T00:00:00Z", "com.a", 10);
  insert_usage(log, "2025-03-01T23:00:00Z", "com.z", 3600, 1, "Asia/Tokyo");
  insert_usage(log, "2025-03-01T00:00:00Z", "com.b", 20);
  insert_usage(log, "2025-03-01T23:00:00Z", "com.a", 30);
  insert_usage(log, "2025-03-01T00:00:00Z", "com.a", 40, 7);
  insert_usage(log, "2025-02-28T23:00:00Z", "com.a", 50);

  struct Case {
    std::string name;
    Instant from, to;
    std::vector<std::string> keys;  // hour|app
  };
  const std::vector<Case> cases = {
      {"one UTC day",
       at("2025-03-01T00:00:00Z"),
       at("2025-03-02T00:00:00Z"),
       {"2025-03-01T00:00:00Z|com.a", "2025-03-01T00:00:00Z|com.b", "2025-03-01T23:00:00Z|com.a",
        "2025-03-01T23:00:00Z|com.z"}},
      // Bounds drop their fractions: from 00:00:00.999 still includes the 00:00 hour, to
      // 02T00:00:00.999 still excludes the 02T00:00 hour.
      {"fractions dropped",
       at("2025-03-01T00:00:00.999Z"),
       at("2025-03-02T00:00:00.999Z"),
       {"2025-03-01T00:00:00Z|com.a", "2025-03-01T00:00:00Z|com.b", "2025-03-01T23:00:00Z|com.a",
        "2025-03-01T23:00:00Z|com.z"}},
      {"mid-hour bounds",
       at("2025-03-01T00:00:01Z"),
       at("2025-03-01T23:00:01Z"),
       {"2025-03-01T23:00:00Z|com.a", "2025-03-01T23:00:00Z|com.z"}},
      {"empty range", at("2025-03-01T23:00:00Z"), at("2025-03-01T23:00:00Z"), {}},
      {"reversed range", at("2025-03-02T00:00:00Z"), at("2025-03-01T00:00:00Z"), {}},
      {"everything",
       at("2000-01-01T00:00:00Z"),
       at("2100-01-01T00:00:00Z"),
       {"2025-02-28T23:00:00Z|com.a", "2025-03-01T00:00:00Z|com.a", "2025-03-01T00:00:00Z|com.b",
        "2025-03-01T23:00:00Z|com.a", "2025-03-01T23:00:00Z|com.z", "2025-03-02T00:00:00Z|com.a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = log.usage_between(c.from, c.to);
    ASSERT_TRUE(rows.has_value()) << rows.error().to_string();
    std::vector<std::string> keys;
    for (const UsageRow& r : *rows)
      keys.push_back(utc_rfc3339_z(r.hour_start_utc) + "|" + r.app_id);
    EXPECT_EQ(keys, c.keys);
  }

  auto day = log.usage_between(at("2025-03-01T00:00:00Z"), at("2025-03-02T00:00:00Z")).value();
  EXPECT_EQ(day[0], (UsageRow{at("2025-03-01T00:00:00Z"), "com.a", "Europe/Berlin", 40, true}));
  EXPECT_EQ(day[1], (UsageRow{at("2025-03-01T00:00:00Z"), "com.b", "Europe/Berlin", 20, false}));
  EXPECT_EQ(day[3], (UsageRow{at("2025-03-01T23:00:00Z"), "com.z", "Asia/Tokyo", 3600, true}));
}

TEST_F(EventLogTest, OneBadUsageRowFailsTheWholeQuery) {
  struct Case {
    std::string name;
    std::string hour;
    Param seconds;
    Param synced;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"hour key that is not RFC 3339", "2025-03-01T12:xx", std::int64_t{5}, std::int64_t{0},
       "Conversion error from type Text at index: 0, not an RFC 3339 date-time: "
       "\"2025-03-01T12:xx\""},
      {"seconds as text", "2025-03-01T12:00:00Z", std::string("lots"), std::int64_t{0},
       "Invalid column type Text at index: 3, name: active_seconds"},
      {"negative seconds", "2025-03-01T12:00:00Z", std::int64_t{-1}, std::int64_t{0},
       "Integral value out of range at index 3: -1"},
      {"seconds beyond 32 bits", "2025-03-01T12:00:00Z", std::int64_t{4294967296}, std::int64_t{0},
       "Integral value out of range at index 3: 4294967296"},
      {"synced as text", "2025-03-01T12:00:00Z", std::int64_t{5}, std::string("yes"),
       "Invalid column type Text at index: 4, name: synced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto log = EventLog::open(dir.file("events.db"));
    ASSERT_TRUE(log.has_value());
    insert_usage(*log, "2025-03-01T00:00:00Z", "com.good", 10);
    exec(*log,
         "INSERT INTO app_usage_hourly (hour_start_utc, app_id, local_tz, active_seconds, synced) "
         "VALUES (?1, 'com.bad', 'UTC', ?2, ?3)",
         {c.hour, c.seconds, c.synced});
    insert_usage(*log, "2025-03-01T23:00:00Z", "com.good", 10);

    auto rows = log->usage_between(at("2025-03-01T00:00:00Z"), at("2025-03-02T00:00:00Z"));
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error().kind(), EventLogError::Kind::DatabaseError);
    EXPECT_EQ(rows.error().to_string(), "Database error: " + c.message);
    EXPECT_EQ(rows.error().source_text(), c.message);
  }
}

// ---- Application names -----------------------------------------------------------------------

TEST_F(EventLogTest, UpsertAppNameReplacesWithoutAddingRows) {
  EventLog log = open_log();
  EXPECT_TRUE(log.all_app_names().value().empty());
  ASSERT_TRUE(log.upsert_app_name("com.example.editor", "Editor", kT0));
  ASSERT_TRUE(log.upsert_app_name("com.example.term", "Term", kT0));
  const Instant later = kT0 + std::chrono::hours(1) + milliseconds(250);
  ASSERT_TRUE(log.upsert_app_name("com.example.editor", "Editor Pro", later));

  EXPECT_EQ(log.all_app_names().value(),
            (std::map<std::string, std::string>{{"com.example.editor", "Editor Pro"},
                                                {"com.example.term", "Term"}}));
  EXPECT_EQ(text_of(log, "SELECT count(*) FROM app_names"), "2");
  EXPECT_EQ(text_of(log, "SELECT updated_at FROM app_names WHERE app_id = 'com.example.editor'"),
            "2025-03-01T22:00:00.250+00:00");
  EXPECT_EQ(text_of(log, "SELECT updated_at FROM app_names WHERE app_id = 'com.example.term'"),
            "2025-03-01T21:00:00+00:00");

  // Values are bound, never spliced into the statement.
  const std::string hostile = "x'); DROP TABLE app_names; --";
  ASSERT_TRUE(log.upsert_app_name(hostile, hostile, kT0));
  EXPECT_EQ(log.all_app_names().value().at(hostile), hostile);
}

TEST_F(EventLogTest, AllAppNamesFailsAsAWholeOnAnUnreadableRow) {
  EventLog log = open_log();
  ASSERT_TRUE(log.upsert_app_name("com.a", "A", kT0));
  exec(log, "INSERT INTO app_names (app_id, display_name, updated_at) VALUES ('com.b', X'00', '')");
  auto names = log.all_app_names();
  ASSERT_FALSE(names.has_value());
  EXPECT_EQ(names.error().to_string(),
            "Database error: Invalid column type Blob at index: 1, name: display_name");
}

// ---- Texts -----------------------------------------------------------------------------------

TEST(EventLogErrorText, VariantsDisplayDebugAndSource) {
  const SqliteError sqlite{SqliteError::Kind::Failure, SQLITE_BUSY, "database is locked"};
  struct Case {
    EventLogError error;
    EventLogError::Kind kind;
    std::string display, debug;
    std::optional<std::string> source;
  };
  const std::vector<Case> cases = {
      {sqlite, EventLogError::Kind::DatabaseError, "Database error: database is locked",
       "DatabaseError(SqliteError { code: 5, message: \"database is locked\" })",
       "database is locked"},
      {JsonWriteError{"invalid UTF-8 byte"}, EventLogError::Kind::JsonError,
       "JSON error: invalid UTF-8 byte", "JsonError(\"invalid UTF-8 byte\")", "invalid UTF-8 byte"},
      {InvalidEventType{}, EventLogError::Kind::InvalidEventType, "Invalid event type",
       "InvalidEventType", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug_string(), c.debug);
    EXPECT_EQ(c.error.source_text(), c.source);
  }
}

TEST(UtcRfc3339Z, DropsTheFraction) {
  EXPECT_EQ(utc_rfc3339_z(at("2025-03-01T21:00:00.5Z")), "2025-03-01T21:00:00Z");
  EXPECT_EQ(utc_rfc3339_z(at("2025-03-01T12:00:59.999Z")), "2025-03-01T12:00:59Z");
}

}  // namespace
}  // namespace lumenwick::event_log

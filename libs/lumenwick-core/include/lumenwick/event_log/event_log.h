#pragma once

// The local event log, "events.db": typed events with strictly increasing sequence numbers, the
// active seconds per application and UTC hour, and the display names of the applications seen.
// Rows are only inserted or updated, never deleted.
//
// One EventLog is one SQLite connection, used by one thread at a time (it may be moved between
// threads). Several connections to the same file may be open at once; they share it through the
// write-ahead journal, and a writer that meets another writer's lock waits up to 5 s.
//
// Besides the operations below, callers run statements of their own on `connection()` (always
// with bound numbered parameters) and turn the rows into values with `row_to_event` and
// `EventLog::usage_row_from`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumenwick/event_log/sqlite.h"
#include "lumenwick/time/instant.h"

namespace lumenwick::event_log {

// Hour keys, query bounds and uploaded hours: whole seconds and "Z" (2025-03-01T21:00:00Z).
using time::utc_rfc3339_z;

// The statements of the log, exactly as they run.
namespace sql {

inline constexpr std::string_view kJournalModeWal = "PRAGMA journal_mode=WAL";

inline constexpr std::string_view kCreateEvents = R"(CREATE TABLE IF NOT EXISTS events (
                seq INTEGER PRIMARY KEY AUTOINCREMENT,
                event_id TEXT NOT NULL UNIQUE,
                occurred_at TEXT NOT NULL,
                local_tz TEXT NOT NULL,
                type TEXT NOT NULL,
                payload TEXT NOT NULL,
                synced INTEGER NOT NULL DEFAULT 0
            ))";

inline constexpr std::string_view kCreateEventsTypeSeq =
    "CREATE INDEX IF NOT EXISTS events_type_seq ON events(type, seq)";

// One batch of two statements: the table and its index.
inline constexpr std::string_view kCreateAppUsageHourly =
    R"(CREATE TABLE IF NOT EXISTS app_usage_hourly (
                hour_start_utc TEXT NOT NULL,
                app_id TEXT NOT NULL,
                local_tz TEXT NOT NULL,
                active_seconds INTEGER NOT NULL DEFAULT 0,
                synced INTEGER NOT NULL DEFAULT 0,
                PRIMARY KEY (hour_start_utc, app_id)
            );
            CREATE INDEX IF NOT EXISTS app_usage_hourly_synced ON app_usage_hourly(synced, hour_start_utc);)";

inline constexpr std::string_view kCreateAppNames = R"(CREATE TABLE IF NOT EXISTS app_names (
                app_id TEXT PRIMARY KEY,
                display_name TEXT NOT NULL,
                updated_at TEXT NOT NULL
            ))";

inline constexpr std::string_view kInsertEvent =
    R"(INSERT INTO events (event_id, occurred_at, local_tz, type, payload, synced)
             VALUES (?1, ?2, ?3, ?4, ?5, 0))";

inline constexpr std::string_view kCountEvents = "SELECT COUNT(*) FROM events";

inline constexpr std::string_view kAllAppNames = "SELECT app_id, display_name FROM app_names";

inline constexpr std::string_view kUsageBetween =
    R"(SELECT hour_start_utc, app_id, local_tz, active_seconds, synced
             FROM app_usage_hourly
             WHERE hour_start_utc >= ?1 AND hour_start_utc < ?2
             ORDER BY hour_start_utc ASC, app_id ASC)";

inline constexpr std::string_view kUpsertAppName =
    R"(INSERT INTO app_names (app_id, display_name, updated_at) VALUES (?1, ?2, ?3)
             ON CONFLICT(app_id) DO UPDATE SET
               display_name = excluded.display_name,
               updated_at = excluded.updated_at)";

}  // namespace sql

// The SQLite open flags of every connection: read-write, created if missing, URI file names,
// no per-connection mutex (0x8046).
inline constexpr int kOpenFlags = 0x2 | 0x4 | 0x40 | 0x8000;

// One `events` row (the `synced` column is not part of it).
struct Event {
  std::uint64_t seq = 0;
  std::string event_id;
  time::Instant occurred_at{};
  std::string local_tz;
  std::string type;
  nlohmann::json payload;

  friend bool operator==(const Event&, const Event&) = default;
};

// One `app_usage_hourly` row.
struct UsageRow {
  time::Instant hour_start_utc{};
  std::string app_id;
  std::string local_tz;
  std::uint32_t active_seconds = 0;
  bool synced = false;

  friend bool operator==(const UsageRow&, const UsageRow&) = default;
};

// The JSON writer's error.
struct JsonWriteError {
  std::string message;
  friend bool operator==(const JsonWriteError&, const JsonWriteError&) = default;
};

// Carries nothing; no operation of the log produces it, it is there for callers.
struct InvalidEventType {
  friend bool operator==(const InvalidEventType&, const InvalidEventType&) = default;
};

// The error of every operation of the log.
class EventLogError {
 public:
  enum class Kind { DatabaseError, JsonError, InvalidEventType };

  EventLogError(SqliteError error) : cause_(std::move(error)) {}     // NOLINT: implicit on purpose
  EventLogError(JsonWriteError error) : cause_(std::move(error)) {}  // NOLINT
  EventLogError(InvalidEventType error) : cause_(error) {}           // NOLINT

  Kind kind() const { return static_cast<Kind>(cause_.index()); }
  // The carried SQLite error, for DatabaseError.
  const SqliteError* database_error() const { return std::get_if<SqliteError>(&cause_); }
  // The carried writer error, for JsonError.
  const JsonWriteError* json_error() const { return std::get_if<JsonWriteError>(&cause_); }

  // "Database error: {}", "JSON error: {}" or "Invalid event type".
  std::string to_string() const;
  // The variant name with the carried error in parentheses: DatabaseError(SqliteError { ... }).
  std::string debug_string() const;
  // The text of the carried error (the cause) alone; none for InvalidEventType.
  std::optional<std::string> source_text() const;

  friend bool operator==(const EventLogError&, const EventLogError&) = default;

 private:
  std::variant<SqliteError, JsonWriteError, InvalidEventType> cause_;
};

template <class T>
using EventLogResult = std::expected<T, EventLogError>;

// The columns of an `events` row as views into the statement's current row (valid until the
// statement steps or resets). The columns are seq, event_id, occurred_at, local_tz, type and
// payload, in this order; seq must be a non-negative integer and the others texts, else the error
// of the first column that is not.
struct EventColumns {
  std::uint64_t seq = 0;
  std::string_view event_id;
  std::string_view occurred_at;
  std::string_view local_tz;
  std::string_view type;
  std::string_view payload;
};
SqliteResult<EventColumns> event_columns(const Statement& row);

// Maps a row whose columns are seq, event_id, occurred_at, local_tz, type and payload, in this
// order. seq must be a non-negative integer and the three names texts, else the column's error.
// An occurred_at that is not RFC 3339 (any offset) reads as `now`; a payload that is not JSON
// reads as null: a damaged row must not stop the reports, the streak or the upload.
SqliteResult<Event> row_to_event(const Statement& row, time::Instant now);

// Steps `stmt` to the end, mapping each row with row_to_event; the first failing row (or step)
// fails the whole call and no rows are returned.
EventLogResult<std::vector<Event>> collect_events(Statement& stmt, time::Instant now);

// Runs `stmt` and maps its first row with row_to_event; no row is a QueryReturnedNoRows error.
EventLogResult<Event> first_event(Statement& stmt, time::Instant now);

// Steps `stmt` to the end, mapping each row with EventLog::usage_row_from; the first failing row
// fails the whole call and no rows are returned.
EventLogResult<std::vector<UsageRow>> collect_usage_rows(Statement& stmt);

class EventLog {
 public:
  // Opens (creating when missing) "events.db" at `path` (a file name or a "file:" URI), switches
  // it to the write-ahead journal and creates the tables and indexes that are missing. Existing
  // rows are left untouched. A file created here (and its journal files) is 0600. A connection
  // that could only read (a write-protected file or directory) fails the open: "Database error:
  // attempt to write a readonly database".
  static EventLogResult<EventLog> open(const std::filesystem::path& path);

  EventLog(EventLog&&) noexcept = default;
  EventLog& operator=(EventLog&&) noexcept = default;

  // Inserts one event with a new random version-4 identifier, `occurred_at` written with the
  // offset +00:00 (fraction only when not zero), `synced` 0 and the payload as compact JSON with
  // its object keys in alphabetical order. Answers the new row's `seq`. The type is not checked.
  EventLogResult<std::uint64_t> append_event(std::string_view type, time::Instant occurred_at,
                                             std::string_view local_tz,
                                             const nlohmann::json& payload);

  // The number of `events` rows.
  EventLogResult<std::uint64_t> count_events();

  // Every `app_names` row: app_id to display_name. An unreadable row fails the whole call.
  EventLogResult<std::map<std::string, std::string>> all_app_names();

  // The usage rows of the hours in [from, to) (bounds written by utc_rfc3339_z, fractions
  // dropped), ordered by hour and then application identifier.
  EventLogResult<std::vector<UsageRow>> usage_between(time::Instant from, time::Instant to);

  // Inserts or replaces the display name of `app_id`, stamping `now` in the occurred_at form.
  EventLogResult<void> upsert_app_name(std::string_view app_id, std::string_view display_name,
                                       time::Instant now);

  // Maps a row whose columns are hour_start_utc, app_id, local_tz, active_seconds and synced,
  // in this order. An hour that is not RFC 3339 is a Conversion error of column 0; an
  // active_seconds outside 0..4294967295 is an IntegralValueOutOfRange error of column 3.
  static SqliteResult<UsageRow> usage_row_from(const Statement& row);

  // The connection, for the statements other components run on the log.
  Database& connection() { return db_; }
  const Database& connection() const { return db_; }

 private:
  explicit EventLog(Database db) : db_(std::move(db)) {}

  Database db_;
};

}  // namespace lumenwick::event_log

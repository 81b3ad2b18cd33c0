#include "lumenwick/event_log/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "lumenwick/json/write.h"
#include "lumenwick/util/uuid.h"

namespace lumenwick::event_log {

static_assert(kOpenFlags ==
              (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX));
static_assert(kOpenFlags == 0x8046);

namespace {

constexpr std::chrono::milliseconds kBusyTimeout{5000};

// Durability: an event whose append has returned must survive a power loss. In WAL mode
// synchronous=NORMAL only syncs the journal at checkpoints, so the last committed appends can
// roll back after a power cut (the file stays consistent, but the rows are gone). FULL syncs the
// journal on every commit, which makes each append durable once it returns. The log writes a
// handful of events per night and at most two usage rows every 30 s, so one sync per write costs
// nothing that matters. FULL is also SQLite's built-in default for WAL; setting it here keeps a
// differently configured SQLite build from weakening it.
constexpr std::string_view kSynchronousFull = "PRAGMA synchronous=FULL";

SqliteError out_of_range(int index, std::int64_t value) {
  return SqliteError{SqliteError::Kind::IntegralValueOutOfRange, SQLITE_MISMATCH,
                     fmt::format("Integral value out of range at index {}: {}", index, value)};
}

SqliteError no_rows() {
  return SqliteError{SqliteError::Kind::QueryReturnedNoRows, SQLITE_DONE, "Query returned no rows"};
}

// The log records which applications were used when: a file it creates is readable by its
// owner only (0600, whatever the umask), and SQLite gives the "-wal" and "-shm" files it makes
// beside it the same mode. SQLite itself would create the file 0644 less the umask, so the file
// is made here first (an empty file is an empty database). A file already there keeps its mode;
// when the file cannot be made, SQLite's open reports the failure. URIs and paths SQLite refuses
// are left to SQLite.
void create_private_file_if_missing(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.empty() || text.starts_with("file:") || text.starts_with(":memory:") ||
      text.find('\0') != std::string::npos) {
    return;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)::fchmod(fd, 0600);
  ::close(fd);
}

SqliteResult<std::uint64_t> read_u64(const Statement& row, int index) {
  auto v = row.column_int64(index);
  if (!v) return std::unexpected(std::move(v.error()));
  if (*v < 0) return std::unexpected(out_of_range(index, *v));
  return static_cast<std::uint64_t>(*v);
}

}  // namespace

// ---- EventLogError ---------------------------------------------------------------------------

std::string EventLogError::to_string() const {
  switch (kind()) {
    case Kind::DatabaseError:
      return fmt::format("Database error: {}", std::get<SqliteError>(cause_).to_string());
    case Kind::JsonError:
      return fmt::format("JSON error: {}", std::get<JsonWriteError>(cause_).message);
    case Kind::InvalidEventType: return "Invalid event type";
  }
  return "Invalid event type";
}

std::string EventLogError::debug_string() const {
  switch (kind()) {
    case Kind::DatabaseError:
      return fmt::format("DatabaseError({})", std::get<SqliteError>(cause_).debug_string());
    case Kind::JsonError:
      return fmt::format("JsonError(\"{}\")", std::get<JsonWriteError>(cause_).message);
    case Kind::InvalidEventType: return "InvalidEventType";
  }
  return "InvalidEventType";
}

std::optional<std::string> EventLogError::source_text() const {
  switch (kind()) {
    case Kind::DatabaseError: return std::get<SqliteError>(cause_).to_string();
    case Kind::JsonError: return std::get<JsonWriteError>(cause_).message;
    case Kind::InvalidEventType: return std::nullopt;
  }
  return std::nullopt;
}

// ---- Row mapping -----------------------------------------------------------------------------

SqliteResult<EventColumns> event_columns(const Statement& row) {
  EventColumns columns;
  // A whole log is read through here row by row, so a row whose six columns have their types is
  // read straight from SQLite; any other row takes the checked reads below, which name the first
  // column that is wrong. The types are all looked at before any text is asked for, because
  // asking converts a value of another type.
  sqlite3_stmt* const stmt = row.handle();
  if (sqlite3_column_count(stmt) >= 6 && sqlite3_column_type(stmt, 0) == SQLITE_INTEGER &&
      sqlite3_column_type(stmt, 1) == SQLITE_TEXT && sqlite3_column_type(stmt, 2) == SQLITE_TEXT &&
      sqlite3_column_type(stmt, 3) == SQLITE_TEXT && sqlite3_column_type(stmt, 4) == SQLITE_TEXT &&
      sqlite3_column_type(stmt, 5) == SQLITE_TEXT) {
    const sqlite3_int64 seq = sqlite3_column_int64(stmt, 0);
    std::string_view* const texts[] = {&columns.event_id, &columns.occurred_at, &columns.local_tz,
                                       &columns.type, &columns.payload};
    bool all_texts = seq >= 0;
    for (int i = 0; i < 5 && all_texts; ++i) {
      const unsigned char* text = sqlite3_column_text(stmt, i + 1);
      const int bytes = sqlite3_column_bytes(stmt, i + 1);
      all_texts = text != nullptr;
      if (all_texts) {
        *texts[i] =
            std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
      }
    }
    if (all_texts) {
      columns.seq = static_cast<std::uint64_t>(seq);
      return columns;
    }
  }
  auto seq = read_u64(row, 0);
  if (!seq) return std::unexpected(std::move(seq.error()));
  columns.seq = *seq;
  std::string_view* const texts[] = {&columns.event_id, &columns.occurred_at, &columns.local_tz,
                                     &columns.type, &columns.payload};
  for (int i = 0; i < 5; ++i) {
    auto text = row.column_text_view(i + 1);
    if (!text) return std::unexpected(std::move(text.error()));
    *texts[i] = *text;
  }
  return columns;
}

SqliteResult<Event> row_to_event(const Statement& row, time::Instant now) {
  auto columns = event_columns(row);
  if (!columns) return std::unexpected(std::move(columns.error()));
  Event event;
  event.seq = columns->seq;
  event.event_id = std::string(columns->event_id);
  event.occurred_at = time::parse_rfc3339(columns->occurred_at).value_or(now);
  event.local_tz = std::string(columns->local_tz);
  event.type = std::string(columns->type);
  nlohmann::json parsed =
      nlohmann::json::parse(columns->payload, nullptr, /*allow_exceptions=*/false);
  event.payload = parsed.is_discarded() ? nlohmann::json(nullptr) : std::move(parsed);
  return event;
}

EventLogResult<std::vector<Event>> collect_events(Statement& stmt, time::Instant now) {
  std::vector<Event> events;
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::unexpected(EventLogError(std::move(more.error())));
    if (!*more) break;
    auto event = row_to_event(stmt, now);
    if (!event) {
      stmt.reset();
      return std::unexpected(EventLogError(std::move(event.error())));
    }
    events.push_back(std::move(*event));
  }
  stmt.reset();
  return events;
}

EventLogResult<Event> first_event(Statement& stmt, time::Instant now) {
  auto more = stmt.step();
  if (!more) return std::unexpected(EventLogError(std::move(more.error())));
  if (!*more) {
    stmt.reset();
    return std::unexpected(EventLogError(no_rows()));
  }
  auto event = row_to_event(stmt, now);
  stmt.reset();
  if (!event) return std::unexpected(EventLogError(std::move(event.error())));
  return std::move(*event);
}

SqliteResult<UsageRow> EventLog::usage_row_from(const Statement& row) {
  UsageRow usage;
  auto hour = row.column_text(0);
  if (!hour) return std::unexpected(std::move(hour.error()));
  auto parsed = time::parse_rfc3339(*hour);
  if (!parsed) {
    return std::unexpected(SqliteError{
        SqliteError::Kind::Conversion, SQLITE_MISMATCH,
        fmt::format("Conversion error from type Text at index: 0, not an RFC 3339 date-time: "
                    "\"{}\"",
                    *hour)});
  }
  usage.hour_start_utc = *parsed;

  auto app_id = row.column_text(1);
  if (!app_id) return std::unexpected(std::move(app_id.error()));
  usage.app_id = std::move(*app_id);

  auto local_tz = row.column_text(2);
  if (!local_tz) return std::unexpected(std::move(local_tz.error()));
  usage.local_tz = std::move(*local_tz);

  // The column holds 0..3600; a value the field cannot hold is refused rather than wrapped.
  auto seconds = row.column_int64(3);
  if (!seconds) return std::unexpected(std::move(seconds.error()));
  if (*seconds < 0 || *seconds > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(out_of_range(3, *seconds));
  }
  usage.active_seconds = static_cast<std::uint32_t>(*seconds);

  auto synced = row.column_int64(4);
  if (!synced) return std::unexpected(std::move(synced.error()));
  usage.synced = *synced != 0;

  return usage;
}

EventLogResult<std::vector<UsageRow>> collect_usage_rows(Statement& stmt) {
  std::vector<UsageRow> rows;
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::unexpected(EventLogError(std::move(more.error())));
    if (!*more) break;
    auto row = EventLog::usage_row_from(stmt);
    if (!row) {
      stmt.reset();
      return std::unexpected(EventLogError(std::move(row.error())));
    }
    rows.push_back(std::move(*row));
  }
  stmt.reset();
  return rows;
}

// ---- EventLog --------------------------------------------------------------------------------

EventLogResult<EventLog> EventLog::open(const std::filesystem::path& path) {
  create_private_file_if_missing(path);
  auto db = Database::open(path.native(), kOpenFlags);
  if (!db) return std::unexpected(EventLogError(std::move(db.error())));

  if (auto ok = db->set_extended_result_codes(true); !ok) {
    return std::unexpected(EventLogError(std::move(ok.error())));
  }
  if (auto ok = db->set_busy_timeout(kBusyTimeout); !ok) {
    return std::unexpected(EventLogError(std::move(ok.error())));
  }

  // The pragma answers the journal mode now in effect as one text row; it is read and dropped
  // (the write-ahead mode stays recorded in the file from then on).
  {
    auto stmt = db->prepare(sql::kJournalModeWal);
    if (!stmt) return std::unexpected(EventLogError(std::move(stmt.error())));
    auto row = stmt->step();
    if (!row) return std::unexpected(EventLogError(std::move(row.error())));
    if (!*row) return std::unexpected(EventLogError(no_rows()));
    if (auto mode = stmt->column_text(0); !mode) {
      return std::unexpected(EventLogError(std::move(mode.error())));
    }
  }

  if (auto ok = db->execute(kSynchronousFull); !ok) {
    return std::unexpected(EventLogError(std::move(ok.error())));
  }

  // Each statement on its own, in this order; the hourly-usage table and its index are one batch.
  if (auto ok = db->execute(sql::kCreateEvents); !ok) {
    return std::unexpected(EventLogError(std::move(ok.error())));
  }
  if (auto ok = db->execute(sql::kCreateEventsTypeSeq); !ok) {
    return std::unexpected(EventLogError(std::move(ok.error())));
  }
  if (auto ok = db->execute_batch(sql::kCreateAppUsageHourly); !ok) {
    return std::unexpected(EventLogError(std::move(ok.error())));
  }
  if (auto ok = db->execute(sql::kCreateAppNames); !ok) {
    return std::unexpected(EventLogError(std::move(ok.error())));
  }
  return EventLog(std::move(*db));
}

EventLogResult<std::uint64_t> EventLog::append_event(std::string_view type,
                                                     time::Instant occurred_at,
                                                     std::string_view local_tz,
                                                     const nlohmann::json& payload) {
  std::string event_id = util::uuid_v4();

  // nlohmann::json keeps object keys sorted, so the compact text has them in alphabetical order.
  std::string payload_text;
  try {
    payload_text = json::write_compact(payload);
  } catch (const std::exception& e) {
    return std::unexpected(EventLogError(JsonWriteError{e.what()}));
  }

  std::string occurred_text = time::rfc3339_offset(occurred_at);

  auto stmt = db_.prepare(sql::kInsertEvent);
  if (!stmt) return std::unexpected(EventLogError(std::move(stmt.error())));
  SqliteResult<void> bound = stmt->bind_text(1, event_id);
  if (bound) bound = stmt->bind_text(2, occurred_text);
  if (bound) bound = stmt->bind_text(3, local_tz);
  if (bound) bound = stmt->bind_text(4, type);
  if (bound) bound = stmt->bind_text(5, payload_text);
  if (!bound) return std::unexpected(EventLogError(std::move(bound.error())));
  if (auto ok = stmt->run(); !ok) return std::unexpected(EventLogError(std::move(ok.error())));

  // AUTOINCREMENT row ids are positive.
  return static_cast<std::uint64_t>(db_.last_insert_rowid());
}

EventLogResult<std::uint64_t> EventLog::count_events() {
  auto stmt = db_.prepare(sql::kCountEvents);
  if (!stmt) return std::unexpected(EventLogError(std::move(stmt.error())));
  auto row = stmt->step();
  if (!row) return std::unexpected(EventLogError(std::move(row.error())));
  if (!*row) return std::unexpected(EventLogError(no_rows()));
  auto count = read_u64(*stmt, 0);
  if (!count) return std::unexpected(EventLogError(std::move(count.error())));
  return *count;
}

EventLogResult<std::map<std::string, std::string>> EventLog::all_app_names() {
  auto stmt = db_.prepare(sql::kAllAppNames);
  if (!stmt) return std::unexpected(EventLogError(std::move(stmt.error())));
  std::map<std::string, std::string> names;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(EventLogError(std::move(more.error())));
    if (!*more) break;
    auto app_id = stmt->column_text(0);
    if (!app_id) return std::unexpected(EventLogError(std::move(app_id.error())));
    auto display_name = stmt->column_text(1);
    if (!display_name) return std::unexpected(EventLogError(std::move(display_name.error())));
    names.insert_or_assign(std::move(*app_id), std::move(*display_name));
  }
  return names;
}

EventLogResult<std::vector<UsageRow>> EventLog::usage_between(time::Instant from,
                                                              time::Instant to) {
  auto stmt = db_.prepare(sql::kUsageBetween);
  if (!stmt) return std::unexpected(EventLogError(std::move(stmt.error())));
  SqliteResult<void> bound = stmt->bind_text(1, utc_rfc3339_z(from));
  if (bound) bound = stmt->bind_text(2, utc_rfc3339_z(to));
  if (!bound) return std::unexpected(EventLogError(std::move(bound.error())));
  return collect_usage_rows(*stmt);
}

EventLogResult<void> EventLog::upsert_app_name(std::string_view app_id,
                                               std::string_view display_name, time::Instant now) {
  auto stmt = db_.prepare(sql::kUpsertAppName);
  if (!stmt) return std::unexpected(EventLogError(std::move(stmt.error())));
  SqliteResult<void> bound = stmt->bind_text(1, app_id);
  if (bound) bound = stmt->bind_text(2, display_name);
  if (bound) bound = stmt->bind_text(3, time::rfc3339_offset(now));
  if (!bound) return std::unexpected(EventLogError(std::move(bound.error())));
  if (auto ok = stmt->run(); !ok) return std::unexpected(EventLogError(std::move(ok.error())));
  return {};
}

}  // namespace lumenwick::event_log

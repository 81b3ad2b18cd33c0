#include "lumenwick/event_log/sqlite.h"

#include <climits>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

namespace lumenwick::event_log {

namespace {

SqliteError make_error(SqliteError::Kind kind, int code, std::string message) {
  return SqliteError{kind, code, std::move(message)};
}

SqliteError error_from(sqlite3* db, int rc) {
  // The connection's extended code is the most precise one when it matches the call's result;
  // a call that failed before reaching the connection (e.g. out of memory at open) only has rc.
  int code = rc;
  std::string message;
  if (db != nullptr) {
    int ext = sqlite3_extended_errcode(db);
    if ((ext & 0xff) == (rc & 0xff)) code = ext;
    const char* msg = sqlite3_errmsg(db);
    message = msg != nullptr ? msg : "";
  }
  if (message.empty() || message == "not an error") {
    const char* str = sqlite3_errstr(code);
    message = str != nullptr ? str : fmt::format("SQLite error {}", code);
  }
  return make_error(SqliteError::Kind::Failure, code, std::move(message));
}

bool only_space(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  }
  return true;
}

SqliteError closed() {
  return make_error(SqliteError::Kind::Misuse, SQLITE_MISUSE, "The connection is closed");
}

// SQLite takes lengths as int; longer inputs are refused instead of being cut.
constexpr std::size_t kMaxLength = static_cast<std::size_t>(INT_MAX);

}  // namespace

std::string SqliteError::debug_string() const {
  return fmt::format("SqliteError {{ code: {}, message: \"{}\" }}", code, message);
}

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer: return "Integer";
    case ColumnType::Float: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
    case ColumnType::Null: return "Null";
  }
  return "Null";
}

// ---- Statement -------------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

SqliteError Statement::last_error(int rc) const {
  return error_from(stmt_ != nullptr ? sqlite3_db_handle(stmt_) : nullptr, rc);
}

SqliteResult<void> Statement::bind_int64(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

SqliteResult<void> Statement::bind_double(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

SqliteResult<void> Statement::bind_text(int index, std::string_view value) {
  if (value.size() > kMaxLength) {
    return std::unexpected(
        make_error(SqliteError::Kind::Failure, SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG)));
  }
  // An empty view may carry a null pointer, which SQLite would bind as NULL instead of "".
  const char* data = value.data() != nullptr ? value.data() : "";
  int rc = sqlite3_bind_text(stmt_, index, data, static_cast<int>(value.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

SqliteResult<void> Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

SqliteResult<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  SqliteError err = last_error(rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(err));
}

SqliteResult<void> Statement::run() {
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
  }
  sqlite3_reset(stmt_);
  return {};
}

void Statement::reset() { sqlite3_reset(stmt_); }

void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name != nullptr ? name : "";
}

SqliteResult<void> Statement::check_index(int index) const {
  if (index < 0 || index >= sqlite3_column_count(stmt_)) {
    return std::unexpected(make_error(SqliteError::Kind::Misuse, SQLITE_RANGE,
                                      fmt::format("Invalid column index: {}", index)));
  }
  return {};
}

SqliteResult<ColumnType> Statement::column_type(int index) const {
  if (auto ok = check_index(index); !ok) return std::unexpected(std::move(ok.error()));
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Float;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

SqliteError Statement::invalid_type(int index, ColumnType found) const {
  return make_error(SqliteError::Kind::InvalidColumnType, SQLITE_MISMATCH,
                    fmt::format("Invalid column type {} at index: {}, name: {}",
                                column_type_name(found), index, column_name(index)));
}

SqliteResult<std::int64_t> Statement::column_int64(int index) const {
  auto type = column_type(index);
  if (!type) return std::unexpected(std::move(type.error()));
  if (*type != ColumnType::Integer) return std::unexpected(invalid_type(index, *type));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

SqliteResult<double> Statement::column_double(int index) const {
  auto type = column_type(index);
  if (!type) return std::unexpected(std::move(type.error()));
  if (*type != ColumnType::Float && *type != ColumnType::Integer) {
    return std::unexpected(invalid_type(index, *type));
  }
  return sqlite3_column_double(stmt_, index);
}

SqliteResult<std::string> Statement::column_text(int index) const {
  auto text = column_text_view(index);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::string(*text);
}

SqliteResult<std::string_view> Statement::column_text_view(int index) const {
  auto type = column_type(index);
  if (!type) return std::unexpected(std::move(type.error()));
  if (*type != ColumnType::Text) return std::unexpected(invalid_type(index, *type));
  const unsigned char* text = sqlite3_column_text(stmt_, index);
  int bytes = sqlite3_column_bytes(stmt_, index);
  if (text == nullptr) {
    // A text value that SQLite could not hand out (out of memory).
    return std::unexpected(last_error(SQLITE_NOMEM));
  }
  return std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes));
}

// ---- Database --------------------------------------------------------------------------------

SqliteResult<Database> Database::open(std::string_view path, int flags) {
  if (auto nul = path.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(
        make_error(SqliteError::Kind::Misuse, SQLITE_CANTOPEN,
                   fmt::format("nul byte found in provided data at position: {}", nul)));
  }
  std::string c_path(path);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(c_path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqliteError err = error_from(db, rc);
    if (db != nullptr) sqlite3_close_v2(db);
    return std::unexpected(std::move(err));
  }
  // SQLite quietly opens a write-protected file read-only even when read-write was asked for;
  // every later write would then fail, so the open fails here instead.
  if ((flags & SQLITE_OPEN_READWRITE) != 0 && sqlite3_db_readonly(db, "main") == 1) {
    sqlite3_close_v2(db);
    return std::unexpected(
        make_error(SqliteError::Kind::Failure, SQLITE_READONLY, sqlite3_errstr(SQLITE_READONLY)));
  }
  return Database(db);
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Database::~Database() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

SqliteError Database::last_error(int rc) const { return error_from(db_, rc); }

SqliteResult<void> Database::set_extended_result_codes(bool on) {
  if (db_ == nullptr) return std::unexpected(closed());
  int rc = sqlite3_extended_result_codes(db_, on ? 1 : 0);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

SqliteResult<void> Database::set_busy_timeout(std::chrono::milliseconds timeout) {
  if (db_ == nullptr) return std::unexpected(closed());
  auto ms = timeout.count();
  int value = ms <= 0 ? 0 : (ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
  int rc = sqlite3_busy_timeout(db_, value);
  if (rc != SQLITE_OK) return std::unexpected(last_error(rc));
  return {};
}

SqliteResult<Statement> Database::prepare(std::string_view sql) const {
  if (db_ == nullptr) return std::unexpected(closed());
  if (sql.size() > kMaxLength) {
    return std::unexpected(
        make_error(SqliteError::Kind::Failure, SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG)));
  }
  if (sql.data() == nullptr) sql = std::string_view("", 0);
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  if (rc != SQLITE_OK) {
    if (raw != nullptr) sqlite3_finalize(raw);
    return std::unexpected(last_error(rc));
  }
  if (raw == nullptr) {
    return std::unexpected(
        make_error(SqliteError::Kind::Misuse, SQLITE_MISUSE, "No SQL statement provided"));
  }
  Statement stmt(raw);
  std::size_t used = tail != nullptr ? static_cast<std::size_t>(tail - sql.data()) : sql.size();
  std::string_view rest = sql.substr(used);
  if (!only_space(rest)) {
    // Only comments may follow; anything SQLite would prepare is a second statement.
    sqlite3_stmt* extra = nullptr;
    int rc2 = sqlite3_prepare_v2(db_, rest.data(), static_cast<int>(rest.size()), &extra, nullptr);
    if (extra != nullptr) sqlite3_finalize(extra);
    if (rc2 != SQLITE_OK || extra != nullptr) {
      return std::unexpected(
          make_error(SqliteError::Kind::Misuse, SQLITE_MISUSE, "Multiple statements provided"));
    }
  }
  return stmt;
}

SqliteResult<void> Database::execute(std::string_view sql) const {
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return stmt->run();
}

SqliteResult<void> Database::execute_batch(std::string_view sql) const {
  if (db_ == nullptr) return std::unexpected(closed());
  if (sql.size() > kMaxLength) {
    return std::unexpected(
        make_error(SqliteError::Kind::Failure, SQLITE_TOOBIG, sqlite3_errstr(SQLITE_TOOBIG)));
  }
  if (sql.data() == nullptr) return {};
  const char* cursor = sql.data();
  const char* end = sql.data() + sql.size();
  while (cursor < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, cursor, static_cast<int>(end - cursor), &raw, &tail);
    if (rc != SQLITE_OK) {
      if (raw != nullptr) sqlite3_finalize(raw);
      return std::unexpected(last_error(rc));
    }
    if (raw == nullptr) break;  // only white space or comments were left
    Statement stmt(raw);
    if (auto ok = stmt.run(); !ok) return ok;
    cursor = tail != nullptr ? tail : end;
  }
  return {};
}

std::int64_t Database::last_insert_rowid() const {
  if (db_ == nullptr) return 0;
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_));
}

std::int64_t Database::changes() const {
  if (db_ == nullptr) return 0;
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

// ---- Transaction -----------------------------------------------------------------------------

SqliteResult<Transaction> Transaction::begin(const Database& db) {
  if (auto ok = db.execute("BEGIN IMMEDIATE"); !ok) return std::unexpected(std::move(ok.error()));
  return Transaction(db.handle());
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
  // A failed statement may already have ended the transaction (SQLite rolls back by itself on
  // some errors); only a transaction still open is rolled back.
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

SqliteResult<void> Transaction::commit() {
  if (db_ == nullptr) {
    return std::unexpected(
        make_error(SqliteError::Kind::Misuse, SQLITE_MISUSE, "No transaction is open"));
  }
  int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_from(db_, rc));
  db_ = nullptr;
  return {};
}

}  // namespace lumenwick::event_log

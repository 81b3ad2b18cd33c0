#pragma once

// A thin owning layer over the SQLite C API. Every call answers a value: failures come back as
// SqliteError with SQLite's extended result code and message, nothing throws.
//
// A Database is one connection; it is not locked internally, so it is used by one thread at a
// time (it may move between threads). A Statement belongs to the connection that prepared it and
// must not be used after that connection was dropped (SQLite keeps the connection's memory alive
// until the last statement is finalized, so dropping them in either order is safe).

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace lumenwick::event_log {

struct SqliteError {
  enum class Kind {
    // SQLite itself failed (open, prepare, bind, step, a pragma): `code` is its result code.
    Failure,
    // A column did not hold the type the reader asked for (e.g. text where an integer belongs).
    InvalidColumnType,
    // An integer column held a value outside the reader's range.
    IntegralValueOutOfRange,
    // A column of the right type whose content could not be converted (e.g. a malformed time).
    Conversion,
    // A query that must give one row gave none.
    QueryReturnedNoRows,
    // The caller's input cannot be handed to SQLite (a path with a zero byte, several statements
    // where one is expected, an empty statement, a column index out of range).
    Misuse,
  };

  Kind kind = Kind::Failure;
  // The extended SQLite result code; for the kinds SQLite does not produce itself, the nearest
  // code (SQLITE_MISMATCH for column errors, SQLITE_DONE for no rows, SQLITE_MISUSE for misuse).
  int code = 0;
  std::string message;

  // The text shown to users: SQLite's message (or ours, for the kinds above).
  const std::string& to_string() const { return message; }
  // "SqliteError { code: 2067, message: \"UNIQUE constraint failed: events.event_id\" }"
  std::string debug_string() const;

  friend bool operator==(const SqliteError&, const SqliteError&) = default;
};

template <class T>
using SqliteResult = std::expected<T, SqliteError>;

enum class ColumnType { Integer, Float, Text, Blob, Null };

// "Integer", "Real", "Text", "Blob", "Null"
std::string_view column_type_name(ColumnType type);

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1 (?1, ?2, ...). Texts are copied by SQLite.
  SqliteResult<void> bind_int64(int index, std::int64_t value);
  SqliteResult<void> bind_double(int index, double value);
  SqliteResult<void> bind_text(int index, std::string_view value);
  SqliteResult<void> bind_null(int index);

  // Advances to the next row: true when a row is available, false when the statement is done.
  SqliteResult<bool> step();
  // Steps until done, ignoring any rows; for statements that change the database.
  SqliteResult<void> run();
  // Makes the statement ready to run again; the bound values stay.
  void reset();
  void clear_bindings();

  // Columns of the current row, numbered from 0.
  int column_count() const;
  std::string column_name(int index) const;
  SqliteResult<ColumnType> column_type(int index) const;
  // Strictly typed reads: a column of another type (NULL included) is InvalidColumnType.
  SqliteResult<std::int64_t> column_int64(int index) const;
  SqliteResult<double> column_double(int index) const;  // an integer column is widened
  SqliteResult<std::string> column_text(int index) const;
  // column_text without the copy: the view stays valid until the statement steps or resets.
  SqliteResult<std::string_view> column_text_view(int index) const;

  // The underlying handle, for code that needs a call this layer does not offer.
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Database;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}

  SqliteError last_error(int rc) const;
  SqliteResult<void> check_index(int index) const;
  SqliteError invalid_type(int index, ColumnType found) const;

  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Opens a connection with sqlite3_open_v2 and the given SQLITE_OPEN_* flags. A path holding a
  // zero byte is refused before SQLite sees it. With SQLITE_OPEN_READWRITE the connection must be
  // writable: where SQLite would fall back to reading only (a write-protected file, a "mode=ro"
  // URI), the open fails with SQLITE_READONLY ("attempt to write a readonly database").
  static SqliteResult<Database> open(std::string_view path, int flags);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  SqliteResult<void> set_extended_result_codes(bool on);
  SqliteResult<void> set_busy_timeout(std::chrono::milliseconds timeout);

  // Prepares exactly one statement; trailing text other than white space or comments is refused.
  SqliteResult<Statement> prepare(std::string_view sql) const;
  // Prepares and runs one statement without parameters, ignoring any rows.
  SqliteResult<void> execute(std::string_view sql) const;
  // Runs every statement of `sql` in order (statements without parameters), stopping at the first
  // failure; the statements already run stay in effect.
  SqliteResult<void> execute_batch(std::string_view sql) const;

  // The row id of the last successful INSERT on this connection (0 when there was none).
  std::int64_t last_insert_rowid() const;
  // Rows changed by the last INSERT, UPDATE or DELETE on this connection.
  std::int64_t changes() const;

  // Null once the connection was moved away (every call then answers a Misuse error).
  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  SqliteError last_error(int rc) const;

  sqlite3* db_ = nullptr;
};

// One write transaction on a connection: begun with BEGIN IMMEDIATE (the write lock is taken
// first, waiting up to the busy timeout, so a later statement cannot meet another writer half
// way), ended by `commit`, and rolled back when the guard is dropped without a successful
// commit. Used on the thread that uses the connection; a guard must not outlive its connection
// (moving the connection is fine).
class Transaction {
 public:
  static SqliteResult<Transaction> begin(const Database& db);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Commits; on a failure the transaction is still rolled back when the guard is dropped.
  SqliteResult<void> commit();

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}

  sqlite3* db_ = nullptr;  // null once committed or moved away
};

}  // namespace lumenwick::event_log

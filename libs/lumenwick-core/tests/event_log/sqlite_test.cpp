#include "lumenwick/event_log/sqlite.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "support/temp_dir.h"

namespace lumenwick::event_log {
namespace {

constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI;

Database open_memory() {
  auto db = Database::open(":memory:", kFlags);
  EXPECT_TRUE(db.has_value());
  if (!db) std::abort();
  return std::move(*db);
}

TEST(Sqlite, PrepareTakesExactlyOneStatement) {
  Database db = open_memory();
  struct Case {
    std::string sql;
    bool ok;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"SELECT 1", true, ""},
      {"SELECT 1;", true, ""},
      {"SELECT 1;  \n", true, ""},
      {"SELECT 1; -- a note", true, ""},
      {"SELECT 1; SELECT 2", false, "Multiple statements provided"},
      {"", false, "No SQL statement provided"},
      {"   -- only a comment", false, "No SQL statement provided"},
      {"SELEKT 1", false, "near \"SELEKT\": syntax error"},
      {"SELECT * FROM nowhere", false, "no such table: nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto stmt = db.prepare(c.sql);
    EXPECT_EQ(stmt.has_value(), c.ok);
    if (!stmt) {
      EXPECT_EQ(stmt.error().message, c.message);
    }
  }
}

TEST(Sqlite, BindsNumberedParametersAndReadsTypedColumns) {
  Database db = open_memory();
  auto stmt = db.prepare("SELECT ?2, ?1, ?3, ?4, typeof(?4)");
  ASSERT_TRUE(stmt.has_value());
  const std::string with_zero("a\0b", 3);
  ASSERT_TRUE(stmt->bind_text(1, with_zero).has_value());
  ASSERT_TRUE(stmt->bind_int64(2, -9007199254740993LL).has_value());
  ASSERT_TRUE(stmt->bind_double(3, 0.25).has_value());
  ASSERT_TRUE(stmt->bind_text(4, std::string_view()).has_value());  // empty, not NULL
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->column_int64(0).value(), -9007199254740993LL);
  EXPECT_EQ(stmt->column_text(1).value(), with_zero);
  EXPECT_EQ(stmt->column_double(2).value(), 0.25);
  EXPECT_EQ(stmt->column_double(0).value(), -9007199254740992.0);  // integers widen
  EXPECT_EQ(stmt->column_text(3).value(), "");
  EXPECT_EQ(stmt->column_text(4).value(), "text");
  EXPECT_EQ(stmt->column_int64(1).error().kind, SqliteError::Kind::InvalidColumnType);
  EXPECT_EQ(stmt->column_text(0).error().message,
            "Invalid column type Integer at index: 0, name: ?2");
  EXPECT_EQ(stmt->column_text(9).error().kind, SqliteError::Kind::Misuse);
  EXPECT_FALSE(stmt->step().value());

  // A parameter number the statement does not have is SQLite's range error.
  stmt->reset();
  auto bad = stmt->bind_int64(7, 1);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, SQLITE_RANGE);

  // Reset keeps the bindings; clear_bindings drops them.
  stmt->reset();
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->column_text(1).value(), with_zero);
  stmt->reset();
  stmt->clear_bindings();
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->column_type(1).value(), ColumnType::Null);
}

TEST(Sqlite, BatchStopsAtTheFirstFailureAndKeepsWhatRan) {
  Database db = open_memory();
  auto ran = db.execute_batch(
      "CREATE TABLE a (x INTEGER); INSERT INTO a VALUES (1);\n"
      "INSERT INTO missing VALUES (2); CREATE TABLE b (y)");
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().message, "no such table: missing");
  auto count = db.prepare("SELECT count(*) FROM a");
  ASSERT_TRUE(count.has_value());
  ASSERT_TRUE(count->step().value());
  EXPECT_EQ(count->column_int64(0).value(), 1);
  EXPECT_EQ(db.last_insert_rowid(), 1);
  EXPECT_FALSE(db.prepare("SELECT * FROM b").has_value());
}

TEST(Sqlite, ChangesAndExtendedCodes) {
  Database db = open_memory();
  ASSERT_TRUE(db.set_extended_result_codes(true).has_value());
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (k TEXT PRIMARY KEY NOT NULL, v INTEGER);"
                               "INSERT INTO t VALUES ('a', 1), ('b', 2), ('c', 3);")
                  .has_value());
  ASSERT_TRUE(db.execute("UPDATE t SET v = v + 1 WHERE v >= 2").has_value());
  EXPECT_EQ(db.changes(), 2);

  auto dup = db.execute("INSERT INTO t VALUES ('a', 9)");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
  EXPECT_EQ(dup.error().message, "UNIQUE constraint failed: t.k");
  auto null = db.execute("INSERT INTO t VALUES (NULL, 9)");
  ASSERT_FALSE(null.has_value());
  EXPECT_EQ(null.error().code, SQLITE_CONSTRAINT_NOTNULL);
}

TEST(Sqlite, StatementOutlivingItsConnectionIsSafe) {
  testing::TempDir dir;
  std::optional<Statement> stmt;
  {
    auto db = Database::open(dir.file("x.db").string(), kFlags);
    ASSERT_TRUE(db.has_value());
    auto prepared = db->prepare("SELECT 42");
    ASSERT_TRUE(prepared.has_value());
    stmt.emplace(std::move(*prepared));
    Database moved = std::move(*db);  // the moved-from connection closes nothing
  }
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->column_int64(0).value(), 42);
  stmt.reset();
}

TEST(Sqlite, BusyTimeoutWaitsThenAnswersBusy) {
  testing::TempDir dir;
  const std::string path = dir.file("busy.db").string();
  auto a = Database::open(path, kFlags);
  auto b = Database::open(path, kFlags);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->set_extended_result_codes(true).has_value());
  ASSERT_TRUE(b->set_extended_result_codes(true).has_value());
  ASSERT_TRUE(a->execute_batch("PRAGMA journal_mode=WAL; CREATE TABLE t (x)").has_value());
  ASSERT_TRUE(b->set_busy_timeout(std::chrono::milliseconds(50)).has_value());
  ASSERT_TRUE(a->execute("BEGIN IMMEDIATE").has_value());
  auto start = std::chrono::steady_clock::now();
  auto blocked = b->execute("INSERT INTO t VALUES (1)");
  auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().code & 0xff, SQLITE_BUSY);
  EXPECT_GE(waited, std::chrono::milliseconds(40));
  ASSERT_TRUE(a->execute("COMMIT").has_value());
  EXPECT_TRUE(b->execute("INSERT INTO t VALUES (1)").has_value());
}

std::int64_t count_rows(const Database& db) {
  auto stmt = db.prepare("SELECT count(*) FROM t");
  EXPECT_TRUE(stmt.has_value());
  if (!stmt || !stmt->step().value_or(false)) return -1;
  return stmt->column_int64(0).value_or(-1);
}

TEST(SqliteTransaction, CommitKeepsAndEveryOtherEndRollsBack) {
  Database db = open_memory();
  ASSERT_TRUE(db.execute_batch("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                               "CREATE TABLE t (x INTEGER REFERENCES parent(id) "
                               "DEFERRABLE INITIALLY DEFERRED);"
                               "PRAGMA foreign_keys = ON;")
                  .has_value());
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx.has_value()) << tx.error().message;
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (NULL)").has_value());
    ASSERT_TRUE(tx->commit().has_value());
    EXPECT_EQ(tx->commit().error().kind, SqliteError::Kind::Misuse);  // already ended
  }
  EXPECT_EQ(count_rows(db), 1);

  // Dropped without a commit, after a statement that failed, after a commit that failed (the
  // deferred key is only checked there), and moved before being dropped: nothing stays.
  struct Case {
    std::string name;
    std::string sql;
    std::int64_t rows_inside;
    bool commit;
  };
  const std::vector<Case> cases = {
      {"dropped", "INSERT INTO t VALUES (NULL)", 2, false},
      {"after a failed statement", "INSERT INTO t VALUES (NULL); INSERT INTO nowhere VALUES (1)", 2,
       false},
      {"after a failed commit", "INSERT INTO t VALUES (NULL); INSERT INTO t VALUES (42)", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto tx = Transaction::begin(db);
      ASSERT_TRUE(tx.has_value()) << tx.error().message;
      Transaction moved = std::move(*tx);
      (void)db.execute_batch(c.sql);
      EXPECT_EQ(count_rows(db), c.rows_inside);
      if (c.commit) {
        auto committed = moved.commit();
        ASSERT_FALSE(committed.has_value());
        EXPECT_EQ(committed.error().code, SQLITE_CONSTRAINT_FOREIGNKEY);
      }
    }
    EXPECT_EQ(count_rows(db), 1);
    EXPECT_NE(sqlite3_get_autocommit(db.handle()), 0) << "a transaction was left open";
  }

  // A transaction cannot be begun inside another one.
  auto outer = Transaction::begin(db);
  ASSERT_TRUE(outer.has_value());
  auto inner = Transaction::begin(db);
  ASSERT_FALSE(inner.has_value());
  EXPECT_EQ(inner.error().message, "cannot start a transaction within a transaction");
}

}  // namespace
}  // namespace lumenwick::event_log

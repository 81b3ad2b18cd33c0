#include "lumenwick/driver/event_count.h"

#include <sqlite3.h>

#include <string>
#include <vector>

namespace lumenwick::driver {
namespace {

// The files through which other connections change the log: the database, its write-ahead log
// and (outside WAL mode) its rollback journal.
std::vector<std::string> log_files(const std::filesystem::path& events_db) {
  const std::string name = events_db.filename().string();
  return {name, name + "-wal", name + "-journal"};
}

std::int64_t own_changes(event_log::EventLog& log) {
  sqlite3* db = log.connection().handle();
  return db ? sqlite3_total_changes64(db) : -1;
}

// The database's data version as this connection sees it now; none when it cannot be read.
std::optional<std::int64_t> data_version(event_log::EventLog& log) {
  auto stmt = log.connection().prepare("PRAGMA data_version");
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto value = stmt->column_int64(0);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

EventCounter::EventCounter(const std::filesystem::path& events_db)
    : files_(events_db.parent_path(), log_files(events_db)) {}

event_log::EventLogResult<std::uint64_t> EventCounter::count(event_log::EventLog& log) {
  const std::int64_t own = own_changes(log);
  const bool own_unchanged = count_ && own >= 0 && own == own_changes_;
  const bool files_changed = files_.take_any();
  if (own_unchanged && !files_changed) return *count_;

  // Read before the count, so that a commit between the two is seen by the next call.
  const std::optional<std::int64_t> version = data_version(log);
  if (own_unchanged && version && version == data_version_) return *count_;

  ++recounts_;
  auto counted = log.count_events();
  if (counted && version && own >= 0) {
    count_ = *counted;
    own_changes_ = own;
    data_version_ = version;
  } else {
    count_.reset();
    data_version_.reset();
  }
  return counted;
}

}  // namespace lumenwick::driver

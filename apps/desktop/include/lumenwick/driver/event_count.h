#pragma once
// The number of rows of the driver's event log, counted again only when the log may have changed.
// Driver thread only.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "lumenwick/event_log/event_log.h"
#include "lumenwick/util/file_watch.h"

namespace lumenwick::driver {

// A row written through the driver's own connection moves that connection's change counter; a
// row written by any other connection (another thread or process) is a write to the log's files
// that the kernel notices, after which the database's data version tells whether a transaction
// was committed there. Only then is COUNT(*) run again; rows written elsewhere are counted at the
// first call after their commit, as a count at every call would.
class EventCounter {
 public:
  // `events_db`: the path of the driver's log ("events.db" in the data directory).
  explicit EventCounter(const std::filesystem::path& events_db);

  // The number of rows now, or the error of the count.
  event_log::EventLogResult<std::uint64_t> count(event_log::EventLog& log);

  // The descriptor of the log folder's notices (for a util::NoticeSet), -1 when there is none.
  int notice_fd() const { return files_.notice_fd(); }
  // True while the count kept can only change with one of those notices or a row of the
  // driver's own; false while every call counts.
  bool kept() const { return count_ && data_version_ && files_.in_place(); }

  // How many times the rows were really counted (read by tests).
  std::uint64_t recounts() const { return recounts_; }

 private:
  util::DirectoryWatch files_;
  std::optional<std::uint64_t> count_;
  std::int64_t own_changes_ = 0;
  std::optional<std::int64_t> data_version_;
  std::uint64_t recounts_ = 0;
};

}  // namespace lumenwick::driver

#pragma once
// What the soak programs check on a data folder and on the service's side, read with their own
// means (SQLite's C interface and the JSON library), apart from the code under test.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumenwick::soak {

// One row of the events table as stored.
struct LoggedEvent {
  std::uint64_t seq = 0;
  std::string event_id;
  std::string occurred_at;
  std::string type;
  std::string payload;
  bool synced = false;
};

struct LogSnapshot {
  std::vector<std::string> integrity;  // what PRAGMA integrity_check answered, row by row
  std::vector<LoggedEvent> events;     // in seq order
  std::optional<std::string> error;    // the log could not be opened or read
};

// Opens "events.db" read-write (as the next run would, so a hot write-ahead log is taken in),
// runs PRAGMA integrity_check and reads every event.
LogSnapshot read_log(const std::filesystem::path& db_path);

// The problems of a snapshot on its own: a log that cannot be read, integrity not "ok",
// sequence numbers that do not run 1, 2, 3... without a hole (the schema itself keeps event
// identifiers unique).
std::vector<std::string> log_problems(const LogSnapshot& log);

// Every file of the folder whose name ends in ".json" must parse as JSON; gives one problem per
// file that does not.
std::vector<std::string> json_file_problems(const std::filesystem::path& dir);

// Temporary files of interrupted atomic writes (".<name>.<random>.tmp") left in the folder.
std::size_t leftover_temporaries(const std::filesystem::path& dir);

// The service's record of the events it was sent and of what it acknowledged. Thread-safe: the
// fake service's threads fill it while the soak reads it.
class EventLedger {
 public:
  // Takes one upload body (a JSON array of events). Gives the batch's largest seq, or none when
  // the body is not such an array (recorded as a problem).
  std::optional<std::uint64_t> receive(const std::string& body);
  // The service answered a well-formed acknowledgement `acked` to a batch whose largest seq was
  // `batch_max`: what it had received up to min(acked, batch_max) counts as acknowledged.
  void acknowledge(std::uint64_t acked, std::uint64_t batch_max);

  std::size_t received_count() const;                     // distinct seqs received
  std::size_t duplicate_count() const;                    // receipts of a seq already received
  std::size_t request_count() const;                      // bodies taken
  std::map<std::uint64_t, std::string> received() const;  // seq -> event_id
  std::set<std::uint64_t> acknowledged() const;
  std::vector<std::string> problems() const;  // a seq received with two identifiers, bad bodies

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::string> received_;
  std::set<std::uint64_t> acknowledged_;
  std::size_t duplicates_ = 0;
  std::size_t requests_ = 0;
  std::vector<std::string> problems_;
};

// The problems between the service's ledger and the log: an acknowledged event missing from the
// log or stored with another identifier, an event marked delivered that the service did not
// acknowledge.
std::vector<std::string> ledger_problems(const EventLedger& ledger, const LogSnapshot& log);

}  // namespace lumenwick::soak

#include "soak_checks.h"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumenwick::soak {
namespace {

std::string column_text(sqlite3_stmt* stmt, int i) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
  return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)))
              : std::string();
}

struct Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close_v2(db); }
};

}  // namespace

LogSnapshot read_log(const std::filesystem::path& db_path) {
  LogSnapshot out;
  Connection c;
  if (sqlite3_open_v2(db_path.c_str(), &c.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    out.error = fmt::format("cannot open {}: {}", db_path.string(),
                            c.db ? sqlite3_errmsg(c.db) : "out of memory");
    return out;
  }
  sqlite3_busy_timeout(c.db, 5000);
  auto query = [&](const char* sql, auto&& row) -> bool {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(c.db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      out.error = fmt::format("{}: {}", sql, sqlite3_errmsg(c.db));
      return false;
    }
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) row(stmt);
    if (rc != SQLITE_DONE) out.error = fmt::format("{}: {}", sql, sqlite3_errmsg(c.db));
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
  };
  if (!query("PRAGMA integrity_check",
             [&](sqlite3_stmt* s) { out.integrity.push_back(column_text(s, 0)); })) {
    return out;
  }
  query("SELECT seq, event_id, occurred_at, type, payload, synced FROM events ORDER BY seq",
        [&](sqlite3_stmt* s) {
          out.events.push_back(LoggedEvent{
              .seq = static_cast<std::uint64_t>(sqlite3_column_int64(s, 0)),
              .event_id = column_text(s, 1),
              .occurred_at = column_text(s, 2),
              .type = column_text(s, 3),
              .payload = column_text(s, 4),
              .synced = sqlite3_column_int64(s, 5) != 0,
          });
        });
  return out;
}

std::vector<std::string> log_problems(const LogSnapshot& log) {
  std::vector<std::string> out;
  if (log.error) {
    out.push_back(*log.error);
    return out;
  }
  if (log.integrity != std::vector<std::string>{"ok"}) {
    std::string joined;
    for (const auto& line : log.integrity) joined += line + "; ";
    out.push_back("integrity_check: " + joined);
  }
  std::uint64_t expected = 1;
  for (const auto& e : log.events) {
    if (e.seq != expected) {
      out.push_back(fmt::format("sequence numbers jump from {} to {}", expected - 1, e.seq));
      expected = e.seq;
    }
    ++expected;
  }
  return out;
}

std::vector<std::string> json_file_problems(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || !name.ends_with(".json")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) {
      out.push_back(fmt::format("{}: cannot be read", name));
      continue;
    }
    const auto parsed = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
      out.push_back(
          fmt::format("{}: not JSON ({} bytes: {:.80})", name, text.str().size(), text.str()));
    }
  }
  if (ec) out.push_back(fmt::format("cannot list {}: {}", dir.string(), ec.message()));
  return out;
}

std::size_t leftover_temporaries(const std::filesystem::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".") && name.ends_with(".tmp")) ++n;
  }
  return n;
}

// ---- EventLedger -------------------------------------------------------------------------------

std::optional<std::uint64_t> EventLedger::receive(const std::string& body) {
  const auto batch = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  std::lock_guard lock(mutex_);
  ++requests_;
  if (!batch.is_array() || batch.empty()) {
    problems_.push_back(fmt::format("upload body is not a non-empty array: {:.80}", body));
    return std::nullopt;
  }
  std::uint64_t batch_max = 0;
  std::optional<std::uint64_t> previous;
  for (const auto& e : batch) {
    if (!e.is_object() || !e.contains("seq") || !e["seq"].is_number_unsigned() ||
        !e.contains("event_id") || !e["event_id"].is_string()) {
      problems_.push_back(fmt::format("upload event without seq or event_id: {:.80}", e.dump()));
      return std::nullopt;
    }
    const auto seq = e["seq"].get<std::uint64_t>();
    const auto id = e["event_id"].get<std::string>();
    if (previous && seq <= *previous) {
      problems_.push_back(
          fmt::format("upload batch out of seq order: {} after {}", seq, *previous));
    }
    previous = seq;
    batch_max = std::max(batch_max, seq);
    auto [it, inserted] = received_.emplace(seq, id);
    if (!inserted) {
      ++duplicates_;
      if (it->second != id) {
        problems_.push_back(
            fmt::format("seq {} received as {} and again as {}", seq, it->second, id));
      }
    }
  }
  return batch_max;
}

void EventLedger::acknowledge(std::uint64_t acked, std::uint64_t batch_max) {
  std::lock_guard lock(mutex_);
  const std::uint64_t through = std::min(acked, batch_max);
  for (const auto& [seq, id] : received_) {
    if (seq > through) break;
    acknowledged_.insert(seq);
  }
}

std::size_t EventLedger::received_count() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}
std::size_t EventLedger::duplicate_count() const {
  std::lock_guard lock(mutex_);
  return duplicates_;
}
std::size_t EventLedger::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_;
}
std::map<std::uint64_t, std::string> EventLedger::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}
std::set<std::uint64_t> EventLedger::acknowledged() const {
  std::lock_guard lock(mutex_);
  return acknowledged_;
}
std::vector<std::string> EventLedger::problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

std::vector<std::string> ledger_problems(const EventLedger& ledger, const LogSnapshot& log) {
  std::vector<std::string> out = ledger.problems();
  const auto received = ledger.received();
  const auto acknowledged = ledger.acknowledged();
  std::map<std::uint64_t, const LoggedEvent*> by_seq;
  for (const auto& e : log.events) by_seq.emplace(e.seq, &e);
  for (const std::uint64_t seq : acknowledged) {
    auto it = by_seq.find(seq);
    if (it == by_seq.end()) {
      out.push_back(fmt::format("acknowledged event {} is gone from the log", seq));
    } else if (it->second->event_id != received.at(seq)) {
      out.push_back(fmt::format("acknowledged event {} was {} and is now {}", seq, received.at(seq),
                                it->second->event_id));
    }
  }
  for (const auto& e : log.events) {
    if (e.synced && !acknowledged.contains(e.seq)) {
      out.push_back(
          fmt::format("event {} is marked delivered but the service never "
                      "acknowledged it{}",
                      e.seq, received.contains(e.seq) ? "" : " (nor received it)"));
    }
  }
  return out;
}

}  // namespace lumenwick::soak

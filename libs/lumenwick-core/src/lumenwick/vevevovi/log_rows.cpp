#include "lumenwick/vevevovi/log_rows.h"

#include <utility>

#include "lumenwick/util/uuid.h"

namespace lumenwick::vevevovi {

event_log::EventLogResult<void> append_log_rows(event_log::Statement& stmt, time::Instant now,
                                                StreakRows& rows, std::size_t& unreadable_times) {
  using event_log::EventLogError;
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::unexpected(EventLogError(std::move(more.error())));
    if (!*more) break;
    auto columns = event_log::event_columns(stmt);
    if (!columns) {
      stmt.reset();
      return std::unexpected(EventLogError(std::move(columns.error())));
    }
    const auto id = util::canonical_uuid(columns->event_id);
    const std::string_view event_id =
        id ? std::string_view(id->data(), id->size()) : util::kNilUuid;
    const auto at = time::parse_rfc3339(columns->occurred_at);
    if (!at) ++unreadable_times;
    rows.add(static_cast<std::int64_t>(columns->seq), event_id, at.value_or(now), columns->local_tz,
             util::kNilUuid, columns->type, columns->payload);
  }
  stmt.reset();
  return {};
}

event_log::EventLogResult<StreakRows> read_log_rows(event_log::Statement& stmt, time::Instant now,
                                                    std::size_t expected_rows) {
  StreakRows rows;
  rows.reserve(expected_rows);
  std::size_t unreadable = 0;
  if (auto read = append_log_rows(stmt, now, rows, unreadable); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return rows;
}

}  // namespace lumenwick::vevevovi

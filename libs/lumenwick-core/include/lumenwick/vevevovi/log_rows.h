#pragma once

// The streak's reading of the event log: every row, in one pass from the statement straight into
// the compact table the pipeline runs on. Only what the rules read is kept: a row's payload is
// read (without building a JSON tree) only for the four types whose payload a rule looks at.
//
// Runs on the caller's thread, on the connection the caller passes and guards.

#include <cstddef>
#include <string_view>

#include "lumenwick/event_log/event_log.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/vevevovi/streak_rows.h"

namespace lumenwick::vevevovi {

// Every row of the log, in sequence order.
inline constexpr std::string_view kSelectLogRows =
    "SELECT seq, event_id, occurred_at, local_tz, type, payload FROM events ORDER BY seq ASC";

// Steps `stmt` (the columns of kSelectLogRows) to its end into a table. Each row is checked and
// read as event_log::row_to_event reads it (the same column errors; an occurred_at that is not
// RFC 3339 reads as `now`, a payload that is not JSON as null), takes the nil UUID as its device
// key, and its event_id read as a UUID in any standard form, written lower-case hyphenated (the
// nil UUID when it is none). The first failing step or row fails the whole call. `expected_rows`
// (the log's row count, when the caller knows it) sizes the table once, so a long log is not
// copied again at each growth of the table.
event_log::EventLogResult<StreakRows> read_log_rows(event_log::Statement& stmt, time::Instant now,
                                                    std::size_t expected_rows = 0);

// The same reading appended to `rows`, which may already hold rows. Counts in `unreadable_times`
// the rows whose occurred_at did not read (and so took `now`). On failure `rows` may hold part of
// what was read.
event_log::EventLogResult<void> append_log_rows(event_log::Statement& stmt, time::Instant now,
                                                StreakRows& rows, std::size_t& unreadable_times);

}  // namespace lumenwick::vevevovi

// The kept timeline against the whole-log timeline: generated histories of 1 to 30 years, rows
// appended one by one, new processes, zone changes, pardons, and the rows that force a whole
// reading (old times, times that do not read, rows slipped in below the last sequence number).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumenwick/event_log/event_log.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"
#include "lumenwick/vevevovi/log_rows.h"
#include "lumenwick/vevevovi/timeline.h"
#include "lumenwick/vevevovi/timeline_cache.h"
#include "support/temp_dir.h"

namespace lumenwick::vevevovi::timeline {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// One row to write: the text columns as they go into the table.
struct Planned {
  std::string type;
  time::Instant at{};
  std::string zone;
  nlohmann::json payload = nlohmann::json::object();
  std::string time_text;  // written instead of `at` when not empty
};

// What a history holds besides its rows.
struct Odd {
  bool old_rows = false;         // now and then a row written with a time days ago
  bool unreadable_time = false;  // one row whose time does not read
  bool zone_travel = false;      // the zone changes now and then, across the date line too
  bool old_pauses = false;       // now and then a pause naming a night long closed
};

constexpr const char* kZones[] = {"Europe/Berlin",     "America/New_York", "Pacific/Kiritimati",
                                  "Pacific/Pago_Pago", "Asia/Tokyo",       "No/Such_Zone"};

std::string night_text(date::year_month_day d) { return time::format_date(d); }

// The rows of `nights` nights from a fixed first night, drawn from `seed`. Every row gets an
// identifier of its own, "violation" rows one that `pardoned` can name.
std::vector<Planned> generate(int nights, unsigned seed, const Odd& odd) {
  std::mt19937 rng(seed);
  const auto chance = [&](int percent_x10) { return static_cast<int>(rng() % 1000) < percent_x10; };
  std::vector<Planned> out;
  const date::sys_days first{date::year{1996} / date::month{1} / date::day{1}};
  std::string zone = kZones[0];
  int dark = 0;
  bool unreadable_done = false;
  for (int n = 0; n < nights; ++n) {
    const date::year_month_day night{first + date::days{n}};
    const date::year_month_day next{first + date::days{n + 1}};
    if (dark > 0) {
      --dark;
      continue;
    }
    if (chance(4)) dark = 5 + static_cast<int>(rng() % 6);  // a long absence
    if (chance(30)) continue;                               // one night without the computer

    if (odd.zone_travel && chance(15)) {
      const std::string to = kZones[rng() % std::size(kZones)];
      const auto z = time::Zone::find(zone);
      const time::Instant at =
          z ? z->from_local(night, hours(18)) : date::sys_days{night} + hours(18);
      out.push_back({"tz_changed", at, to, {{"from", zone}, {"in_window", false}, {"to", to}}, {}});
      zone = to;
    }
    const auto found = time::Zone::find(zone);
    const auto local = [&](date::year_month_day d, hours h) {
      return found ? found->from_local(d, h) : time::Instant{date::sys_days{d} + h};
    };
    const time::Instant start = local(night, hours(21));
    const time::Instant end = local(next, hours(6));
    const auto add = [&](std::string type, time::Instant at, nlohmann::json payload) {
      out.push_back({std::move(type), at, zone, std::move(payload), {}});
    };

    if (chance(80)) add("agent_started", start - minutes(40), nlohmann::json::object());
    if (chance(70)) add("pause_used", start - minutes(10), {{"night", night_text(night)}});
    if (chance(10)) add("pause_used", start - minutes(9), nlohmann::json::object());
    if (odd.old_pauses && chance(50)) {
      add("pause_used", start - minutes(8),
          {{"night", night_text(date::year_month_day{first + date::days{n / 2}})}});
    }
    nlohmann::json started = {{"planned_end", time::rfc3339_offset(end)},
                              {"window", "21:00-06:00"}};
    if (!chance(20)) started["night"] = night_text(night);
    add("window_started", start, started);

    const bool restart = chance(40);
    bool fell = false;
    for (int g = 0; g < 3; ++g) {
      const time::Instant at = start + minutes(20 + g * 50);
      add("grace_started", at, {{"app_id", "com.apple.Terminal"}, {"grace_seconds_given", 300}});
      if (chance(20)) {
        add("violation", at + seconds(300), {{"app_id", "com.apple.Terminal"}});
        fell = true;
        break;
      }
      add("grace_resolved", at + seconds(30), nlohmann::json::object());
    }
    if (restart) {
      add("agent_started", start + hours(3), nlohmann::json::object());
      add("window_started", start + hours(3) + seconds(1),
          {{"night", night_text(night)}, {"planned_end", time::rfc3339_offset(end)}});
    }
    if (chance(20)) add("clock_jump", start + hours(4), nlohmann::json::object());
    const auto gap = [&](std::string kind, time::Instant from, time::Instant to) {
      add("monitoring_gap", to,
          {{"from", time::rfc3339_offset(from)},
           {"kind", std::move(kind)},
           {"to", time::rfc3339_offset(to)}});
    };
    gap("slept", start + hours(5), start + hours(7));
    if (chance(60))
      gap("unexplained", start + hours(7), start + hours(7) + seconds(100 + rng() % 60));
    if (chance(30)) gap("powered_off", end - hours(1), end - minutes(50));
    // Written late: a clock jump inside the window of seven nights ago.
    if (odd.old_rows && chance(50)) {
      add("clock_jump", start - hours(24 * 6 - 3), nlohmann::json::object());
    }
    if (odd.unreadable_time && !unreadable_done && n > nights / 2) {
      out.push_back({"config_changed", start, zone, nlohmann::json::object(), "not a time"});
      unreadable_done = true;
    }
    if (chance(40)) continue;  // the window stays open
    add("window_completed", end,
        {{"clean", !fell && !chance(30)}, {"ended", "normal"}, {"unverified", chance(30)}});
    if (chance(50)) add("agent_stopped", end + hours(1), nlohmann::json::object());
  }
  return out;
}

class History {
 public:
  History() {
    auto log = event_log::EventLog::open(dir_.file("events.db"));
    EXPECT_TRUE(log.has_value());
    log_.emplace(std::move(*log));
    // Rows go in one commit at a time; waiting for the disk at each would only slow the test.
    EXPECT_TRUE(log_->connection().execute("PRAGMA synchronous=OFF").has_value());
  }

  event_log::EventLog& log() { return *log_; }

  // Writes a row with the identifier that its position gives it; `seq` when given.
  void write(const Planned& row, std::optional<std::int64_t> seq = std::nullopt) {
    auto stmt = log_->connection().prepare(
        "INSERT INTO events (seq, event_id, occurred_at, local_tz, type, payload) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    ASSERT_TRUE(stmt.has_value());
    const std::int64_t n = ++written_;
    if (seq) {
      ASSERT_TRUE(stmt->bind_int64(1, *seq).has_value());
    } else {
      ASSERT_TRUE(stmt->bind_null(1).has_value());
    }
    ASSERT_TRUE(stmt->bind_text(2, id_of(n)).has_value());
    const std::string at = row.time_text.empty() ? time::rfc3339_offset(row.at) : row.time_text;
    ASSERT_TRUE(stmt->bind_text(3, at).has_value());
    ASSERT_TRUE(stmt->bind_text(4, row.zone).has_value());
    ASSERT_TRUE(stmt->bind_text(5, row.type).has_value());
    ASSERT_TRUE(stmt->bind_text(6, row.payload.dump()).has_value());
    auto done = stmt->step();
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
  }

  void begin() { ASSERT_TRUE(log_->connection().execute("BEGIN").has_value()); }
  void commit() { ASSERT_TRUE(log_->connection().execute("COMMIT").has_value()); }

  // The identifier of the n-th written row; in upper case now and then, as another writer might.
  static std::string id_of(std::int64_t n) {
    std::string id = fmt::format("00000000-0000-4000-8000-{:012x}", n);
    if (n % 7 == 0) id[24] = 'A';
    return id;
  }

  StreakTimeline reference(const PardonSet& pardons, time::Instant now) {
    auto stmt = log_->connection().prepare(kSelectLogRows);
    EXPECT_TRUE(stmt.has_value());
    auto rows = read_log_rows(*stmt, now);
    EXPECT_TRUE(rows.has_value());
    return compute_streak_timeline(*rows, pardons, now);
  }

 private:
  lumenwick::testing::TempDir dir_;
  std::optional<event_log::EventLog> log_;
  std::int64_t written_ = 0;
};

// Every third "violation" of a plan written from its start, by the identifiers History gives.
PardonSet pardons_of(const std::vector<Planned>& planned) {
  PardonSet out;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const auto n = static_cast<std::int64_t>(i + 1);
    if (planned[i].type == "violation" && n % 3 == 0) out.insert(History::id_of(n));
  }
  return out;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr int kScale = 4;  // the sanitizer build runs about ten times slower: smaller histories
#else
constexpr int kScale = 1;
#endif

struct Case {
  const char* name;
  int years;
  int one_by_one_nights;  // the last nights, written a row at a time
  int compare_every;      // compare at every n-th appended row (and at each batch)
  int batch_nights;       // before those, the nights go in batches of this many
  Odd odd;
  bool with_pardons;
};

// After every appended row the kept timeline is worked out; at the compared steps it must equal
// the whole-log timeline. Every few batches the process "restarts": a new, empty cache.
TEST(TimelineCache, EqualsTheWholeLogTimelineAsRowsArrive) {
  // clang-format off
  const Case cases[] = {
      {"one year, one by one", 1, 365 / kScale, 4 * kScale, 30, {}, false},
      {"one year, pardons and zone travel", 1, 200 / kScale, 3 * kScale, 30,
       {.zone_travel = true}, true},
      {"two years, rows written late", 2, 80 / kScale, 3 * kScale, 40, {.old_rows = true}, false},
      {"two years, pauses of closed nights and zone travel", 2, 80 / kScale, 3 * kScale, 40,
       {.zone_travel = true, .old_pauses = true}, true},
      {"a time that does not read", 1, 60 / kScale, 3 * kScale, 60, {.unreadable_time = true},
       false},
      {"ten years", 10 / kScale, 60 / kScale, 15 * kScale, 400, {.zone_travel = true}, true},
      {"thirty years", 30 / kScale, 25 / kScale, 60 * kScale, 2500, {.zone_travel = true}, false},
  };
  // clang-format on

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int nights = static_cast<int>(c.years * 365.2425);
    const std::vector<Planned> planned =
        generate(nights, static_cast<unsigned>(c.years * 1000 + nights), c.odd);
    ASSERT_FALSE(planned.empty());
    // The first row of the nights written one by one.
    const time::Instant one_by_one_from =
        date::sys_days{date::year{1996} / date::month{1} / date::day{1}} +
        date::days{nights - c.one_by_one_nights};
    History h;
    const PardonSet pardons = c.with_pardons ? pardons_of(planned) : PardonSet{};
    std::optional<TimelineCache> cache(std::in_place, pardons);
    std::size_t i = 0;
    std::size_t step = 0;
    std::size_t incremental = 0;
    int batches = 0;
    std::uint64_t count = 0;
    time::Instant now{};
    const auto check = [&](time::Instant at, bool compare) {
      now = std::max(now, at);
      auto view = cache->compute(h.log(), now, count);
      ASSERT_TRUE(view.has_value()) << view.error().to_string();
      incremental += cache->last_was_incremental() ? 1 : 0;
      if (!compare) return;
      ASSERT_EQ(view->materialize(), h.reference(pardons, now)) << "after row " << i;
    };

    // The batches.
    while (i < planned.size() && planned[i].at < one_by_one_from) {
      const time::Instant batch_end = planned[i].at + date::days{c.batch_nights};
      h.begin();
      while (i < planned.size() && planned[i].at < batch_end && planned[i].at < one_by_one_from) {
        h.write(planned[i++]);
        ++count;
      }
      h.commit();
      if (++batches % 5 == 0) cache.emplace(pardons);  // a new process
      check(planned[i - 1].at + hours(14), true);
      if (HasFatalFailure()) return;
    }
    // The rest, a row at a time.
    for (; i < planned.size(); ++i) {
      h.write(planned[i]);
      ++count;
      const bool compare =
          ++step % static_cast<std::size_t>(c.compare_every) == 0 || i + 1 == planned.size();
      check(planned[i].at + minutes(1), compare);
      if (HasFatalFailure()) return;
    }
    // A day later, and a week later, with nothing new.
    check(planned.back().at + hours(24), true);
    check(planned.back().at + hours(24 * 7), true);
    if (!c.odd.unreadable_time && c.one_by_one_nights > 10) {
      EXPECT_GT(incremental, step / 2) << "most appended rows continued the kept head";
    }
  }
}

// Rows that the kept head cannot vouch for: each forces the whole reading, and the result is
// still the whole log's.
TEST(TimelineCache, FallsBackOnRowsItCannotPlace) {
  const int nights = 120;
  const std::vector<Planned> planned = generate(nights, 7, {});
  const time::Instant last = planned.back().at;
  // The start of a window twenty nights or more before the end.
  time::Instant closed_window{};
  for (const auto& row : planned) {
    if (row.type == "window_started" && row.at < last - hours(24 * 20)) closed_window = row.at;
  }
  const auto plan = [](std::string type, time::Instant at,
                       nlohmann::json payload = nlohmann::json::object(),
                       std::string zone = "Europe/Berlin", std::string time_text = {}) {
    return Planned{std::move(type), at, std::move(zone), std::move(payload), std::move(time_text)};
  };
  const auto closed_night =
      night_text(date::year_month_day{date::floor<date::days>(last - hours(24 * 30))});
  struct Late {
    const char* name;
    Planned row;
    std::optional<std::int64_t> seq;  // slipped in below the last sequence number
  };
  const Late lates[] = {
      {"a clock jump inside a closed window", plan("clock_jump", closed_window + hours(1)),
       std::nullopt},
      {"a window of a closed night",
       plan("window_started", last + minutes(5), {{"night", closed_night}}), std::nullopt},
      {"a pause of a closed night",
       plan("pause_used", last + minutes(5), {{"night", closed_night}}), std::nullopt},
      {"a time that does not read",
       plan("config_changed", last, nlohmann::json::object(), "Europe/Berlin", "yesterday"),
       std::nullopt},
      {"a row below the last sequence number", plan("violation", last + minutes(5)), 1},
  };
  for (const Late& late : lates) {
    SCOPED_TRACE(late.name);
    History h;
    h.begin();
    // Sequence numbers from 2 on, so that 1 stays free.
    std::int64_t seq = 2;
    for (const auto& row : planned) h.write(row, seq++);
    h.commit();
    TimelineCache cache;
    std::uint64_t count = planned.size();
    const time::Instant now = last + hours(30);
    ASSERT_TRUE(cache.compute(h.log(), now, count).has_value());
    // One ordinary row continues the head.
    h.write(plan("config_changed", last + minutes(1)), seq++);
    ++count;
    auto view = cache.compute(h.log(), now, count);
    ASSERT_TRUE(view.has_value());
    EXPECT_TRUE(cache.last_was_incremental());
    EXPECT_EQ(view->materialize(), h.reference({}, now));

    h.write(late.row, late.seq ? late.seq : std::optional<std::int64_t>(seq++));
    ++count;
    view = cache.compute(h.log(), now, count);
    ASSERT_TRUE(view.has_value());
    EXPECT_FALSE(cache.last_was_incremental());
    EXPECT_EQ(view->materialize(), h.reference({}, now));
    // And the row after it is placed again (unless the log holds a time that never reads).
    h.write(plan("config_changed", now - minutes(1)), seq++);
    ++count;
    view = cache.compute(h.log(), now, count);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->materialize(), h.reference({}, now));
    if (late.row.time_text.empty()) {
      EXPECT_TRUE(cache.last_was_incremental());
    }
  }
}

// A log whose reading fails fails the computation and leaves nothing kept.
TEST(TimelineCache, AFailedReadingFailsAndForgets) {
  History h;
  const std::vector<Planned> planned = generate(30, 3, {});
  h.begin();
  for (const auto& row : planned) h.write(row);
  h.commit();
  TimelineCache cache;
  const time::Instant now = planned.back().at + hours(30);
  ASSERT_TRUE(cache.compute(h.log(), now).has_value());
  // A row whose type is not a text.
  ASSERT_TRUE(h.log().connection().execute("DROP TABLE events").has_value());
  ASSERT_TRUE(h.log()
                  .connection()
                  .execute("CREATE TABLE events (seq INTEGER PRIMARY KEY, event_id TEXT, "
                           "occurred_at TEXT, local_tz TEXT, type, payload TEXT)")
                  .has_value());
  ASSERT_TRUE(
      h.log()
          .connection()
          .execute("INSERT INTO events VALUES (1, 'x', '2025-01-01T00:00:00Z', 'UTC', 5, '{}')")
          .has_value());
  EXPECT_FALSE(cache.compute(h.log(), now, 1).has_value());
  EXPECT_FALSE(cache.compute(h.log(), now).has_value());
  EXPECT_EQ(cache.tail_rows(), 0u);
}

}  // namespace
}  // namespace lumenwick::vevevovi::timeline

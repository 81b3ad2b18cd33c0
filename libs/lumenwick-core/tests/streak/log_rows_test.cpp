// The streak's reading of the log: the payload facts taken from the text without a tree, and the
// rows read straight from the statement.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lumenwick/event_log/event_log.h"
#include "lumenwick/util/uuid.h"
#include "lumenwick/vevevovi/log_rows.h"
#include "lumenwick/vevevovi/streak_rows.h"
#include "lumenwick/vevevovi/timeline.h"
#include "support/temp_dir.h"

namespace lumenwick::vevevovi {
namespace {

// The text reader and the reader of a parsed value agree on every payload, including the
// forms a rule must not trust.
TEST(PayloadFacts, TheTextGivesWhatItsParsedValueGives) {
  for (
      const char* text : {
          R"({"night":"2025-03-01","planned_end":"2025-03-02T06:00:00Z"})",
          R"({"clean":true,"unverified":false})",
          R"({"clean":"true","unverified":1})",
          R"({"clean":true,"clean":false})",
          R"({"clean":true,"clean":"no"})",
          R"({"kind":"slept"})",
          R"({"kind":"powered_off","from":"2025-03-01T23:00:00+01:00","to":"2025-03-01T23:10:00Z"})",
          R"({"kind":"unexplained","from":"not a time","to":null})",
          R"({"kind":"hibernated"})",
          R"({"kind":{"nested":"slept"},"inner":{"clean":true,"night":"2025-03-01"}})",
          R"({"night":"2025-02-30"})",
          R"({"list":[{"clean":true}],"unverified":true})",
          R"({"planned_end":"9999-12-31T23:59:59Z"})",
          R"({})",
          R"([{"clean":true}])",
          R"("clean")",
          R"(null)",
          R"({"clean":true)",
          R"(not json)",
          R"({"clean":true} trailing)",
      }) {
    SCOPED_TRACE(text);
    const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    EXPECT_EQ(payload_facts(std::string_view(text)),
              payload_facts(parsed.is_discarded() ? nlohmann::json(nullptr) : parsed));
  }
}

TEST(CanonicalUuid, ReadsEveryStandardFormInLowerCase) {
  const std::string want = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  for (const char* text :
       {"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B",
        "6f1c2a3b4d5e4f608a7b9c0d1e2f3a4b", "{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}",
        "urn:uuid:6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"}) {
    SCOPED_TRACE(text);
    const auto id = util::canonical_uuid(text);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(std::string(id->data(), id->size()), want);
  }
  for (const char* text :
       {"", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4", "{6f1c2a3b4d5e4f608a7b9c0d1e2f3a4b}",
        "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4g", "uuid:6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(util::canonical_uuid(text).has_value());
  }
}

// Straight from the statement, the rows give the timeline that the parsed events give, with an
// unreadable time read as now, an unreadable payload as none and an unreadable identifier as nil.
TEST(ReadLogRows, GivesTheTimelineOfTheParsedEvents) {
  testing::TempDir tmp;
  auto log = event_log::EventLog::open(tmp.path() / "events.db");
  ASSERT_TRUE(log.has_value());
  const auto at = [](const char* text) { return *time::parse_rfc3339(text); };
  const auto now = at("2025-03-04T12:00:00Z");
  struct Row {
    const char* type;
    const char* time;
    const char* payload;
  };
  for (const Row& r : {
           Row{"window_started", "2025-03-01T21:00:00Z", R"({"night":"2025-03-01"})"},
           Row{"violation", "2025-03-01T23:00:00Z", R"({"app_id":"x"})"},
           Row{"window_completed", "2025-03-02T06:00:00Z", R"({"clean":false,"unverified":false})"},
           Row{"window_started", "2025-03-02T21:00:00Z", R"({"night":"2025-03-02"})"},
           Row{"window_completed", "2025-03-03T06:00:00Z", R"({"clean":true,"unverified":false})"},
           Row{"window_started", "2025-03-03T21:00:00Z", R"({"night":"2025-03-03"})"},
           Row{"window_completed", "2025-03-04T06:00:00Z", R"({"clean":true,"unverified":false})"},
       }) {
    ASSERT_TRUE(log->append_event(r.type, at(r.time), "UTC", nlohmann::json::parse(r.payload)));
  }
  // Rows the driver never writes: a time and a payload that do not parse, a braced identifier.
  ASSERT_TRUE(log->connection().execute(
      "INSERT INTO events (event_id, occurred_at, local_tz, type, payload, synced) VALUES "
      "('{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}', 'yesterday', 'UTC', 'window_completed', "
      "'{broken', 0), ('not-an-id', '2025-03-03T23:00:00Z', 'UTC', 'monitoring_gap', '[]', 0)"));

  auto stmt = log->connection().prepare(kSelectLogRows);
  ASSERT_TRUE(stmt.has_value());
  auto events = event_log::collect_events(*stmt, now);
  ASSERT_TRUE(events.has_value());
  std::vector<EventRow> parsed;
  for (const auto& e : *events) {
    const auto id = util::canonical_uuid(e.event_id);
    parsed.push_back({e.type, e.local_tz, e.payload, std::string(util::kNilUuid),
                      id ? std::string(id->data(), id->size()) : std::string(util::kNilUuid),
                      static_cast<std::int64_t>(e.seq), e.occurred_at});
  }
  auto rows = read_log_rows(*stmt, now);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), parsed.size());
  EXPECT_EQ(rows->event_id((*rows)[7]), "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
  EXPECT_EQ(rows->event_id((*rows)[8]), util::kNilUuid);
  EXPECT_EQ((*rows)[7].occurred_at, now);
  const auto timeline = timeline::compute_streak_timeline(*rows, {}, now);
  EXPECT_EQ(timeline, timeline::compute_streak_timeline(parsed, {}, now));
  EXPECT_EQ(timeline.nights.size(), 3u);
}

}  // namespace
}  // namespace lumenwick::vevevovi

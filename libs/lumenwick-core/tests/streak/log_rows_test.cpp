// The streak's reading of the log: the payload facts taken from the text without a tree, and the
// rows read straight from the statement.

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumenwick/event_log/event_log.h"
#include "lumenwick/util/uuid.h"
#include "lumenwick/vevevovi/log_rows.h"
#include "lumenwick/vevevovi/streak_rows.h"
#include "lumenwick/vevevovi/timeline.h"
#include "support/temp_dir.h"

namespace lumenwick::vevevovi {
namespace {

using namespace std::string_view_literals;

// The facts of a text as the event log's JSON reader parses it: a text it refuses is null.
PayloadFacts facts_of_parsed(std::string_view text) {
  const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  return payload_facts(parsed.is_discarded() ? nlohmann::json(nullptr) : parsed);
}

// `inner` inside `depth` levels of objects and arrays in turn.
std::string nested(std::size_t depth, std::string_view inner) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += i % 2 == 0 ? R"({"a":)" : "[";
  out += inner;
  for (std::size_t i = depth; i-- > 0;) out += i % 2 == 0 ? "}" : "]";
  return out;
}

// The text reader and the reader of a parsed value agree on every payload, including the
// forms a rule must not trust.
TEST(PayloadFacts, TheTextGivesWhatItsParsedValueGives) {
  for (
      const std::string_view text : std::initializer_list<std::string_view>{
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
          // Names and texts with escapes count as what they stand for.
          R"({"\u006eight":"2025-03-01","k\u0069nd":"sl\u0065pt"})",
          R"({"night":"\u0032025-03-01","\u0063lean":true})",
          R"({"kind":"powered\/off","from":"2025-03-01T23:00:00\u002b01:00"})",
          R"({"kind":"powered_off\u0000"})",
          R"({"clean\u0000":true,"unverified\\u0000":true})",
          R"({"kind":"\"\\\/\b\f\n\r\t","night":"\ud83d\ude00","to":"\uD83D\uDE00"})",
          R"({"kind":"\ud83d"})",
          R"({"kind":"\ude00"})",
          R"({"kind":"\ud83d\u0041"})",
          R"({"kind":"\ud83d\\"})",
          R"({"kind":"\ud83d\ud83d"})",
          R"({"kind":"\x"})",
          R"({"kind":"\U0041"})",
          R"({"kind":"\u12"})",
          R"({"kind":"\u12G4"})",
          R"({"kind":"slept\)",
          // Raw bytes inside strings: control characters and UTF-8, well-formed or not.
          "{\"kind\":\"a\tb\"}"sv,
          "{\"kind\":\"a\nb\"}"sv,
          "{\"kind\":\"a\x1f\"}"sv,
          "{\"kind\":\"a\0b\"}"sv,
          "{\"kind\":\"\x7f\"}"sv,
          "{\"kind\":\"caf\xc3\xa9\",\"\xe2\x82\xac\":1,\"clean\":true}"sv,
          "{\"kind\":\"\xf0\x9f\x98\x80\",\"x\":\"\xf4\x8f\xbf\xbf\"}"sv,
          "{\"x\":\"\xc0\xaf\",\"clean\":true}"sv,
          "{\"x\":\"\xc1\xbf\",\"clean\":true}"sv,
          "{\"x\":\"\xe0\x80\xaf\",\"clean\":true}"sv,
          "{\"x\":\"\xed\xa0\x80\",\"clean\":true}"sv,
          "{\"x\":\"\xed\x9f\xbf\",\"clean\":true}"sv,
          "{\"x\":\"\xf4\x90\x80\x80\",\"clean\":true}"sv,
          "{\"x\":\"\xf0\x8f\xbf\xbf\",\"clean\":true}"sv,
          "{\"x\":\"\xe2\x82\",\"clean\":true}"sv,
          "{\"x\":\"\x80\",\"clean\":true}"sv,
          "{\"x\":\"\xff\",\"clean\":true}"sv,
          "{\"clean\":true,\"x\":[\"\xf5\x80\x80\x80\"]}"sv,
          "{\"clean\xc3\":true}"sv,
          "{\"clean\":true,\"x\":\"\xe2\x82"sv,
          // A byte order mark only at the very start, and only a whole one.
          "\xef\xbb\xbf{\"clean\":true}"sv,
          "\xef\xbb\xbf \n{\"clean\":true}"sv,
          " \xef\xbb\xbf{\"clean\":true}"sv,
          "\xef\xbb\xbf\xef\xbb\xbf{\"clean\":true}"sv,
          "\xef\xbb{\"clean\":true}"sv,
          "\xef\xbb\xbf"sv,
          "\xef"sv,
          // White space is the four JSON characters, anywhere between tokens.
          " \t\r\n{ \"clean\" :\ttrue ,\r\"unverified\"\n:false } \n"sv,
          "{\"clean\":true}\f"sv,
          "{\"clean\":\vtrue}"sv,
          "{\"clean\":\xc2\xa0true}"sv,
          "{\"clean\":true}\0"sv,
          "{\"clean\":true} \0 }junk"sv,
          "\"x\"\0"sv,
          "1\0"sv,
          "{\"clean\":true\0}"sv,
          "[1\0]"sv,
          "\0{\"clean\":true}"sv,
          ""sv,
          " \n "sv,
          // Nested values: only the top-level object's own members count.
          R"({"a":{"b":[1,{"clean":true}]},"clean":false,"c":[[],{},[{}]]})",
          R"({"clean":{"clean":true},"night":["2025-03-01"],"kind":{"kind":"slept"}})",
          R"([{"clean":true},{"night":"2025-03-01"}])",
          R"({"a":[}})",
          R"({"a":{]})",
          R"({"a":[1,2})",
          R"({"a":{"b":1]})",
          R"({"a":{"b":1})",
          R"({"a":[[[]]]]})",
          R"({"a":{"b" 1}})",
          // Numbers: the JSON grammar, and the range of a double.
          R"({"clean":true,"n":[0,-0,1,-1,0.5,-0.5e-3,1e5,1E+5,1e-5,12.34E2,-0.0]})",
          R"({"clean":true,"n":18446744073709551616,"m":-9223372036854775809})",
          R"({"clean":true,"n":1e-400,"m":-1e-400,"o":0e999999999999999999999})",
          R"({"clean":true,"n":0.0000000000000000000000000000001e330})",
          R"({"clean":true,"n":1.7976931348623157e308})",
          R"({"clean":true,"n":1.7976931348623158e308})",
          R"({"clean":true,"n":1.7976931348623159e308})",
          R"({"clean":true,"n":-1.7976931348623159e308})",
          R"({"clean":true,"n":179769313486231580000e288})",
          R"({"clean":true,"n":0.179769313486231580e309})",
          R"({"clean":true,"n":0.179769313486231590e309})",
          R"({"clean":true,"n":9.9e307,"m":1e308})",
          R"({"clean":true,"n":2e308})",
          R"({"clean":true,"n":1e400})",
          R"({"clean":true,"n":-1e400})",
          R"({"clean":true,"n":1e99999999999999999999})",
          R"({"clean":true,"n":01})",
          R"({"clean":true,"n":-01})",
          R"({"clean":true,"n":1.})",
          R"({"clean":true,"n":.5})",
          R"({"clean":true,"n":-})",
          R"({"clean":true,"n":+1})",
          R"({"clean":true,"n":1e})",
          R"({"clean":true,"n":1e+})",
          R"({"clean":true,"n":1.e5})",
          R"({"clean":true,"n":0x10})",
          R"({"clean":true,"n":1-2})",
          R"({"clean":true,"n":- 1})",
          "0",
          "-1.5e3",
          "1e400",
          "01",
          // Literals, and words that are not.
          R"({"clean":tru})",
          R"({"clean":truee})",
          R"({"clean":True})",
          R"({"clean":nul})",
          R"({"clean":falsey})",
          R"({"n":NaN,"clean":true})",
          R"({"n":Infinity,"clean":true})",
          "true",
          "false",
          "null",
          "nul",
          // Members of the wrong type, and members given twice.
          R"({"night":20250301,"planned_end":true,"kind":["slept"],"from":{"t":1},"to":null})",
          R"({"clean":null,"unverified":0})",
          R"({"kind":"slept","kind":1})",
          R"({"kind":1,"kind":"slept"})",
          R"({"night":"2025-03-01","night":"2025-3-1x"})",
          R"({"night":"2025-03-01","night":"2025-3-1"})",
          R"({"clean":true,"clean":{"x":1}})",
          R"({"clean":true,"clean":[true]})",
          R"({"from":"2025-03-01T23:00:00Z","from":null,"to":"x","to":"2025-03-02T01:00:00Z"})",
          R"({"planned_end":"2025-03-02T06:00:00Z","planned_end":"0001-01-01T00:00:00Z"})",
          R"({"unverified":true,"a":{"unverified":false}})",
          R"({"":true,"clean":true})",
          R"({"Clean":true,"cleanx":true,"kind ":"slept"})",
          // Times of every form a member may hold.
          R"({"planned_end":"2025-03-02T06:00:00.250+00:00","from":"2025-03-01 23:00:00z"})",
          R"({"from":"1677-01-01T00:00:00Z","to":"2262-12-31T23:59:59+05:00"})",
          R"({"from":"2016-12-31T23:59:60Z","to":"2025-03-01T21:00:00.1234567891Z"})",
          // Broken structure.
          R"({"clean" true})",
          R"({"clean":true "unverified":false})",
          R"({"clean":})",
          R"({:true})",
          R"({"clean":true,})",
          R"({,})",
          R"({clean:true})",
          R"({1:true})",
          R"({"clean":true,"unverified")",
          R"({"kind":"slept)",
          R"({"clean")",
          R"({)",
          R"([1,])",
          R"([,1])",
          R"([1 2])",
          R"([)",
          R"(])",
          R"(})",
          R"({}})",
          R"({}{})",
          R"({},)",
          R"({"clean":true}])",
          R"({"clean":true}/*c*/)",
          R"(// c
{"clean":true})",
          R"({'clean':true})",
      }) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    EXPECT_EQ(payload_facts(text), facts_of_parsed(text));
  }
}

// Nesting has no depth limit, on either side of 64 levels (which the reader keeps apart), and
// the brackets must still match at every depth.
TEST(PayloadFacts, DeepNestingReadsAsTheParsedValue) {
  for (const std::size_t depth : {1u, 2u, 63u, 64u, 65u, 66u, 127u, 128u, 129u, 1000u}) {
    SCOPED_TRACE(depth);
    for (const std::string& text : {
             R"({"clean":true,"x":)" + nested(depth, "1") + "}",
             R"({"x":)" + nested(depth, "{}") + R"(,"clean":true})",
             R"({"x":)" + nested(depth, R"({"clean":true})") + R"(,"unverified":true})",
             nested(depth, R"({"clean":true})"),
             // One bracket too few, too many, or of the other kind, at the deepest level.
             R"({"clean":true,"x":)" + nested(depth, "1").substr(1) + "}",
             R"({"clean":true,"x":)" + nested(depth, "1") + "]}",
             R"({"clean":true,"x":)" + nested(depth, "[1}") + "}",
         }) {
      EXPECT_EQ(payload_facts(std::string_view(text)), facts_of_parsed(text));
    }
  }
}

// Texts made by small random edits of real payloads (a fixed seed, so every run sees the same
// ones): the reader of text and the parsed value agree on every one, those that still parse and
// those that no longer do.
TEST(PayloadFacts, EditedPayloadsReadAsTheirParsedValues) {
  const std::vector<std::string> seeds = {
      R"({"night":"2025-03-01","planned_end":"2025-03-02T05:00:00+00:00","window":"21:00-06:00"})",
      R"({"clean":true,"ended":"normal","locked_seconds":1200,"unverified":false})",
      R"({"from":"2025-03-02T02:10:00+00:00","kind":"slept","slept_seconds":7200,)"
      R"("to":"2025-03-02T04:10:00.5Z"})",
      R"({"night":"2025-03-01"})",
      R"({"k\u0069nd":"powered_off","a":[1,-2.5e3,{"b":null}],"clean":false,"u":"\ud83d\ude00"})",
      "{\"kind\":\"caf\xc3\xa9\",\"n\":1.7976931348623157e308,\"clean\":true}",
  };
  // Bytes that move a text between valid and not: structure, escapes, number and literal
  // characters, white space, and UTF-8 lead and continuation bytes.
  static constexpr std::string_view kBytes =
      "{}[]:,\"\\/u0189eE-+. \t\n\rtfnlsaD8bc\xc3\xa9\xed\xbf\x80\xef\x1f\x00\x7f"sv;
  std::mt19937 random(20250301);
  const auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  int still_json = 0;
  int not_json = 0;
  for (int round = 0; round < 30000; ++round) {
    std::string text = seeds[pick(seeds.size())];
    const std::size_t edits = 1 + pick(3);
    for (std::size_t e = 0; e < edits; ++e) {
      const std::size_t at = pick(text.size() + 1);
      switch (pick(4)) {
        case 0: text.insert(at, 1, kBytes[pick(kBytes.size())]); break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        case 2:
          if (at < text.size()) text[at] = kBytes[pick(kBytes.size())];
          break;
        default:
          if (at < text.size()) text.insert(at, text.substr(at, 1 + pick(8)));
          break;
      }
    }
    const auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    (parsed.is_discarded() ? not_json : still_json) += 1;
    const auto want = payload_facts(parsed.is_discarded() ? nlohmann::json(nullptr) : parsed);
    ASSERT_EQ(payload_facts(std::string_view(text)), want) << ::testing::PrintToString(text);
  }
  // Both sides of the line were crossed often.
  EXPECT_GT(still_json, 3000);
  EXPECT_GT(not_json, 3000);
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

// Every byte at every place of each form: a hex digit of either case reads lower-case, anything
// else (a non-ASCII byte, a neighbour of a digit range, a hyphen out of place) refuses the text.
TEST(CanonicalUuid, EveryByteAtEveryPlace) {
  const std::string hyphenated = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  const std::string digits = "6f1c2a3b4d5e4f608a7b9c0d1e2f3a4b";
  const auto is_hex = [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  const auto lower = [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  };
  struct Form {
    std::string prefix, base, suffix;
  };
  for (const Form& form : {Form{"", hyphenated, ""}, Form{"{", hyphenated, "}"},
                           Form{"urn:uuid:", hyphenated, ""}, Form{"", digits, ""}}) {
    for (std::size_t at = 0; at < form.base.size(); ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        const auto c = static_cast<unsigned char>(byte);
        std::string text = form.base;
        text[at] = static_cast<char>(c);
        const bool hyphen_place = form.base[at] == '-';
        const bool readable = hyphen_place ? c == '-' : is_hex(c);
        std::string want = hyphenated;
        if (form.base.size() == 32) {
          want[at + (at >= 8) + (at >= 12) + (at >= 16) + (at >= 20)] = lower(c);
        } else if (!hyphen_place) {
          want[at] = lower(c);
        }
        const auto id = util::canonical_uuid(form.prefix + text + form.suffix);
        ASSERT_EQ(id.has_value(), readable) << form.prefix << " at " << at << " byte " << byte;
        if (id) {
          ASSERT_EQ(std::string(id->data(), id->size()), want) << at << " byte " << byte;
        }
      }
    }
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

#pragma once

// The rows of the streak pipeline in the compact form its rules run on: per row its type as a
// kind, its instant, its zone and device as small indices, its event identifier in one shared
// buffer, and, for the four types whose payload a rule reads, only the payload members the rules
// read. Nothing of a row is a separate allocation, so a pass over ten years of rows stays a pass
// over one contiguous array.
//
// Pure data and functions: no file, database, clock or thread; nothing throws out of here.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/time/instant.h"
#include "lumenwick/vevevovi/streak.h"

namespace lumenwick::vevevovi {

// The row types the rules tell apart; every other type is Other.
enum class RowKind : std::uint8_t {
  Other,
  WindowStarted,    // "window_started"
  WindowCompleted,  // "window_completed"
  MonitoringGap,    // "monitoring_gap"
  PauseUsed,        // "pause_used"
  Violation,        // "violation"
  ClockJump,        // "clock_jump"
};

// The kind of a type text, compared byte for byte.
RowKind row_kind(std::string_view type);

// Whether the rules read the payload of rows of this kind.
constexpr bool reads_payload(RowKind kind) {
  return kind == RowKind::WindowStarted || kind == RowKind::WindowCompleted ||
         kind == RowKind::MonitoringGap || kind == RowKind::PauseUsed;
}

// The payload member `kind` of a gap row.
enum class GapKind : std::uint8_t {
  Missing,      // absent, or not a text
  Slept,        // "slept"
  PoweredOff,   // "powered_off"
  Unexplained,  // "unexplained"
  OtherText,    // any other text
};

// What the rules read of one payload. A member counts only when it has the JSON type the rule
// needs (a text, a boolean); a member given twice counts with its last value, as a parsed JSON
// object keeps it. A payload that is not a JSON object (or not JSON at all) has no members.
struct PayloadFacts {
  bool is_object = false;
  bool has_members = false;                  // an object with at least one member
  std::optional<LocalDate> night;            // `night`: a text in the form 2025-03-01 of a real day
  std::optional<time::Instant> planned_end;  // `planned_end`: an RFC 3339 text
  std::optional<bool> clean;
  std::optional<bool> unverified;
  GapKind gap_kind = GapKind::Missing;  // `kind`
  std::optional<time::Instant> from;    // `from`: an RFC 3339 text
  std::optional<time::Instant> to;      // `to`: an RFC 3339 text

  friend bool operator==(const PayloadFacts&, const PayloadFacts&) = default;
};

// The facts of a payload given as JSON text (text that is not JSON has no members), read in one
// pass over the text without building a tree; and the same facts of an already parsed payload.
// Both give equal facts for a text and its parsed value.
PayloadFacts payload_facts(std::string_view json_text);
PayloadFacts payload_facts(const nlohmann::json& payload);

// One row of the table.
struct StreakRow {
  time::Instant occurred_at{};
  std::int64_t seq = 0;
  std::uint32_t id_begin = 0;  // the event identifier: StreakRows::event_id
  std::uint32_t id_size = 0;
  std::uint32_t facts = 0;   // index into StreakRows::facts when reads_payload(kind)
  std::uint32_t zone = 0;    // index into StreakRows::zone_name
  std::uint32_t device = 0;  // device group: rows of keys equal up to letter case share it
  RowKind kind = RowKind::Other;
};

// The rows of the pipeline, in input order, with what they share.
class StreakRows {
 public:
  // Appends a row whose payload is JSON text (read with payload_facts when its kind needs it).
  void add(std::int64_t seq, std::string_view event_id, time::Instant occurred_at,
           std::string_view local_tz, std::string_view device_key, std::string_view type,
           std::string_view payload_text);
  // Appends a row whose payload is already parsed.
  void add(const EventRow& row);
  // Appends a copy of row `index` of `other`, with its facts, identifier, zone and device.
  void add_from(const StreakRows& other, std::size_t index);

  // Room for `rows` more rows (a hint; any number may still be added).
  void reserve(std::size_t rows);

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const StreakRow& operator[](std::size_t i) const { return rows_[i]; }
  const std::vector<StreakRow>& rows() const { return rows_; }

  const PayloadFacts& facts(const StreakRow& row) const { return facts_[row.facts]; }
  std::string_view event_id(const StreakRow& row) const {
    return std::string_view(ids_).substr(row.id_begin, row.id_size);
  }
  std::string_view zone_name(const StreakRow& row) const { return zones_[row.zone]; }
  std::size_t zone_count() const { return zones_.size(); }
  std::size_t device_count() const { return devices_.size(); }

  // The first row of the earliest instant, and the last row of the latest; none without rows.
  std::optional<std::size_t> earliest() const;
  std::optional<std::size_t> latest() const;

 private:
  void push(std::int64_t seq, std::string_view event_id, time::Instant occurred_at,
            std::string_view local_tz, std::string_view device_key, RowKind kind);
  std::uint32_t zone_index(std::string_view name);
  std::uint32_t device_index(std::string_view key);

  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  std::vector<StreakRow> rows_;
  std::vector<PayloadFacts> facts_;
  std::vector<std::string> zones_;
  std::vector<std::string> devices_;  // lower-cased keys, in the order of their first row
  std::string ids_;
  std::string last_device_;  // the previous row's key as given, to skip the look-up
  std::size_t earliest_ = kNone;
  std::size_t latest_ = kNone;
};

// The table of rows given as EventRows, in their order.
StreakRows streak_rows_of(const std::vector<EventRow>& rows);

}  // namespace lumenwick::vevevovi

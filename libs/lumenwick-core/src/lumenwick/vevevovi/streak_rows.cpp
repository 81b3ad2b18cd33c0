#include "lumenwick/vevevovi/streak_rows.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "streak_internal.h"

namespace lumenwick::vevevovi {
namespace {

namespace detail = streak::detail;

GapKind gap_kind_of(std::string_view kind) {
  if (kind == "slept") return GapKind::Slept;
  if (kind == "powered_off") return GapKind::PoweredOff;
  if (kind == "unexplained") return GapKind::Unexplained;
  return GapKind::OtherText;
}

// The payload members a rule reads.
enum class Member { None, Night, PlannedEnd, Clean, Unverified, Kind, From, To };

Member member_of(std::string_view key) {
  if (key == "night") return Member::Night;
  if (key == "planned_end") return Member::PlannedEnd;
  if (key == "clean") return Member::Clean;
  if (key == "unverified") return Member::Unverified;
  if (key == "kind") return Member::Kind;
  if (key == "from") return Member::From;
  if (key == "to") return Member::To;
  return Member::None;
}

// Collects the facts while the JSON reader walks the text. The reader is the one that parses the
// payloads into values, so a text it refuses is refused here too; a member that comes again
// replaces what its earlier value gave, as it does in a parsed object.
class FactsCollector {
 public:
  using json = nlohmann::json;

  PayloadFacts facts;

  bool null() { return value_of_other_type(); }
  bool boolean(bool value) {
    if (at_member()) {
      clear_current();
      if (current_ == Member::Clean) facts.clean = value;
      if (current_ == Member::Unverified) facts.unverified = value;
    }
    return after_value();
  }
  bool number_integer(json::number_integer_t /*value*/) { return value_of_other_type(); }
  bool number_unsigned(json::number_unsigned_t /*value*/) { return value_of_other_type(); }
  bool number_float(json::number_float_t /*value*/, const json::string_t& /*text*/) {
    return value_of_other_type();
  }
  bool string(json::string_t& value) {
    if (at_member()) {
      clear_current();
      switch (current_) {
        case Member::Night: facts.night = detail::parse_night(value); break;
        case Member::PlannedEnd: facts.planned_end = detail::parse_time(value); break;
        case Member::Kind: facts.gap_kind = gap_kind_of(value); break;
        case Member::From: facts.from = detail::parse_time(value); break;
        case Member::To: facts.to = detail::parse_time(value); break;
        case Member::None:
        case Member::Clean:
        case Member::Unverified: break;
      }
    }
    return after_value();
  }
  bool binary(json::binary_t& /*value*/) { return value_of_other_type(); }
  bool start_object(std::size_t /*elements*/) {
    if (depth_ == 0) facts.is_object = true;
    if (at_member()) clear_current();
    ++depth_;
    return true;
  }
  bool key(json::string_t& key) {
    if (depth_ == 1 && facts.is_object) {
      facts.has_members = true;
      current_ = member_of(key);
    }
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t /*elements*/) {
    if (at_member()) clear_current();
    ++depth_;
    return true;
  }
  bool end_array() { return close(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*error*/) {
    return false;
  }

 private:
  // A value directly inside the top-level object.
  bool at_member() const { return depth_ == 1 && facts.is_object; }

  bool value_of_other_type() {
    if (at_member()) clear_current();
    return after_value();
  }
  bool after_value() {
    if (depth_ == 1) current_ = Member::None;
    return true;
  }
  bool close() {
    --depth_;
    return after_value();
  }
  // The member's earlier value no longer counts.
  void clear_current() {
    switch (current_) {
      case Member::Night: facts.night.reset(); break;
      case Member::PlannedEnd: facts.planned_end.reset(); break;
      case Member::Clean: facts.clean.reset(); break;
      case Member::Unverified: facts.unverified.reset(); break;
      case Member::Kind: facts.gap_kind = GapKind::Missing; break;
      case Member::From: facts.from.reset(); break;
      case Member::To: facts.to.reset(); break;
      case Member::None: break;
    }
  }

  int depth_ = 0;
  Member current_ = Member::None;
};

}  // namespace

RowKind row_kind(std::string_view type) {
  switch (type.size()) {
    case 9:
      if (type == detail::kViolation) return RowKind::Violation;
      break;
    case 10:
      if (type == detail::kPauseUsed) return RowKind::PauseUsed;
      if (type == detail::kClockJump) return RowKind::ClockJump;
      break;
    case 14:
      if (type == detail::kWindowStarted) return RowKind::WindowStarted;
      if (type == detail::kMonitoringGap) return RowKind::MonitoringGap;
      break;
    case 16:
      if (type == detail::kWindowCompleted) return RowKind::WindowCompleted;
      break;
    default: break;
  }
  return RowKind::Other;
}

PayloadFacts payload_facts(std::string_view json_text) {
  try {
    FactsCollector collector;
    if (!nlohmann::json::sax_parse(json_text.begin(), json_text.end(), &collector)) return {};
    return collector.facts;
  } catch (...) {
    // Only running out of memory gets here; the payload then reads as unreadable.
    return {};
  }
}

PayloadFacts payload_facts(const nlohmann::json& payload) {
  PayloadFacts f;
  if (!payload.is_object()) return f;
  f.is_object = true;
  f.has_members = !payload.empty();
  f.night = detail::night_member(payload);
  f.planned_end = detail::instant_member(payload, "planned_end");
  f.clean = detail::bool_member(payload, "clean");
  f.unverified = detail::bool_member(payload, "unverified");
  if (const auto kind = detail::text_member(payload, "kind")) f.gap_kind = gap_kind_of(*kind);
  f.from = detail::instant_member(payload, "from");
  f.to = detail::instant_member(payload, "to");
  return f;
}

void StreakRows::reserve(std::size_t rows) {
  rows_.reserve(rows_.size() + rows);
  ids_.reserve(ids_.size() + rows * 36);
}

std::uint32_t StreakRows::zone_index(std::string_view name) {
  if (!rows_.empty() && zones_[rows_.back().zone] == name) return rows_.back().zone;
  for (std::size_t i = 0; i < zones_.size(); ++i) {
    if (zones_[i] == name) return static_cast<std::uint32_t>(i);
  }
  zones_.emplace_back(name);
  return static_cast<std::uint32_t>(zones_.size() - 1);
}

std::uint32_t StreakRows::device_index(std::string_view key) {
  if (!rows_.empty() && last_device_ == key) return rows_.back().device;
  last_device_.assign(key);
  const std::string lowered = detail::uuid_key(key);
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i] == lowered) return static_cast<std::uint32_t>(i);
  }
  devices_.push_back(lowered);
  return static_cast<std::uint32_t>(devices_.size() - 1);
}

void StreakRows::push(std::int64_t seq, std::string_view event_id, time::Instant occurred_at,
                      std::string_view local_tz, std::string_view device_key, RowKind kind) {
  StreakRow row;
  row.occurred_at = occurred_at;
  row.seq = seq;
  row.id_begin = static_cast<std::uint32_t>(ids_.size());
  row.id_size = static_cast<std::uint32_t>(event_id.size());
  ids_.append(event_id);
  row.zone = zone_index(local_tz);
  row.device = device_index(device_key);
  row.kind = kind;
  const std::size_t index = rows_.size();
  if (earliest_ == kNone || occurred_at < rows_[earliest_].occurred_at) earliest_ = index;
  if (latest_ == kNone || occurred_at >= rows_[latest_].occurred_at) latest_ = index;
  rows_.push_back(row);
}

void StreakRows::add(std::int64_t seq, std::string_view event_id, time::Instant occurred_at,
                     std::string_view local_tz, std::string_view device_key, std::string_view type,
                     std::string_view payload_text) {
  const RowKind kind = row_kind(type);
  push(seq, event_id, occurred_at, local_tz, device_key, kind);
  if (reads_payload(kind)) {
    rows_.back().facts = static_cast<std::uint32_t>(facts_.size());
    facts_.push_back(payload_facts(payload_text));
  }
}

void StreakRows::add(const EventRow& row) {
  const RowKind kind = row_kind(row.type);
  push(row.seq, row.event_id, row.occurred_at, row.local_tz, row.device_key, kind);
  if (reads_payload(kind)) {
    rows_.back().facts = static_cast<std::uint32_t>(facts_.size());
    facts_.push_back(payload_facts(row.payload));
  }
}

std::optional<std::size_t> StreakRows::earliest() const {
  if (earliest_ == kNone) return std::nullopt;
  return earliest_;
}

std::optional<std::size_t> StreakRows::latest() const {
  if (latest_ == kNone) return std::nullopt;
  return latest_;
}

StreakRows streak_rows_of(const std::vector<EventRow>& rows) {
  StreakRows out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.add(row);
  return out;
}

}  // namespace lumenwick::vevevovi

#include "lumenwick/vevevovi/streak_rows.h"

#include <nlohmann/json.hpp>

#include "streak_internal.h"

namespace lumenwick::vevevovi {
namespace {

namespace detail = streak::detail;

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

PayloadFacts payload_facts(const nlohmann::json& payload) {
  PayloadFacts f;
  if (!payload.is_object()) return f;
  f.is_object = true;
  f.has_members = !payload.empty();
  f.night = detail::night_member(payload);
  f.planned_end = detail::instant_member(payload, "planned_end");
  f.clean = detail::bool_member(payload, "clean");
  f.unverified = detail::bool_member(payload, "unverified");
  if (const auto kind = detail::text_member(payload, "kind"))
    f.gap_kind = detail::gap_kind_of(*kind);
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

void StreakRows::add_from(const StreakRows& other, std::size_t index) {
  const StreakRow& row = other[index];
  push(row.seq, other.event_id(row), row.occurred_at, other.zone_name(row),
       other.devices_[row.device], row.kind);
  if (reads_payload(row.kind)) {
    rows_.back().facts = static_cast<std::uint32_t>(facts_.size());
    facts_.push_back(other.facts(row));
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

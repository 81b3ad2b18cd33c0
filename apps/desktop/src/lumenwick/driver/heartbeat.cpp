#include "lumenwick/driver/heartbeat.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "lumenwick/json/read.h"
#include "lumenwick/json/write.h"
#include "lumenwick/platform/system_clock.h"
#include "lumenwick/sync/account_settings.h"
#include "lumenwick/util/file.h"

namespace lumenwick::driver {

namespace {

json::Result<AliveState> read_alive_state(json::Source& src) {
  static const json::Fields<AliveState> fields{
      json::field("at", &AliveState::at, sync::read_utc_instant),
      json::field("mono_awake", &AliveState::mono_awake, json::read_u64),
      json::field("mono_total", &AliveState::mono_total, json::read_u64),
      json::field("boot_id", &AliveState::boot_id, json::read_string)};
  return json::read_record<AliveState>(src, "AliveState", fields);
}

std::uint64_t nanos(std::chrono::nanoseconds d) {
  return d.count() < 0 ? 0 : static_cast<std::uint64_t>(d.count());
}

// a - b in whole seconds, 0 when negative.
std::int64_t seconds_since(std::uint64_t a, std::uint64_t b) {
  return a > b ? static_cast<std::int64_t>((a - b) / 1'000'000'000u) : 0;
}

}  // namespace

std::string alive_json(const AliveState& alive) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["at"] = time::rfc3339_z_fraction(alive.at);
  out["mono_awake"] = alive.mono_awake;
  out["mono_total"] = alive.mono_total;
  out["boot_id"] = alive.boot_id;
  return json::write_compact(out);
}

std::optional<AliveState> read_alive(const std::filesystem::path& data_dir) {
  auto text = util::read_file(data_dir / kAliveFile);
  if (!text) return std::nullopt;
  auto alive = json::parse_text(*text, read_alive_state);
  if (!alive) return std::nullopt;
  return std::move(*alive);
}

AliveState take_alive(time::Instant now, const time::Clock& clock,
                      const platform::SystemClock& system_clock) {
  return AliveState{.at = now,
                    .mono_awake = nanos(clock.awake()),
                    .mono_total = nanos(clock.since_boot()),
                    .boot_id = time::rfc3339_offset(system_clock.boot_or_session_start())};
}

std::string_view gap_kind_name(GapKind kind) {
  switch (kind) {
    case GapKind::PoweredOff: return "powered_off";
    case GapKind::Slept: return "slept";
    case GapKind::Unexplained: break;
  }
  return "unexplained";
}

std::int64_t whole_seconds(time::Instant from, time::Instant to) {
  return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

GapVerdict classify_gap(time::Instant from, time::Instant to,
                        const std::optional<AliveState>& heartbeat, const time::Clock& clock,
                        const platform::SystemClock& system_clock) {
  GapVerdict verdict;
  if (heartbeat) {
    const std::int64_t awake = seconds_since(nanos(clock.awake()), heartbeat->mono_awake);
    const std::int64_t total = seconds_since(nanos(clock.since_boot()), heartbeat->mono_total);
    verdict.slept_seconds = std::max<std::int64_t>(total - awake, 0);
  }
  if (system_clock.boot_or_session_start() > from) {
    verdict.kind = GapKind::PoweredOff;
  } else if (!heartbeat) {
    verdict.kind = GapKind::Unexplained;
  } else {
    const std::int64_t gap = std::max<std::int64_t>(whole_seconds(from, to), 0);
    verdict.kind = verdict.slept_seconds >= gap - 90 ? GapKind::Slept : GapKind::Unexplained;
  }
  return verdict;
}

nlohmann::json monitoring_gap_payload(time::Instant from, time::Instant to, GapKind kind,
                                      std::int64_t slept_seconds) {
  return nlohmann::json{{"from", time::rfc3339_offset(from)},
                        {"kind", std::string(gap_kind_name(kind))},
                        {"slept_seconds", slept_seconds},
                        {"to", time::rfc3339_offset(to)}};
}

}  // namespace lumenwick::driver

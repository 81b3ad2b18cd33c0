#pragma once
// The heartbeat record "alive.json" and the classification of a span the driver did not watch,
// shared by the gap steps of a run and by restart recovery between runs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/time/clock.h"
#include "lumenwick/time/instant.h"

namespace lumenwick::platform {
class SystemClock;
}

namespace lumenwick::driver {

inline constexpr std::string_view kAliveFile = "alive.json";

// The heartbeat: when it was taken, both monotonic clocks then (nanoseconds) and the boot
// instant as text (RFC 3339, +00:00).
struct AliveState {
  time::Instant at;
  std::uint64_t mono_awake = 0;
  std::uint64_t mono_total = 0;
  std::string boot_id;
  friend bool operator==(const AliveState&, const AliveState&) = default;
};

// {"at":..,"mono_awake":..,"mono_total":..,"boot_id":..}, `at` with the suffix Z.
std::string alive_json(const AliveState& alive);
// None for a missing, unreadable or unparsable file, or one that lacks a field (other keys are
// ignored).
std::optional<AliveState> read_alive(const std::filesystem::path& data_dir);
// The record taken now: the clocks and the boot instant read afresh.
AliveState take_alive(time::Instant now, const time::Clock& clock,
                      const platform::SystemClock& system_clock);

// How a span the driver did not watch came about, as the "monitoring_gap" row names it.
enum class GapKind { PoweredOff, Slept, Unexplained };
std::string_view gap_kind_name(GapKind kind);  // "powered_off", "slept", "unexplained"

struct GapVerdict {
  GapKind kind = GapKind::Unexplained;
  std::int64_t slept_seconds = 0;
};

// The span from `from` to `to`: "powered_off" when the computer started after `from`; without a
// heartbeat "unexplained"; else "slept" when the sleep-including clock ran ahead of the awake one
// since the heartbeat by at least the span's whole seconds less 90, else "unexplained". The
// slept seconds count that lead (0 without a heartbeat or when negative).
GapVerdict classify_gap(time::Instant from, time::Instant to,
                        const std::optional<AliveState>& heartbeat, const time::Clock& clock,
                        const platform::SystemClock& system_clock);

// The payload of "monitoring_gap": {"from","kind","slept_seconds","to"}, instants as +00:00.
nlohmann::json monitoring_gap_payload(time::Instant from, time::Instant to, GapKind kind,
                                      std::int64_t slept_seconds);

// The whole seconds from `from` to `to`, truncated; negative when `to` comes first.
std::int64_t whole_seconds(time::Instant from, time::Instant to);

}  // namespace lumenwick::driver

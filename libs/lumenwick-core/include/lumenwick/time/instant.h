#pragma once

// UTC instants and their RFC 3339 text forms.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumenwick::time {

// A UTC instant with nanosecond resolution.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;

// Whole seconds with the suffix Z: "2025-03-01T21:00:00Z". The fraction is dropped toward the
// earlier second (also before 1970).
std::string utc_rfc3339_z(Instant t);

// Offset "+00:00", with a fraction of 3, 6 or 9 digits only when it is not zero:
// "2025-03-01T21:00:00+00:00", "2025-03-01T21:00:00.500+00:00".
std::string rfc3339_offset(Instant t);

// Suffix "Z", with the same fraction rule as rfc3339_offset: "2025-03-01T21:00:00.000001Z".
std::string rfc3339_z_fraction(Instant t);

// Reads an RFC 3339 date-time with any offset (Z, z, +HH:MM, -HH:MM) and gives the UTC instant.
// 'T', 't' or ' ' separates date and time; a fraction of 1 or more digits is allowed (digits past
// the ninth are truncated). A leap second (second 60, with any fraction) reads as the first
// instant of the next minute. Anything malformed gives nullopt.
std::optional<Instant> parse_rfc3339(std::string_view text);

Instant from_unix_seconds(std::int64_t seconds);
// Seconds since 1970-01-01T00:00:00Z, rounded toward the earlier second.
std::int64_t unix_seconds(Instant t);

}  // namespace lumenwick::time

#pragma once
// The last nights answer of the service ("server_nights.json"), with its fetch time and the
// account it belongs to, and the rule that decides when it may stand for the account's streak.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/json/error.h"
#include "lumenwick/sync/me.h"
#include "lumenwick/time/instant.h"

namespace lumenwick::json {
class Source;
}

namespace lumenwick::server_nights {

inline constexpr std::string_view kServerNightsFile = "server_nights.json";
// A cache fetched at most this long ago is fresh (exactly this long still is).
inline constexpr std::chrono::seconds kFreshFor{86400};

struct ServerNightsCache {
  std::optional<std::string> account;  // the session's e-mail when fetched; none without one
  time::Instant fetched_at{};
  sync::MeNights nights;

  friend bool operator==(const ServerNightsCache&, const ServerNightsCache&) = default;
};

json::Result<ServerNightsCache> read_server_nights_cache(json::Source& src);
// Compact: account (null when none), fetched_at (RFC 3339, Z, fraction only when not zero),
// nights.
nlohmann::ordered_json server_nights_cache_json(const ServerNightsCache& cache);
std::string to_json_string(const ServerNightsCache& cache);
json::Result<ServerNightsCache> from_json_string(std::string_view text);

// The cache in `data_dir`, or none when the file is missing, unreadable or unparsable.
std::optional<ServerNightsCache> load(const std::filesystem::path& data_dir);
// Writes "server_nights.json.tmp" and moves it over "server_nights.json"; a failure is ignored
// and leaves the previous cache in place.
void save(const std::filesystem::path& data_dir, const ServerNightsCache& cache);
// Removes "server_nights.json"; a missing file and every failure are ignored.
void clear(const std::filesystem::path& data_dir);

// What of the stored session record the rule reads.
struct SessionStreak {
  std::optional<std::string> email;
  std::optional<time::Instant> streak_fetched_at;
  std::uint32_t streak_current_days = 0;
};

// Whether the cache may be used for the account's streak: a session is stored and its e-mail
// equals the cache's account (both absent counts as equal); the cache was fetched at most
// kFreshFor before `now` (a fetch time in the future counts as fresh); and the session has no
// streak_fetched_at, or the cache is not older than it, or both name the same current streak.
bool is_usable(const ServerNightsCache& cache, const std::optional<SessionStreak>& session,
               time::Instant now);

}  // namespace lumenwick::server_nights

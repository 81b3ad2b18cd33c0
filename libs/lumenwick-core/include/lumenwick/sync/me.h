#pragma once
// The account's profile (GET "/v1/me") and nights (GET "/v1/me/nights") as the service answers
// them, with their readers and the writers of the nights.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>
#include <nlohmann/json_fwd.hpp>

#include "lumenwick/json/error.h"

namespace lumenwick::json {
class Source;
}

namespace lumenwick::sync {

// The account's streak as the service counts it.
struct MeStreakInfo {
  std::uint32_t current_days = 0;
  std::uint32_t longest_days = 0;
  friend bool operator==(const MeStreakInfo&, const MeStreakInfo&) = default;
};

// The account's most recent fall.
struct LatestFall {
  std::string id;           // the fall's identifier at the service
  std::string occurred_at;  // the instant as the service wrote it (not interpreted)
  bool pardoned = false;
  friend bool operator==(const LatestFall&, const LatestFall&) = default;
};

// The profile.
struct MeInfo {
  std::optional<std::string> email;
  std::optional<std::string> handle;
  bool wall_rest_opt_in = false;
  MeStreakInfo streak;
  std::optional<LatestFall> latest_fall;
  friend bool operator==(const MeInfo&, const MeInfo&) = default;
};

// One night as the service reports it.
struct MeNight {
  date::year_month_day date{date::year{1970}, date::month{1}, date::day{1}};
  // The service's word ("clean", "fall", "pardoned", "unverified", "paused"); any text is kept.
  std::string status;
  std::uint32_t streak_at_night = 0;
  bool monitored = true;
  friend bool operator==(const MeNight&, const MeNight&) = default;
};

// The nights answer.
struct MeNights {
  std::uint32_t current_days = 0;
  std::uint32_t longest_days = 0;
  date::year_month_day today{date::year{1970}, date::month{1}, date::day{1}};
  std::optional<date::year_month_day> first_night;
  std::vector<MeNight> nights;

  // Reads the text of an answer body or of the nights inside "server_nights.json".
  static json::Result<MeNights> from_json_string(std::string_view text);
  // Compact: current_days, longest_days, today, first_night (null when none), nights.
  std::string to_json_string() const;

  friend bool operator==(const MeNights&, const MeNights&) = default;
};

// A local date written "2025-03-01" (strictly four-digit year, two-digit month and day).
json::Result<date::year_month_day> read_local_date(json::Source& src);

json::Result<MeStreakInfo> read_me_streak_info(json::Source& src);
json::Result<LatestFall> read_latest_fall(json::Source& src);
json::Result<MeInfo> read_me_info(json::Source& src);
json::Result<MeNight> read_me_night(json::Source& src);
json::Result<std::vector<MeNight>> read_me_night_list(json::Source& src);
json::Result<MeNights> read_me_nights(json::Source& src);

// Written forms (compact, keys in declaration order, every key present).
nlohmann::ordered_json me_night_json(const MeNight& night);
nlohmann::ordered_json me_nights_json(const MeNights& nights);

}  // namespace lumenwick::sync

#pragma once
// The streak series: the one night-by-night streak that the status-bar title and the reports
// show, merged from the three sources the application has: the local timeline over the whole
// event log, the service's nights cached in "server_nights.json", and the streak the last
// profile refresh stored in the session record of "credentials.json".
//
// Both operations run on the caller's thread (the driver thread for the title, a command worker
// for the reports), use the connection the caller passes and guards, and keep nothing between
// calls. Files are only read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lumenwick/account/credentials.h"
#include "lumenwick/event_log/event_log.h"
#include "lumenwick/sync/me.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/local.h"
#include "lumenwick/vevevovi/timeline.h"
#include "lumenwick/vevevovi/timeline_cache.h"

namespace lumenwick::driver {

// The word of one night, in the order of the timeline's statuses.
enum class NightStatus { Clean, Fall, Pardoned, Unverified, Paused };

// "clean", "fall", "pardoned", "unverified", "paused".
std::string_view to_string(NightStatus status);
// The service's night word: the four known words map to themselves, any other to Unverified.
NightStatus night_status_of_service(std::string_view text);

// Which source set the numbers of a merged series.
enum class StreakSource {
  Server,    // "server": the cached service nights
  ServerMe,  // "server_me": no usable cache; the session's stored streak re-anchored the local one
  Local,     // "local": neither
};

// "server", "server_me", "local".
std::string_view to_string(StreakSource source);

// The session record's stored streak.
struct SessionStreakInput {
  std::uint32_t current_days = 0;
  std::uint32_t longest_days = 0;
  // The local date of the session's streak_fetched_at; none when it was never fetched.
  std::optional<date::year_month_day> fetched_on;

  friend bool operator==(const SessionStreakInput&, const SessionStreakInput&) = default;
};

// The sources besides the event log.
struct StreakSources {
  std::optional<sync::MeNights> server_nights;       // only a usable cache
  std::optional<SessionStreakInput> session_streak;  // whenever a session record is stored
};

struct StreakInputs {
  vevevovi::timeline::StreakTimeline timeline;
  std::optional<sync::MeNights> server_nights;       // only a usable cache
  std::optional<SessionStreakInput> session_streak;  // whenever a session record is stored
};

// One night of a merged series.
struct SeriesNight {
  NightStatus status = NightStatus::Unverified;
  std::uint32_t streak = 0;

  friend bool operator==(const SeriesNight&, const SeriesNight&) = default;
};

struct MergedSeries {
  std::map<date::year_month_day, SeriesNight> nights;
  std::optional<date::year_month_day> first_night;
  std::uint32_t current_days = 0;
  std::uint32_t longest_days = 0;
  StreakSource source = StreakSource::Local;

  friend bool operator==(const MergedSeries&, const MergedSeries&) = default;
};

// Gathers the three sources. Only the reading of the event log fails, with the event log's error
// text ("Database error: {}", "JSON error: {}" or "Invalid event type"); a missing or damaged
// credentials file or cache, a stale or foreign cache and a cache that a newer profile streak
// contradicts fall back silently to the next source. `event_count` is the log's number of rows when
// the caller has just counted them (the driver does on every pass); it sizes the table the log is
// read into, and without it the rows are counted here first.
std::expected<StreakInputs, std::string> streak_inputs(
    const std::filesystem::path& data_dir, event_log::EventLog& log, const time::Zone& zone,
    time::Instant now, std::optional<std::uint64_t> event_count = std::nullopt);

// The files' part of streak_inputs: the usable service nights and the session's stored streak
// (its fetch day in `zone`). Never fails; what cannot be read is left out. `unsaved`: a session
// record whose save has not answered yet (credentials::put_unsaved_session).
StreakSources streak_sources(const std::filesystem::path& data_dir, const time::Zone& zone,
                             time::Instant now,
                             const std::optional<credentials::SessionCreds>& unsaved = {});

// The current streak of the merged series of `timeline` and `sources`, as merged_series gives it,
// read from the nights it depends on only (those after the cached service nights, those from the
// session's fetch day on, or the last one).
std::uint32_t current_streak(const vevevovi::timeline::TimelineView& timeline,
                             const StreakSources& sources);

// The merged series: the cached service nights continued by the later local nights ("server");
// else the local nights re-anchored on the session's streak ("server_me"); else the local nights
// alone ("local"). Never fails.
MergedSeries merged_series(const StreakInputs& inputs);

}  // namespace lumenwick::driver

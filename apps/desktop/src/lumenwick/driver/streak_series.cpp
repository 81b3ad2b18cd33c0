#include "lumenwick/driver/streak_series.h"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "lumenwick/account/credentials.h"
#include "lumenwick/account/credentials_worker.h"
#include "lumenwick/account/server_nights.h"
#include "lumenwick/vevevovi/log_rows.h"

namespace lumenwick::driver {
namespace {

using vevevovi::timeline::NightSeriesStatus;

NightStatus night_status_of(NightSeriesStatus status) {
  switch (status) {
    case NightSeriesStatus::Clean: return NightStatus::Clean;
    case NightSeriesStatus::Fall: return NightStatus::Fall;
    case NightSeriesStatus::Pardoned: return NightStatus::Pardoned;
    case NightSeriesStatus::Unverified: return NightStatus::Unverified;
    case NightSeriesStatus::Paused: return NightStatus::Paused;
  }
  return NightStatus::Unverified;
}

std::uint32_t non_negative(std::int32_t value) {
  return value < 0 ? 0u : static_cast<std::uint32_t>(value);
}

std::uint32_t plus_one(std::uint32_t value) {
  return value == std::numeric_limits<std::uint32_t>::max() ? value : value + 1;
}

bool counts(NightStatus status) {
  return status == NightStatus::Clean || status == NightStatus::Pardoned;
}

// The running streak after one night: the night's own streak.
std::uint32_t continue_streak(std::uint32_t& running, NightStatus status, bool breaks) {
  if (breaks || status == NightStatus::Fall) {
    running = 0;
  } else if (counts(status)) {
    running = plus_one(running);
  }
  return running;
}

std::uint32_t largest_streak(const MergedSeries& series, std::uint32_t floor) {
  std::uint32_t out = std::max(floor, series.current_days);
  for (const auto& [night, entry] : series.nights) out = std::max(out, entry.streak);
  return out;
}

MergedSeries from_service(const StreakInputs& in, const sync::MeNights& cached) {
  MergedSeries out;
  out.source = StreakSource::Server;
  for (const auto& night : cached.nights) {
    out.nights.insert_or_assign(
        night.date, SeriesNight{night_status_of_service(night.status), night.streak_at_night});
  }
  std::optional<date::year_month_day> cut_off;
  if (!cached.nights.empty()) cut_off = cached.nights.back().date;
  std::uint32_t running = cached.current_days;
  for (const auto& night : in.timeline.nights) {
    if (cut_off && night.date <= *cut_off) continue;
    const NightStatus status = night_status_of(night.status);
    const std::uint32_t streak = continue_streak(running, status, night.dark_break);
    out.nights.insert_or_assign(night.date, SeriesNight{status, streak});
  }
  out.first_night = in.timeline.first_night;
  if (cached.first_night && (!out.first_night || *cached.first_night < *out.first_night)) {
    out.first_night = cached.first_night;
  }
  out.current_days = running;
  out.longest_days = largest_streak(out, cached.longest_days);
  return out;
}

MergedSeries from_session(const StreakInputs& in, const SessionStreakInput& session) {
  struct Night {
    date::year_month_day date;
    std::uint32_t streak;
    NightStatus status;
    bool breaks;
  };
  std::vector<Night> nights;
  nights.reserve(in.timeline.nights.size());
  for (const auto& n : in.timeline.nights) {
    nights.push_back(
        {n.date, non_negative(n.streak_at_night), night_status_of(n.status), n.dark_break});
  }
  // The earlier part: the nights before the day the session's streak was fetched.
  const auto later_begin =
      session.fetched_on
          ? std::find_if(nights.begin(), nights.end(),
                         [&](const Night& n) { return n.date >= *session.fetched_on; })
          : nights.end();

  // Back from the fetch, the nights the service counted take its numbers; a local fall inside
  // that streak was pardoned there.
  std::uint32_t expected = session.current_days;
  for (auto it = later_begin; it != nights.begin();) {
    Night& night = *--it;
    if (night.streak == expected) break;
    night.streak = expected;
    if (counts(night.status)) {
      if (expected == 0) break;
      --expected;
    } else if (night.status == NightStatus::Fall) {
      if (expected == 0) break;
      night.status = NightStatus::Pardoned;
      --expected;
    } else if (expected == 0 && night.breaks) {
      break;
    }
  }

  std::uint32_t running = session.current_days;
  for (auto it = later_begin; it != nights.end(); ++it) {
    it->streak = continue_streak(running, it->status, it->breaks);
  }

  MergedSeries out;
  out.source = StreakSource::ServerMe;
  for (const auto& night : nights) {
    out.nights.insert_or_assign(night.date, SeriesNight{night.status, night.streak});
  }
  out.first_night = in.timeline.first_night;
  out.current_days = running;
  out.longest_days = largest_streak(out, std::max({session.longest_days, session.current_days,
                                                   non_negative(in.timeline.longest_days)}));
  return out;
}

MergedSeries from_local(const StreakInputs& in) {
  MergedSeries out;
  out.source = StreakSource::Local;
  for (const auto& night : in.timeline.nights) {
    out.nights.insert_or_assign(night.date, SeriesNight{night_status_of(night.status),
                                                        non_negative(night.streak_at_night)});
  }
  out.first_night = in.timeline.first_night;
  out.current_days = out.nights.empty() ? 0 : out.nights.rbegin()->second.streak;
  out.longest_days = largest_streak(out, non_negative(in.timeline.longest_days));
  return out;
}

}  // namespace

std::string_view to_string(NightStatus status) {
  switch (status) {
    case NightStatus::Clean: return "clean";
    case NightStatus::Fall: return "fall";
    case NightStatus::Pardoned: return "pardoned";
    case NightStatus::Unverified: return "unverified";
    case NightStatus::Paused: return "paused";
  }
  return "unverified";
}

NightStatus night_status_of_service(std::string_view text) {
  if (text == "clean") return NightStatus::Clean;
  if (text == "fall") return NightStatus::Fall;
  if (text == "pardoned") return NightStatus::Pardoned;
  if (text == "paused") return NightStatus::Paused;
  return NightStatus::Unverified;
}

std::string_view to_string(StreakSource source) {
  switch (source) {
    case StreakSource::Server: return "server";
    case StreakSource::ServerMe: return "server_me";
    case StreakSource::Local: return "local";
  }
  return "local";
}

std::expected<StreakInputs, std::string> streak_inputs(const std::filesystem::path& data_dir,
                                                       event_log::EventLog& log,
                                                       const time::Zone& zone, time::Instant now,
                                                       std::optional<std::uint64_t> event_count) {
  // The whole log in one pass, straight into the table the pipeline runs on, sized once from the
  // row count (a count that fails, or a row appended since the caller counted, only costs the
  // table a growth step).
  if (!event_count) event_count = log.count_events().value_or(0);
  auto stmt = log.connection().prepare(vevevovi::kSelectLogRows);
  if (!stmt) return std::unexpected(event_log::EventLogError(std::move(stmt.error())).to_string());
  auto rows = vevevovi::read_log_rows(*stmt, now, *event_count);
  if (!rows) return std::unexpected(rows.error().to_string());

  StreakInputs out;
  auto sources = streak_sources(data_dir, zone, now);
  out.server_nights = std::move(sources.server_nights);
  out.session_streak = std::move(sources.session_streak);
  out.timeline = vevevovi::timeline::compute_streak_timeline(*rows, {}, now);
  return out;
}

StreakSources streak_sources(const std::filesystem::path& data_dir, const time::Zone& zone,
                             time::Instant now,
                             const std::optional<credentials::SessionCreds>& unsaved) {
  StreakSources out;
  // Only the session record's plain fields are read, so the secret store is not asked.
  const credentials::CredentialsStore store(nullptr);
  auto creds = store.load_without_tokens(credentials::credentials_path(data_dir));
  credentials::put_unsaved_session(creds, unsaved);
  if (creds && creds->session) {
    const auto& session = *creds->session;
    if (auto cache = server_nights::load(data_dir)) {
      const server_nights::SessionStreak facts{.email = session.email,
                                               .streak_fetched_at = session.streak_fetched_at,
                                               .streak_current_days = session.streak_current_days};
      if (server_nights::is_usable(*cache, facts, now))
        out.server_nights = std::move(cache->nights);
    }
    SessionStreakInput streak{.current_days = session.streak_current_days,
                              .longest_days = session.streak_longest_days,
                              .fetched_on = std::nullopt};
    if (session.streak_fetched_at) streak.fetched_on = zone.local_date(*session.streak_fetched_at);
    out.session_streak = streak;
  }
  return out;
}

std::uint32_t current_streak(const vevevovi::timeline::TimelineView& timeline,
                             const StreakSources& sources) {
  // The running streak on from `running` over the listed nights from `from` on, as the merge
  // continues it.
  const auto continued = [&](std::uint32_t running, std::size_t from) {
    for (std::size_t i = from; i < timeline.size(); ++i) {
      const auto& night = timeline[i];
      (void)continue_streak(running, night_status_of(night.status), night.dark_break);
    }
    return running;
  };
  if (sources.server_nights) {
    const auto& cached = *sources.server_nights;
    std::size_t from = 0;
    if (!cached.nights.empty()) {
      from = timeline.first_on_or_after(
          date::year_month_day{date::sys_days{cached.nights.back().date} + date::days{1}});
    }
    return continued(cached.current_days, from);
  }
  if (sources.session_streak) {
    const auto& session = *sources.session_streak;
    const std::size_t from =
        session.fetched_on ? timeline.first_on_or_after(*session.fetched_on) : timeline.size();
    return continued(session.current_days, from);
  }
  if (timeline.size() == 0) return 0;
  return non_negative(timeline[timeline.size() - 1].streak_at_night);
}

MergedSeries merged_series(const StreakInputs& inputs) {
  if (inputs.server_nights) return from_service(inputs, *inputs.server_nights);
  if (inputs.session_streak) return from_session(inputs, *inputs.session_streak);
  return from_local(inputs);
}

}  // namespace lumenwick::driver

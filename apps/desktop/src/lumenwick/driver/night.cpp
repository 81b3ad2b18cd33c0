#include "lumenwick/driver/night.h"

#include <algorithm>
#include <array>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumenwick/json/read.h"
#include "lumenwick/json/write.h"
#include "lumenwick/sync/account_settings.h"
#include "lumenwick/sync/me.h"
#include "lumenwick/util/file.h"

namespace lumenwick::driver::night {

namespace {

using std::chrono::seconds;

// A wall-clock reading counted like an instant: the local date and time read as if they were UTC.
using WallTime = std::chrono::sys_seconds;

std::uint32_t seconds_of_day(const time::LocalDateTime& local) {
  return static_cast<std::uint32_t>(local.hour.count() * 3600 + local.minute.count() * 60 +
                                    local.second.count());
}

// The instants a zone shows as `wall`: how many there are (0 in a skipped stretch, 2 in a
// repeated one) and the earliest.
struct WallLookup {
  std::size_t count = 0;
  time::Instant earliest{};
};

WallLookup look_up(const time::Zone& zone, WallTime wall) {
  // Each instant that reads as `wall` is `wall` less an offset in force at that instant. Such an
  // instant lies within 26 hours of `wall`, so the offsets to try are those in force a day
  // either side, half a day either side, at `wall` itself and at the zone's own reading of it.
  const auto day = std::chrono::floor<date::days>(wall);
  const time::Instant zone_reading = zone.from_local(date::year_month_day{day}, wall - day);
  const std::array<time::Instant, 6> probes{
      wall - std::chrono::hours(26), wall - std::chrono::hours(13), wall,
      wall + std::chrono::hours(13), wall + std::chrono::hours(26), zone_reading};
  std::vector<time::Instant> found;
  for (const time::Instant probe : probes) {
    const seconds offset = zone.utc_offset(probe);
    const time::Instant candidate = wall - offset;
    if (zone.utc_offset(candidate) != offset) continue;
    if (std::find(found.begin(), found.end(), candidate) == found.end()) {
      found.push_back(candidate);
    }
  }
  WallLookup out;
  out.count = found.size();
  if (!found.empty()) out.earliest = *std::min_element(found.begin(), found.end());
  return out;
}

// How many minutes an end time the clocks skip may move on.
constexpr int kEndSteps = 180;

json::Result<OpenWindow> read_open_window_record(json::Source& src) {
  static const json::Fields<OpenWindow> fields{
      json::field("night", &OpenWindow::night, sync::read_local_date),
      json::field("started_at", &OpenWindow::started_at, sync::read_utc_instant),
      json::field("planned_end", &OpenWindow::planned_end, sync::read_utc_instant),
      json::field("tz", &OpenWindow::tz, json::read_string),
      json::field("unverified", &OpenWindow::unverified, json::read_bool,
                  json::Presence::Defaulted)};
  return json::read_record<OpenWindow>(src, "OpenWindow", fields);
}

json::Result<NightState> read_night_state_record(json::Source& src) {
  using json::Presence;
  static const json::Fields<NightState> fields{
      json::field("last_night_started", &NightState::last_night_started,
                  json::optional_of(sync::read_local_date), Presence::Optional),
      json::field("previous_planned_end", &NightState::previous_planned_end,
                  json::optional_of(sync::read_utc_instant), Presence::Optional)};
  return json::read_record<NightState>(src, "NightState", fields);
}

}  // namespace

bool is_in_window(const time::LocalDateTime& local, const config::DailyWindow& window) {
  const std::uint32_t t = seconds_of_day(local);
  const std::uint32_t s = window.start.seconds_after_midnight();
  const std::uint32_t e = window.end.seconds_after_midnight();
  if (s < e) return s <= t && t < e;
  return t >= s || t < e;
}

bool is_in_window(time::Instant now, const time::Zone& zone, const config::DailyWindow& window) {
  return is_in_window(zone.to_local(now), window);
}

date::year_month_day night_for(const time::LocalDateTime& local,
                               const config::DailyWindow& window) {
  const std::uint32_t s = window.start.seconds_after_midnight();
  const std::uint32_t e = window.end.seconds_after_midnight();
  if (s > e && seconds_of_day(local) < e) {
    return date::year_month_day{date::sys_days{local.date} - date::days{1}};
  }
  return local.date;
}

date::year_month_day night_for(time::Instant now, const time::Zone& zone,
                               const config::DailyWindow& window) {
  return night_for(zone.to_local(now), window);
}

time::Instant planned_end_for(date::year_month_day night, const time::Zone& zone,
                              const config::DailyWindow& window) {
  const std::uint32_t s = window.start.seconds_after_midnight();
  const std::uint32_t e = window.end.seconds_after_midnight();
  const date::sys_days end_date = date::sys_days{night} + date::days{s >= e ? 1 : 0};
  const WallTime local_end = end_date + seconds{e};

  // Once or twice (the earlier of a repeated time).
  if (const auto found = look_up(zone, local_end); found.count > 0) return found.earliest;
  // Skipped: the first minute after it that occurs exactly once.
  WallTime wall = local_end;
  for (int step = 0; step < kEndSteps; ++step) {
    wall += std::chrono::minutes(1);
    if (const auto found = look_up(zone, wall); found.count == 1) return found.earliest;
  }
  return local_end;
}

time::Zone resolve_local_tz(const time::TimeZoneSource& zones) {
  auto zone = time::Zone::find(zones.current_zone_name());
  return zone ? *zone : time::Zone::utc();
}

std::string open_window_json(const OpenWindow& window) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["night"] = time::format_date(window.night);
  out["started_at"] = time::rfc3339_z_fraction(window.started_at);
  out["planned_end"] = time::rfc3339_z_fraction(window.planned_end);
  out["tz"] = window.tz;
  if (window.unverified) out["unverified"] = true;
  return json::write_compact(out);
}

std::optional<OpenWindow> read_open_window(const std::filesystem::path& data_dir) {
  auto text = util::read_file(data_dir / kOpenWindowFile);
  if (!text) return std::nullopt;
  auto window = json::parse_text(*text, read_open_window_record);
  if (!window) return std::nullopt;
  return std::move(*window);
}

std::expected<void, std::string> save_open_window(const OpenWindow& window,
                                                  const std::filesystem::path& data_dir) {
  return util::write_file_atomic(data_dir / kOpenWindowFile, open_window_json(window));
}

std::expected<void, std::string> clear_open_window(const std::filesystem::path& data_dir) {
  auto removed = util::remove_file(data_dir / kOpenWindowFile);
  if (!removed) return std::unexpected(std::move(removed.error()));
  return {};
}

std::string night_state_json(const NightState& state) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["last_night_started"] =
      state.last_night_started
          ? nlohmann::ordered_json(time::format_date(*state.last_night_started))
          : nlohmann::ordered_json(nullptr);
  out["previous_planned_end"] =
      state.previous_planned_end
          ? nlohmann::ordered_json(time::rfc3339_z_fraction(*state.previous_planned_end))
          : nlohmann::ordered_json(nullptr);
  return json::write_compact(out);
}

NightState read_night_state(const std::filesystem::path& data_dir) {
  auto text = util::read_file(data_dir / kNightStateFile);
  if (!text) return {};
  auto state = json::parse_text(*text, read_night_state_record);
  if (!state) return {};
  return std::move(*state);
}

std::expected<void, std::string> save_night_state(const NightState& state,
                                                  const std::filesystem::path& data_dir) {
  return util::write_file_atomic(data_dir / kNightStateFile, night_state_json(state));
}

}  // namespace lumenwick::driver::night

#include "lumenwick/reports/reports_data.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>

#include <nlohmann/json.hpp>

#include "lumenwick/driver/night.h"
#include "lumenwick/usage/usage_categories.h"

namespace lumenwick::reports {
namespace {

using driver::NightStatus;
using event_log::Event;
using std::chrono::seconds;

constexpr std::uint32_t kMax32 = std::numeric_limits<std::uint32_t>::max();
// A completion logged within this long after the window's end still belongs to that night.
constexpr seconds kCompletionSlack{300};
constexpr seconds kSpanBefore{172800};
constexpr seconds kSpanAfter{7200};

constexpr const char* kSelectSpanEvents =
    "SELECT seq, event_id, occurred_at, local_tz, type, payload FROM events "
    "WHERE occurred_at >= ?1 AND occurred_at <= ?2 ORDER BY seq ASC";

std::uint32_t add_saturating(std::uint32_t a, std::uint64_t b) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} + b, kMax32));
}

// A non-negative integer member as u32 (the low 32 bits of a larger one); none otherwise.
std::optional<std::uint32_t> count_member(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  const auto it = payload.find(key);
  if (it == payload.end()) return std::nullopt;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<std::string> text_member(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool is_true(const nlohmann::json& payload, const char* key) {
  if (!payload.is_object()) return false;
  const auto it = payload.find(key);
  return it != payload.end() && it->is_boolean() && it->get<bool>();
}

date::year_month_day add_days(date::year_month_day d, std::int64_t n) {
  return date::year_month_day{date::sys_days{d} + date::days{n}};
}

nlohmann::ordered_json optional_json(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// One night's verdict and facts, or none when the night is not reported yet.
std::optional<NightReport> classify(date::year_month_day night,
                                    const std::vector<const Event*>& events, time::Instant now,
                                    const time::Zone& zone, const config::DailyWindow& window,
                                    const std::map<std::string, std::string>& names) {
  const bool window_over = driver::night::planned_end_for(night, zone, window) <= now;
  NightReport r;
  r.date = night;
  if (events.empty()) {
    if (!window_over) return std::nullopt;
    return r;
  }
  bool paused = false;
  bool graced = false;
  const Event* completion = nullptr;
  const Event* violation = nullptr;
  const Event* first_grace = nullptr;
  for (const Event* e : events) {
    if (e->type == "pause_used") paused = true;
    if (e->type == "window_completed") completion = e;
    if (e->type == "violation" && violation == nullptr) violation = e;
    if (e->type == "grace_started") {
      graced = true;
      if (first_grace == nullptr) first_grace = e;
    }
  }
  if (paused) {
    r.status = NightStatus::Paused;
  } else if (completion == nullptr) {
    if (!window_over) return std::nullopt;
    r.status = NightStatus::Unverified;
  } else {
    const nlohmann::json& done = completion->payload;
    const auto clean = done.is_object() ? done.find("clean") : done.end();
    if (!done.is_object() || clean == done.end() || !clean->is_boolean()) {
      r.status = NightStatus::Unverified;
    } else if (!clean->get<bool>()) {
      r.status = NightStatus::Fall;
    } else {
      r.status = is_true(done, "unverified") ? NightStatus::Unverified : NightStatus::Clean;
    }
  }
  if (violation != nullptr) {
    r.fall_hour = zone.local_hour(violation->occurred_at);
    r.fall_app = text_member(violation->payload, "app_id");
    r.past_cutoff_seconds = count_member(violation->payload, "foreground_seconds").value_or(0);
  } else {
    r.past_cutoff_seconds = grace_closed_past_cutoff_seconds(events);
  }
  r.late_app = r.fall_app;
  if (!r.late_app && first_grace != nullptr)
    r.late_app = text_member(first_grace->payload, "app_id");
  if (r.late_app) {
    if (const auto it = names.find(*r.late_app); it != names.end()) r.late_app_name = it->second;
  }
  r.closed_within_grace = graced && r.status != NightStatus::Fall;
  return r;
}

// The merged series' verdicts and streaks over the reports, oldest first.
void apply_series(std::vector<NightReport>& reports, const driver::MergedSeries& series) {
  if (reports.empty()) return;
  std::uint32_t carry = 0;
  if (auto it = series.nights.lower_bound(reports.front().date); it != series.nights.begin()) {
    carry = std::prev(it)->second.streak;
  }
  for (auto& r : reports) {
    if (const auto it = series.nights.find(r.date); it != series.nights.end()) {
      r.status = it->second.status;
      carry = it->second.streak;
    }
    r.streak_at_night = carry;
    if (r.status == NightStatus::Fall || r.status == NightStatus::Pardoned) {
      r.closed_within_grace = false;
    }
  }
}

}  // namespace

nlohmann::ordered_json local_usage_hour_json(const LocalUsageHour& hour) {
  nlohmann::ordered_json j;
  j["local_date"] = hour.local_date;
  j["local_hour"] = hour.local_hour;
  j["app_id"] = hour.app_id;
  j["category"] = hour.category;
  j["active_seconds"] = hour.active_seconds;
  return j;
}

nlohmann::ordered_json night_report_json(const NightReport& night) {
  nlohmann::ordered_json j;
  j["date"] = time::format_date(night.date);
  j["status"] = driver::to_string(night.status);
  j["fall_hour"] = night.fall_hour ? nlohmann::ordered_json(*night.fall_hour) : nullptr;
  j["fall_app"] = optional_json(night.fall_app);
  j["streak_at_night"] = night.streak_at_night;
  j["late_app"] = optional_json(night.late_app);
  j["late_app_name"] = optional_json(night.late_app_name);
  j["past_cutoff_seconds"] = night.past_cutoff_seconds;
  j["closed_within_grace"] = night.closed_within_grace;
  return j;
}

nlohmann::ordered_json reports_data_json(const ReportsData& data) {
  nlohmann::ordered_json j;
  j["tz"] = data.tz;
  j["today"] = data.today;
  j["now_local_hour"] = data.now_local_hour;
  j["now_local_minute"] = data.now_local_minute;
  j["downtime_start"] = data.downtime_start;
  j["downtime_end"] = data.downtime_end;
  j["strict_mode"] = data.strict_mode;
  j["grace_seconds"] = data.grace_seconds;
  j["streak_current_days"] = data.streak_current_days;
  j["streak_longest_days"] = data.streak_longest_days;
  j["streak_source"] = driver::to_string(data.streak_source);
  auto& hours = j["usage_hours"] = nlohmann::ordered_json::array();
  for (const auto& h : data.usage_hours) hours.push_back(local_usage_hour_json(h));
  auto& nights = j["nights"] = nlohmann::ordered_json::array();
  for (const auto& n : data.nights) nights.push_back(night_report_json(n));
  auto& names = j["app_names"] = nlohmann::ordered_json::object();
  for (const auto& [id, name] : data.app_names) names[id] = name;
  return j;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_hhmm(std::string_view text) {
  const auto number = [](std::string_view part) -> std::optional<std::uint32_t> {
    if (part.starts_with('+')) part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      if (value > kMax32) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
  };
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = number(text.substr(0, colon));
  const auto minute = number(text.substr(colon + 1));
  if (!hour || !minute) return std::nullopt;
  return std::pair{*hour, *minute};
}

std::vector<LocalUsageHour> localize_usage_rows(
    const std::vector<event_log::UsageRow>& rows, const time::Zone& zone,
    const std::vector<watched_apps::CatalogApp>& catalog_apps) {
  std::vector<LocalUsageHour> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    if (row.active_seconds == 0) continue;
    const auto local = zone.to_local(row.hour_start_utc);
    out.push_back({time::format_date(local.date), static_cast<std::uint32_t>(local.hour.count()),
                   row.app_id, usage_categories::category_for(row.app_id, catalog_apps),
                   row.active_seconds});
  }
  return out;
}

std::uint32_t grace_closed_past_cutoff_seconds(const std::vector<const Event*>& events) {
  std::vector<const Event*> ordered = events;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Event* a, const Event* b) { return a->occurred_at < b->occurred_at; });
  std::optional<time::Instant> open;
  std::uint32_t granted = 0;
  std::uint32_t total = 0;
  for (const Event* e : ordered) {
    if (e->type == "grace_started") {
      open = e->occurred_at;
      granted = count_member(e->payload, "grace_seconds_given").value_or(0);
    } else if (open && (e->type == "grace_resolved" || e->type == "window_completed")) {
      const auto ran = std::chrono::duration_cast<seconds>(e->occurred_at - *open).count();
      const std::uint64_t whole = ran < 0 ? 0 : static_cast<std::uint64_t>(ran);
      total = add_saturating(total, std::min<std::uint64_t>(whole, granted));
      open.reset();
    }
  }
  return total;
}

std::expected<ReportsData, std::string> reports_data_from(const std::filesystem::path& data_dir,
                                                          const driver::ConfigPayload& config,
                                                          event_log::EventLog& log,
                                                          std::uint32_t days, time::Instant now,
                                                          const time::TimeZoneSource& zones) {
  const time::Zone zone = driver::night::resolve_local_tz(zones);

  const auto start = parse_hhmm(config.downtime_start);
  const auto end = parse_hhmm(config.downtime_end);
  if (!start || !end || start->first >= 24 || start->second >= 60 || end->first >= 24 ||
      end->second >= 60) {
    return std::unexpected(std::string(kInvalidDowntimeWindow));
  }
  const config::DailyWindow window{{start->first, start->second}, {end->first, end->second}};

  // The span, checked against the earliest instant before it is formed.
  const std::uint32_t d = days == 0 ? 1 : days;
  const std::int64_t back = std::int64_t{d} * 86400 + kSpanBefore.count();
  const std::int64_t earliest =
      std::chrono::duration_cast<seconds>(time::Instant::min().time_since_epoch()).count() + 1;
  if (time::unix_seconds(now) - earliest < back) return std::unexpected(std::string(kSpanTooLarge));
  const time::Instant span_start = now - seconds(back);
  const time::Instant span_end = now + kSpanAfter;

  auto usage = log.usage_between(span_start, span_end);
  if (!usage)
    return std::unexpected(usage.error().source_text().value_or(usage.error().to_string()));

  auto stmt = log.connection().prepare(kSelectSpanEvents);
  if (!stmt) return std::unexpected(event_log::EventLogError(std::move(stmt.error())).to_string());
  for (const auto& [index, bound] : {std::pair{1, span_start}, std::pair{2, span_end}}) {
    if (auto ok = stmt->bind_text(index, time::rfc3339_offset(bound)); !ok) {
      return std::unexpected(event_log::EventLogError(std::move(ok.error())).to_string());
    }
  }
  auto events = event_log::collect_events(*stmt, now);
  if (!events) return std::unexpected(events.error().to_string());

  const auto names = log.all_app_names().value_or(std::map<std::string, std::string>{});

  auto inputs = driver::streak_inputs(data_dir, log, zone, now);
  if (!inputs) return std::unexpected(inputs.error());
  const driver::MergedSeries series = driver::merged_series(*inputs);

  ReportsData out;
  out.strict_mode = config.strict_mode || config.mode == "Hardcore";
  out.grace_seconds = out.strict_mode ? 0 : config.grace_seconds;
  out.usage_hours = localize_usage_rows(*usage, zone, watched_apps::bundled_catalog().apps);

  // The nights from the span's first to the last completed one.
  const date::year_month_day tonight = driver::night::night_for(now, zone, window);
  date::year_month_day first = add_days(tonight, -static_cast<std::int64_t>(d - 1));
  date::year_month_day last = tonight;
  if (driver::night::is_in_window(now, zone, window) ||
      driver::night::planned_end_for(tonight, zone, window) > now) {
    last = add_days(tonight, -1);
  }
  if (series.first_night && first <= last) {
    first = std::max(first, *series.first_night);
    std::map<date::year_month_day, std::vector<const Event*>> by_night;
    for (const Event& e : *events) {
      const time::Instant at =
          e.type == "window_completed" ? e.occurred_at - kCompletionSlack : e.occurred_at;
      by_night[driver::night::night_for(zone.to_local(at), window)].push_back(&e);
    }
    static const std::vector<const Event*> kNoEvents;
    for (date::year_month_day night = first; night <= last; night = add_days(night, 1)) {
      const auto it = by_night.find(night);
      if (auto report = classify(night, it == by_night.end() ? kNoEvents : it->second, now, zone,
                                 window, names)) {
        out.nights.push_back(std::move(*report));
      }
    }
    apply_series(out.nights, series);
  }

  const auto local_now = zone.to_local(now);
  out.tz = std::string(zone.name());
  out.today = time::format_date(local_now.date);
  out.now_local_hour = static_cast<std::uint32_t>(local_now.hour.count());
  out.now_local_minute = static_cast<std::uint32_t>(local_now.minute.count());
  out.downtime_start = config.downtime_start;
  out.downtime_end = config.downtime_end;
  out.streak_current_days = series.current_days;
  out.streak_longest_days = series.longest_days;
  out.streak_source = series.source;
  out.app_names = names;
  return out;
}

}  // namespace lumenwick::reports

#include "lumenwick/sync/me.h"

#include <algorithm>

#include "lumenwick/json/read.h"
#include "lumenwick/json/write.h"
#include "lumenwick/sync/client.h"
#include "lumenwick/time/local.h"

namespace lumenwick::sync {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

nlohmann::ordered_json date_or_null(const std::optional<date::year_month_day>& d) {
  if (!d) return nullptr;
  return time::format_date(*d);
}

}  // namespace

json::Result<date::year_month_day> read_local_date(json::Source& src) {
  auto text = src.read_string("a formatted date string");
  if (!text) return std::unexpected(text.error());
  if (auto d = time::parse_date(*text)) return *d;
  // The same shape with a month or day that does not exist is out of range; anything else is
  // not a date at all.
  const std::string_view s = *text;
  const bool shaped = s.size() == 10 && s[4] == '-' && s[7] == '-' && all_digits(s.substr(0, 4)) &&
                      all_digits(s.substr(5, 2)) && all_digits(s.substr(8, 2));
  return std::unexpected(src.locate(
      json::Error{shaped ? "input is out of range" : "input contains invalid characters"}));
}

json::Result<MeStreakInfo> read_me_streak_info(json::Source& src) {
  using json::Presence;
  static const json::Fields<MeStreakInfo> fields{
      json::field("current_days", &MeStreakInfo::current_days, json::read_u32, Presence::Defaulted),
      json::field("longest_days", &MeStreakInfo::longest_days, json::read_u32,
                  Presence::Defaulted)};
  return json::read_record<MeStreakInfo>(src, "MeStreakInfo", fields);
}

json::Result<LatestFall> read_latest_fall(json::Source& src) {
  using json::Presence;
  static const json::Fields<LatestFall> fields{
      json::field("id", &LatestFall::id, json::read_string),
      json::field("occurred_at", &LatestFall::occurred_at, json::read_string),
      json::field("pardoned", &LatestFall::pardoned, json::read_bool, Presence::Defaulted)};
  return json::read_record<LatestFall>(src, "LatestFall", fields);
}

json::Result<MeInfo> read_me_info(json::Source& src) {
  using json::Presence;
  static const json::Fields<MeInfo> fields{
      json::field("email", &MeInfo::email, json::optional_of(json::read_string),
                  Presence::Optional),
      json::field("handle", &MeInfo::handle, json::optional_of(json::read_string),
                  Presence::Optional),
      json::field("wall_rest_opt_in", &MeInfo::wall_rest_opt_in, json::read_bool,
                  Presence::Defaulted),
      json::field("streak", &MeInfo::streak, read_me_streak_info, Presence::Defaulted),
      json::field("latest_fall", &MeInfo::latest_fall, json::optional_of(read_latest_fall),
                  Presence::Optional)};
  return json::read_record<MeInfo>(src, "MeInfo", fields);
}

json::Result<MeNight> read_me_night(json::Source& src) {
  using json::Presence;
  static const json::Fields<MeNight> fields{
      json::field("date", &MeNight::date, read_local_date),
      json::field("status", &MeNight::status, json::read_string),
      json::field("streak_at_night", &MeNight::streak_at_night, json::read_u32,
                  Presence::Defaulted),
      json::field("monitored", &MeNight::monitored, json::read_bool, Presence::Defaulted)};
  return json::read_record<MeNight>(src, "MeNight", fields);
}

json::Result<std::vector<MeNight>> read_me_night_list(json::Source& src) {
  return json::read_vector(src, read_me_night);
}

json::Result<MeNights> read_me_nights(json::Source& src) {
  using json::Presence;
  static const json::Fields<MeNights> fields{
      json::field("current_days", &MeNights::current_days, json::read_u32, Presence::Defaulted),
      json::field("longest_days", &MeNights::longest_days, json::read_u32, Presence::Defaulted),
      json::field("today", &MeNights::today, read_local_date),
      json::field("first_night", &MeNights::first_night, json::optional_of(read_local_date),
                  Presence::Optional),
      json::field("nights", &MeNights::nights, read_me_night_list, Presence::Defaulted)};
  return json::read_record<MeNights>(src, "MeNights", fields);
}

json::Result<MeNights> MeNights::from_json_string(std::string_view text) {
  return json::parse_text(text, read_me_nights);
}

std::string MeNights::to_json_string() const { return json::write_compact(me_nights_json(*this)); }

nlohmann::ordered_json me_night_json(const MeNight& night) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["date"] = time::format_date(night.date);
  out["status"] = night.status;
  out["streak_at_night"] = night.streak_at_night;
  out["monitored"] = night.monitored;
  return out;
}

nlohmann::ordered_json me_nights_json(const MeNights& nights) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const MeNight& night : nights.nights) list.push_back(me_night_json(night));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["current_days"] = nights.current_days;
  out["longest_days"] = nights.longest_days;
  out["today"] = time::format_date(nights.today);
  out["first_night"] = date_or_null(nights.first_night);
  out["nights"] = std::move(list);
  return out;
}

// ---- service calls -----------------------------------------------------------------------------

SyncResult<MeInfo> SyncClient::fetch_me(std::string_view base_url, std::string_view session_token) {
  Request request = Request::get(std::string(base_url) + "/v1/me");
  set_bearer(request, session_token);
  auto response = send(request);
  if (!response) return std::unexpected(std::move(response.error()));
  return decode_answer(*response, read_me_info);
}

SyncResult<MeNights> SyncClient::fetch_nights(std::string_view base_url,
                                              std::string_view session_token) {
  Request request = Request::get(std::string(base_url) + "/v1/me/nights");
  request.add_query("days", "150");
  set_bearer(request, session_token);
  auto response = send(request);
  if (!response) return std::unexpected(std::move(response.error()));
  return decode_answer(*response, read_me_nights);
}

}  // namespace lumenwick::sync

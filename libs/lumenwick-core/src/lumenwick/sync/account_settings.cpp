#include "lumenwick/sync/account_settings.h"

#include "lumenwick/json/read.h"
#include "lumenwick/json/write.h"
#include "lumenwick/sync/client.h"

namespace lumenwick::sync {

json::Result<time::Instant> read_utc_instant(json::Source& src) {
  auto text = src.read_string("a formatted date and time string or a unix timestamp");
  if (!text) return std::unexpected(text.error());
  if (auto t = time::parse_rfc3339(*text)) return *t;
  return std::unexpected(src.locate(json::Error{"input contains invalid characters"}));
}

json::Result<AccountSchedule> read_account_schedule(json::Source& src) {
  using json::Presence;
  static const json::Fields<AccountSchedule> fields{
      json::field("default_window", &AccountSchedule::default_window, config::read_daily_window),
      json::field("windows_by_weekday", &AccountSchedule::windows_by_weekday,
                  config::read_weekday_windows, Presence::Defaulted),
      json::field("weekends_off", &AccountSchedule::weekends_off, json::read_bool,
                  Presence::Defaulted)};
  return json::read_record<AccountSchedule>(src, "AccountSchedule", fields);
}

json::Result<AccountSettingsPayload> read_account_settings_payload(json::Source& src) {
  static const json::Fields<AccountSettingsPayload> fields{
      json::field("schedule", &AccountSettingsPayload::schedule, read_account_schedule),
      json::field("grace_seconds", &AccountSettingsPayload::grace_seconds, json::read_u32),
      json::field("strict_mode", &AccountSettingsPayload::strict_mode, json::read_bool),
      json::field("mode", &AccountSettingsPayload::mode, config::read_mode)};
  return json::read_record<AccountSettingsPayload>(src, "AccountSettingsPayload", fields);
}

json::Result<AccountSettingsState> read_account_settings_state(json::Source& src) {
  using json::Presence;
  static const json::Fields<AccountSettingsState> fields{
      json::field("version", &AccountSettingsState::version, json::read_i64),
      json::field("settings", &AccountSettingsState::settings,
                  json::optional_of(read_account_settings_payload), Presence::Optional),
      json::field("month_key", &AccountSettingsState::month_key, json::read_string),
      json::field("overrides_remaining", &AccountSettingsState::overrides_remaining,
                  json::read_u32),
      json::field("pauses_remaining", &AccountSettingsState::pauses_remaining, json::read_u32),
      json::field("paused_nights", &AccountSettingsState::paused_nights,
                  json::vector_of(json::read_string)),
      json::field("locked_until", &AccountSettingsState::locked_until,
                  json::optional_of(read_utc_instant), Presence::Optional)};
  return json::read_record<AccountSettingsState>(src, "AccountSettingsState", fields);
}

nlohmann::ordered_json account_schedule_json(const AccountSchedule& schedule) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["default_window"] = config::daily_window_json(schedule.default_window);
  out["windows_by_weekday"] = config::weekday_windows_json(schedule.windows_by_weekday);
  out["weekends_off"] = schedule.weekends_off;
  return out;
}

nlohmann::ordered_json account_settings_payload_json(const AccountSettingsPayload& payload) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["schedule"] = account_schedule_json(payload.schedule);
  out["grace_seconds"] = payload.grace_seconds;
  out["strict_mode"] = payload.strict_mode;
  out["mode"] = std::string(config::mode_text(payload.mode));
  return out;
}

std::string AccountSettingsPayload::serialize() const { return json::write_compact(to_json()); }

nlohmann::ordered_json AccountSettingsPayload::to_json() const {
  return account_settings_payload_json(*this);
}

json::Result<AccountSettingsPayload> AccountSettingsPayload::deserialize(std::string_view text) {
  return json::parse_text(text, read_account_settings_payload);
}

json::Result<AccountSettingsPayload> AccountSettingsPayload::deserialize_value(
    const nlohmann::json& value) {
  return json::parse_value(value, read_account_settings_payload);
}

json::Result<std::optional<AccountSettingsPayload>> AccountSettingsPayload::deserialize_optional(
    std::string_view text) {
  return json::parse_text(text, json::optional_of(read_account_settings_payload));
}

json::Result<std::optional<AccountSettingsPayload>>
AccountSettingsPayload::deserialize_optional_value(const nlohmann::json& value) {
  return json::parse_value(value, json::optional_of(read_account_settings_payload));
}

std::string put_account_settings_body(std::int64_t base_version,
                                      const AccountSettingsPayload& settings,
                                      std::optional<std::string_view> device_id) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["base_version"] = base_version;
  body["settings"] = account_settings_payload_json(settings);
  if (device_id) body["device_id"] = std::string(*device_id);
  return json::write_compact(body);
}

// ---- service calls -----------------------------------------------------------------------------

namespace {

std::string account_settings_url(std::string_view base_url) {
  return std::string(base_url) + "/v1/me/account-settings";
}

// A 409 or 423 body is JSON (else the HTTP layer's failure) whose one member `key` is read by
// `reader` when the body is an object that has it; `reader` gets null otherwise. The other
// members are checked for their grammar only and dropped, so they may hold numbers that no
// double can carry. The reader's error carries no position, as if it read a parsed value.
template <class T, class R>
SyncResult<json::Result<T>> read_body_member(const Response& response, std::string_view key,
                                             R reader) {
  if (response.body_error) return std::unexpected(SyncError::transport(*response.body_error));
  {
    json::TextSource grammar(response.body);
    auto checked = grammar.skip_value();
    if (checked) checked = grammar.finish();
    if (!checked) return std::unexpected(decode_error(checked.error()));
  }
  auto no_position = [](json::Error e) {
    e.line = e.column = 0;
    return json::Result<T>(std::unexpected(std::move(e)));
  };
  json::TextSource src(response.body);
  auto kind = src.peek();
  if (!kind || *kind != json::Kind::Object || !src.begin_object()) {
    return json::parse_value(nullptr, reader);
  }
  std::optional<T> found;
  while (true) {
    auto name = src.next_key();
    if (!name || !*name) break;
    if (**name != key) {
      if (!src.skip_value()) break;
      continue;
    }
    // A repeated member replaces the earlier one, as in a parsed object.
    auto value = reader(src);
    if (!value) return no_position(std::move(value.error()));
    found = std::move(*value);
  }
  if (!found) return json::parse_value(nullptr, reader);
  return json::Result<T>(std::move(*found));
}

}  // namespace

SyncResult<AccountSettingsState> SyncClient::fetch_account_settings(std::string_view base_url,
                                                                    std::string_view session_token,
                                                                    std::string_view tz) {
  Request request = Request::get(account_settings_url(base_url));
  request.add_query("tz", std::string(tz));
  set_bearer(request, session_token);
  auto response = send(request);
  if (!response) return std::unexpected(std::move(response.error()));
  return decode_answer(*response, read_account_settings_state);
}

SyncResult<PutAccountSettingsOutcome> SyncClient::put_account_settings(
    std::string_view base_url, std::string_view session_token, std::int64_t base_version,
    const AccountSettingsPayload& settings, std::optional<std::string_view> device_id) {
  Request request = Request::put(account_settings_url(base_url));
  set_bearer(request, session_token);
  request.body = put_account_settings_body(base_version, settings, device_id);
  request.add_header("Content-Type", "application/json");
  auto response = send(request);
  if (!response) return std::unexpected(std::move(response.error()));

  if (response->is_success()) {
    auto state = decode_answer(*response, read_account_settings_state);
    if (!state) return std::unexpected(std::move(state.error()));
    return PutAccountSettingsOutcome{PutAccountSettingsOutcome::Applied{std::move(*state)}};
  }
  if (response->status == 409) {
    auto state =
        read_body_member<AccountSettingsState>(*response, "current", read_account_settings_state);
    if (!state) return std::unexpected(std::move(state.error()));
    if (!*state) return std::unexpected(SyncError{SyncError::Json{state->error()}});
    return PutAccountSettingsOutcome{PutAccountSettingsOutcome::Conflict{std::move(**state)}};
  }
  if (response->status == 423) {
    // Anything but a readable time in "locked_until" leaves the end of the lock unknown.
    auto until = read_body_member<std::optional<std::string>>(
        *response, "locked_until",
        [](json::Source& src) -> json::Result<std::optional<std::string>> {
          auto kind = src.peek();
          if (!kind || *kind != json::Kind::String) return std::nullopt;
          auto text = src.read_string("a string");
          if (!text) return std::nullopt;
          return std::optional<std::string>(std::move(*text));
        });
    if (!until) return std::unexpected(std::move(until.error()));
    std::optional<time::Instant> locked_until;
    if (*until && **until) locked_until = time::parse_rfc3339(***until);
    return PutAccountSettingsOutcome{PutAccountSettingsOutcome::Locked{locked_until}};
  }
  return std::unexpected(server_error(*response));
}

}  // namespace lumenwick::sync

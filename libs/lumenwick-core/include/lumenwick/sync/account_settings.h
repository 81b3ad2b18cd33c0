#pragma once
// The account's downtime settings as the service keeps them: the payload exchanged in both
// directions, the service's versioned state, and the outcome of a put.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/config/config.h"
#include "lumenwick/json/error.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/util/variant_access.h"

namespace lumenwick::json {
class Source;
}

namespace lumenwick::sync {

// The schedule part of the account settings.
struct AccountSchedule {
  config::DailyWindow default_window;
  config::WeekdayWindows windows_by_weekday;
  bool weekends_off = false;
  friend bool operator==(const AccountSchedule&, const AccountSchedule&) = default;
};

// The account's downtime settings; they correspond one to one to the Config fields of the same
// names.
struct AccountSettingsPayload {
  AccountSchedule schedule;
  std::uint32_t grace_seconds = 0;
  bool strict_mode = false;
  config::Mode mode = config::Mode::Public;

  // Compact: {"schedule":{"default_window":..,"windows_by_weekday":..,"weekends_off":..},
  // "grace_seconds":..,"strict_mode":..,"mode":".."}.
  std::string serialize() const;
  nlohmann::ordered_json to_json() const;

  // From JSON text (or the bytes of a body) and from an already parsed value.
  static json::Result<AccountSettingsPayload> deserialize(std::string_view text);
  static json::Result<AccountSettingsPayload> deserialize_value(const nlohmann::json& value);
  // The optional form: JSON null is no payload.
  static json::Result<std::optional<AccountSettingsPayload>> deserialize_optional(
      std::string_view text);
  static json::Result<std::optional<AccountSettingsPayload>> deserialize_optional_value(
      const nlohmann::json& value);

  friend bool operator==(const AccountSettingsPayload&, const AccountSettingsPayload&) = default;
};

// The service's state of the account settings (only ever read).
struct AccountSettingsState {
  std::int64_t version = 0;
  std::optional<AccountSettingsPayload> settings;  // none while the account has no settings yet
  std::string month_key;                           // "2025-03"
  std::uint32_t overrides_remaining = 0;
  std::uint32_t pauses_remaining = 0;
  std::vector<std::string> paused_nights;     // local dates "2025-03-01"
  std::optional<time::Instant> locked_until;  // UTC

  friend bool operator==(const AccountSettingsState&, const AccountSettingsState&) = default;
};

// The result of a put the service answered with one of the statuses it defines.
struct PutAccountSettingsOutcome : util::VariantAccess<PutAccountSettingsOutcome> {
  struct Applied {  // 2xx: the new state
    AccountSettingsState state;
    friend bool operator==(const Applied&, const Applied&) = default;
  };
  struct Conflict {  // 409: the service's current state
    AccountSettingsState current;
    friend bool operator==(const Conflict&, const Conflict&) = default;
  };
  struct Locked {  // 423
    std::optional<time::Instant> locked_until;
    friend bool operator==(const Locked&, const Locked&) = default;
  };

  using Variant = std::variant<Applied, Conflict, Locked>;
  Variant value;

  PutAccountSettingsOutcome() = default;
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>,
                       PutAccountSettingsOutcome>)explicit PutAccountSettingsOutcome(T&& v)
      : value(std::forward<T>(v)) {}

  friend bool operator==(const PutAccountSettingsOutcome&,
                         const PutAccountSettingsOutcome&) = default;
};

json::Result<AccountSchedule> read_account_schedule(json::Source& src);
json::Result<AccountSettingsPayload> read_account_settings_payload(json::Source& src);
json::Result<AccountSettingsState> read_account_settings_state(json::Source& src);
// An RFC 3339 date-time with any offset, kept as the UTC instant.
json::Result<time::Instant> read_utc_instant(json::Source& src);

nlohmann::ordered_json account_schedule_json(const AccountSchedule& schedule);
nlohmann::ordered_json account_settings_payload_json(const AccountSettingsPayload& payload);

// The body of the put: {"base_version":n,"settings":{...}} and "device_id" last when given.
std::string put_account_settings_body(std::int64_t base_version,
                                      const AccountSettingsPayload& settings,
                                      std::optional<std::string_view> device_id);

}  // namespace lumenwick::sync

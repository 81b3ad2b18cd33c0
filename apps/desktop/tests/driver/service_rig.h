#pragma once
// A driver linked to the fake service: both credential records point at it, so a LoopRig on the
// harness talks to it (the rig skips the set-up that would purge a loopback address).

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "lumenwick/account/credentials.h"
#include "lumenwick/sync/account_settings.h"
#include "support/fake_service.h"

namespace lumenwick::driver::test {

inline constexpr std::string_view kEventsPath = "/v1/devices/dev-1/events";
inline constexpr std::string_view kUsagePath = "/v1/devices/dev-1/usage";
inline constexpr std::string_view kAccountSettingsPath = "/v1/me/account-settings";
inline constexpr std::string_view kRefreshPath = "/v1/auth/refresh";

struct ServiceRig {
  lumenwick::testing::FakeService service;  // every route without a script answers 404
  Harness h;

  explicit ServiceRig(bool with_device = true) {
    ::setenv("no_proxy", "*", 1);
    h.store_credentials(service.base_url(), service.base_url(), with_device);
  }

  credentials::CredentialsStore store() const { return credentials::CredentialsStore(h.secrets); }
  std::filesystem::path creds_path() const { return credentials::credentials_path(h.data_dir); }
  // The stored records with their tokens.
  std::optional<credentials::StoredAllCreds> creds() const {
    return store().load_all(creds_path());
  }

  void set_refresh_token(std::string token) const {
    auto ok = store().update(
        creds_path(), [&](credentials::StoredAllCreds& c) { c.session->refresh_token = token; });
    if (!ok) throw std::runtime_error(ok.error());
  }

  // One unsynced row, so that an event upload has something to send.
  void append_event() const {
    h.make_data_dir();
    auto log = event_log::EventLog::open(h.file("events.db")).value();
    (void)log.append_event("agent_started", h.clock->now_utc(), "UTC", nlohmann::json::object());
  }

  std::size_t count(std::string_view method, std::string_view path) const {
    return service.requests_to(method, path).size();
  }

  // The diagnostic lines that begin with `prefix`, in order.
  std::vector<std::string> lines_starting(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& line : h.diagnostics->lines()) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
  }

  // The settings-sync statuses published so far, as {"status","locked_until"} texts.
  std::vector<std::string> sync_statuses() const {
    std::vector<std::string> out;
    for (const auto& p : h.shell->payloads_of("settings-sync-changed")) out.push_back(p.dump());
    return out;
  }
};

// The status text the pages get for a settings-sync status without a lock time.
inline std::string sync_status(std::string_view status) {
  return nlohmann::ordered_json{{"status", status}, {"locked_until", nullptr}}.dump();
}

// The service's state of the account settings.
inline std::string account_state(std::int64_t version,
                                 const std::optional<sync::AccountSettingsPayload>& settings,
                                 std::string_view month_key = "2025-02",
                                 std::uint32_t overrides = 2, std::uint32_t pauses = 4,
                                 const std::vector<std::string>& paused_nights = {}) {
  nlohmann::ordered_json state = nlohmann::ordered_json::object();
  state["version"] = version;
  state["settings"] = settings ? settings->to_json() : nlohmann::ordered_json(nullptr);
  state["month_key"] = month_key;
  state["overrides_remaining"] = overrides;
  state["pauses_remaining"] = pauses;
  state["paused_nights"] = paused_nights;
  state["locked_until"] = nullptr;
  return state.dump();
}

}  // namespace lumenwick::driver::test

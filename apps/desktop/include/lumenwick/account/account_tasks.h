#pragma once
// Two account requests that commands run as blocking tasks: the best-effort unlink of this
// computer when signing out (DELETE "/v1/me/devices/{device_id}") and the Razo do Dova opt-in
// (PATCH "/v1/me/settings"). Both send the session token and, after a 401, refresh it once with
// the refresh token and repeat the request once.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lumenwick/app/app_handle.h"
#include "lumenwick/json/error.h"
#include "lumenwick/sync/client.h"

namespace lumenwick::json {
class Source;
}

namespace lumenwick::account_tasks {

inline constexpr std::string_view kNotSignedIn = "Not signed in";
inline constexpr std::string_view kSessionExpired =
    "Session expired -- sign in again on the website.";

// The answer of PATCH "/v1/me/settings": the opt-in the service confirms (false when absent).
struct SettingsResponse {
  bool wall_rest_opt_in = false;
  friend bool operator==(const SettingsResponse&, const SettingsResponse&) = default;
};
json::Result<SettingsResponse> read_settings_response(json::Source& src);

// The body of the opt-in request: {"wall_rest_opt_in":<b>,"wall_blotter_opt_in":null}.
std::string update_wall_settings_body(bool opt_in);

// DELETE base_url + "/v1/me/devices/" + device_id (percent-encoded) with the session token on a
// client made with `options`. 2xx and 404 are success; 401 refreshes once (an empty refresh
// token or a failed refresh is AuthFailed) and repeats once (a second 401 is AuthFailed); other
// statuses are SyncError::Server. The refreshed token is used for the repeat only.
sync::SyncResult<void> unlink_device(const sync::ClientOptions& options, std::string_view base_url,
                                     std::string_view session_token, std::string_view refresh_token,
                                     std::string_view device_id);

// The service half of signing out plus the deletion: when "credentials.json" in `data_dir` holds
// both records, unlinks this computer at the service (a failure is only the diagnostic line
// "Best-effort device unlink failed: {}"); then deletes the stored credentials ("Failed to sign
// out: {}" on failure). The caller stops the driver first.
std::expected<void, std::string> local_sign_out(const app::AppHandle& app,
                                                const std::filesystem::path& data_dir);

// Sets the account's Razo do Dova opt-in and keeps the value the service confirms in the session
// record (with the refreshed session token when a refresh was needed), but only while that
// session is still stored: after a sign-out meanwhile it answers "Not signed in" and writes
// nothing. Errors: "Not signed in",
// "Failed to reach server: {}", "Failed to save Razo do Dova setting (HTTP {})", "Session expired
// -- sign in again on the website.", "Failed to parse response: {}", "Failed to save session: {}".
std::expected<void, std::string> set_wall_rest_opt_in(const app::AppHandle& app,
                                                      const std::filesystem::path& data_dir,
                                                      bool opt_in);

}  // namespace lumenwick::account_tasks

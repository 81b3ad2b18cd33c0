#include "lumenwick/account/account_tasks.h"

#include <chrono>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumenwick/account/credentials.h"
#include "lumenwick/json/read.h"
#include "lumenwick/json/write.h"

namespace lumenwick::account_tasks {
namespace {

using sync::SyncError;

// The opt-in request runs under a plain HTTP client's defaults: 30 seconds for the whole
// exchange and no connect time-out of its own.
sync::ClientOptions opt_in_client_options(const sync::ClientOptions& base) {
  sync::ClientOptions options = base;
  options.connect_timeout = std::chrono::seconds(30);
  options.stage_timeout = std::chrono::seconds(30);
  return options;
}

sync::Request unlink_request(std::string_view base_url, std::string_view device_id,
                             std::string_view token) {
  sync::Request request = sync::Request::del(
      fmt::format("{}/v1/me/devices/{}", base_url, sync::encode_path_segment(device_id)));
  sync::set_bearer(request, token);
  return request;
}

sync::Request opt_in_request(std::string_view base_url, std::string_view token, bool opt_in) {
  sync::Request request = sync::Request::patch(fmt::format("{}/v1/me/settings", base_url));
  sync::set_bearer(request, token);
  request.body = update_wall_settings_body(opt_in);
  request.add_header("Content-Type", "application/json");
  return request;
}

std::string reach_failure(const SyncError& error) {
  if (const auto* t = error.get_if<SyncError::Transport>()) {
    return fmt::format("Failed to reach server: {}", t->error.message);
  }
  return fmt::format("Failed to reach server: {}", error.to_string());
}

}  // namespace

json::Result<SettingsResponse> read_settings_response(json::Source& src) {
  static const json::Fields<SettingsResponse> fields{
      json::field("wall_rest_opt_in", &SettingsResponse::wall_rest_opt_in, json::read_bool,
                  json::Presence::Defaulted)};
  return json::read_record<SettingsResponse>(src, "SettingsResponse", fields);
}

std::string update_wall_settings_body(bool opt_in) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["wall_rest_opt_in"] = opt_in;
  body["wall_blotter_opt_in"] = nullptr;
  return json::write_compact(body);
}

sync::SyncResult<void> unlink_device(const sync::ClientOptions& options, std::string_view base_url,
                                     std::string_view session_token, std::string_view refresh_token,
                                     std::string_view device_id) {
  sync::SyncClient client(options);
  // nullopt: answered 401.
  auto attempt = [&](std::string_view token) -> sync::SyncResult<bool> {
    auto response = client.send(unlink_request(base_url, device_id, token));
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->is_success() || response->status == 404) return true;
    if (response->status == 401) return false;
    return std::unexpected(sync::server_error(*response));
  };

  auto first = attempt(session_token);
  if (!first) return std::unexpected(std::move(first.error()));
  if (*first) return {};

  const SyncError auth_failed{SyncError::AuthFailed{}};
  if (refresh_token.empty()) return std::unexpected(auth_failed);
  auto fresh = client.refresh_session(base_url, refresh_token);
  if (!fresh) return std::unexpected(auth_failed);

  auto second = attempt(*fresh);
  if (!second) return std::unexpected(std::move(second.error()));
  if (!*second) return std::unexpected(auth_failed);
  return {};
}

std::expected<void, std::string> local_sign_out(const app::AppHandle& app,
                                                const std::filesystem::path& data_dir) {
  const credentials::CredentialsStore store(app.secrets);
  const std::filesystem::path path = credentials::credentials_path(data_dir);
  if (auto creds = store.load_all(path); creds && creds->linked()) {
    const auto& session = *creds->session;
    const auto& device = *creds->device;
    auto unlinked = unlink_device(app.client_options, device.base_url, session.session_jwt,
                                  session.refresh_token, device.device_id);
    if (!unlinked) {
      app.diagnostic(
          fmt::format("Best-effort device unlink failed: {}", unlinked.error().to_string()));
    }
  }
  if (auto deleted = store.delete_all(path); !deleted) {
    return std::unexpected(fmt::format("Failed to sign out: {}", deleted.error()));
  }
  return {};
}

std::expected<void, std::string> set_wall_rest_opt_in(const app::AppHandle& app,
                                                      const std::filesystem::path& data_dir,
                                                      bool opt_in) {
  const credentials::CredentialsStore store(app.secrets);
  const std::filesystem::path path = credentials::credentials_path(data_dir);
  auto creds = store.load_all(path);
  if (!creds || !creds->session) return std::unexpected(std::string(kNotSignedIn));
  const credentials::SessionCreds loaded = *creds->session;

  sync::SyncClient client(opt_in_client_options(app.client_options));
  std::string token = loaded.session_jwt;
  bool refreshed = false;
  auto response = client.send(opt_in_request(loaded.base_url, token, opt_in));
  if (!response) return std::unexpected(reach_failure(response.error()));

  if (response->status == 401) {
    if (loaded.refresh_token.empty()) {
      return std::unexpected(fmt::format("Failed to save Razo do Dova setting (HTTP {})", 401));
    }
    sync::SyncClient refresher(app.client_options);
    auto fresh = refresher.refresh_session(loaded.base_url, loaded.refresh_token);
    if (!fresh) return std::unexpected(std::string(kSessionExpired));
    token = std::move(*fresh);
    refreshed = true;
    response = client.send(opt_in_request(loaded.base_url, token, opt_in));
    if (!response) return std::unexpected(reach_failure(response.error()));
  }

  if (!response->is_success()) {
    return std::unexpected(
        fmt::format("Failed to save Razo do Dova setting (HTTP {})", response->status));
  }
  if (response->body_error) {
    return std::unexpected(
        fmt::format("Failed to parse response: {}", response->body_error->message));
  }
  auto answer = json::parse_text(response->body, read_settings_response);
  if (!answer) {
    return std::unexpected(fmt::format("Failed to parse response: {}", answer.error().to_string()));
  }

  // The record is edited as it stands now, so that a save the driver made meanwhile (a refreshed
  // token, a fetched profile) is kept; only the opt-in, and the token after a refresh, change.
  // A session that went meanwhile (signed out, perhaps paired again) is not written back.
  const bool confirmed = answer->wall_rest_opt_in;
  auto saved = store.update_if(path, [&](credentials::StoredAllCreds& current) {
    if (!current.session || !credentials::same_session(*current.session, loaded)) return false;
    current.session->wall_rest_opt_in = confirmed;
    if (refreshed) current.session->session_jwt = token;
    return true;
  });
  if (!saved) return std::unexpected(fmt::format("Failed to save session: {}", saved.error()));
  if (!*saved) return std::unexpected(std::string(kNotSignedIn));
  return {};
}

}  // namespace lumenwick::account_tasks

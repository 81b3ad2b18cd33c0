#include "lumenwick/driver/service_round.h"

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumenwick/account/server_nights.h"
#include "lumenwick/driver/config_file.h"
#include "lumenwick/driver/heartbeat.h"
#include "lumenwick/driver/status.h"
#include "lumenwick/platform/device_name.h"
#include "lumenwick/sync/upload.h"
#include "lumenwick/time/clock.h"
#include "lumenwick/time/local.h"
#include "lumenwick/util/overloaded.h"

namespace lumenwick::driver {

namespace {

using settings_sync::SettingsSyncPayload;
using settings_sync::SettingsSyncStatus;
using sync::SyncError;

// A profile round brought forward after a violation runs this long after the upload that saw it.
constexpr std::chrono::seconds kAfterViolationDelay{90};
// A violation at most this long before a good upload brings the profile round forward.
constexpr std::int64_t kRecentViolationSeconds = 120;
// Pauses a month allows.
constexpr std::uint32_t kMonthlyPauses = 4;

// The stored records with their tokens; none when nothing usable is stored.
std::optional<credentials::StoredAllCreds> load_creds(const LoopContext& ctx) {
  return ctx.load_credentials();
}

// A failed save leaves the stored record as it was; the next round saves again.
void save_session(const LoopContext& ctx, const credentials::SessionCreds& session) {
  ctx.save_session(session);
}

bool has_status(const SyncError& error, std::uint16_t status) {
  const auto* server = error.get_if<SyncError::Server>();
  return server != nullptr && server->status == status;
}

void show(LoopContext& ctx, const SettingsSyncPayload& payload) {
  publish_settings_sync(*ctx.app.shell, ctx.shared, payload);
}

void show(LoopContext& ctx, SettingsSyncStatus status) {
  show(ctx, SettingsSyncPayload{status, std::nullopt});
}

// A failed save is dropped; the running configuration keeps the change and a later save stores
// it.
void save_config(const LoopContext& ctx) { (void)save_config_to_disk(ctx.config, ctx.data_dir); }

// No settings are held afterwards; the file goes only when some were held.
void drop_pending(LoopContext& ctx) {
  if (!ctx.settings.pending) return;
  ctx.settings.pending.reset();
  settings_sync::clear_pending_settings(ctx.data_dir);
}

// The settings are the service's as of `version`: the local rules follow them.
void settle_on(LoopContext& ctx, std::int64_t version,
               const sync::AccountSettingsPayload& settings) {
  ctx.settings.sync_state = settings_sync::SyncState{
      .server_version = version, .dirty = false, .last_known_settings = settings};
  settings_sync::save_sync_state(ctx.data_dir, ctx.settings.sync_state);
}

// What the computer tells the service of itself.
struct DeviceIdentity {
  std::string_view device_name;
  std::string_view app_version;
};

// PATCH "/v1/devices/me" with the computer's name and the application's version; only 204 is
// success.
sync::SyncResult<void> report_device(sync::SyncClient& client,
                                     const credentials::StoredCredentials& device,
                                     const DeviceIdentity& identity) {
  auto request = sync::Request::patch(device.base_url + "/v1/devices/me");
  sync::set_bearer(request, device.device_token);
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["device_name"] = std::string(identity.device_name);
  body["app_version"] = std::string(identity.app_version);
  request.json_body(body);

  auto response = client.send(request);
  if (!response) return std::unexpected(std::move(response.error()));
  switch (response->status) {
    case 204: return {};
    case 400:
      return std::unexpected(SyncError::server(
          400, response->body_error ? std::string("Invalid device name") : response->text()));
    case 401: return std::unexpected(SyncError{SyncError::AuthFailed{}});
    case 404: return std::unexpected(SyncError::server(404, "Device not found or revoked"));
    default: return std::unexpected(sync::server_error(*response));
  }
}

}  // namespace

std::chrono::seconds event_sync_delay(std::uint32_t failures) {
  if (failures < 3) return kEventSyncPeriod;
  const std::uint32_t doublings = std::min<std::uint32_t>(failures - 3, 4);
  return std::min(std::chrono::seconds(300) * (1 << doublings), std::chrono::seconds(900));
}

sync::AccountSettingsPayload account_payload_of(const config::Config& config) {
  return sync::AccountSettingsPayload{
      .schedule = sync::AccountSchedule{.default_window = config.default_window,
                                        .windows_by_weekday = config.windows_by_weekday,
                                        .weekends_off = config.weekends_off},
      .grace_seconds = config.grace_seconds,
      .strict_mode = config.strict_mode,
      .mode = config.mode};
}

void apply_account_payload(config::Config& config, const sync::AccountSettingsPayload& payload) {
  config.default_window = payload.schedule.default_window;
  config.windows_by_weekday = payload.schedule.windows_by_weekday;
  config.weekends_off = payload.schedule.weekends_off;
  config.grace_seconds = payload.grace_seconds;
  config.strict_mode = payload.strict_mode;
  config.mode = payload.mode;
}

SettingsSyncPayload standing_status(const SettingsSyncBook& book, bool window_open) {
  if (book.pending || (book.sync_state.dirty && window_open)) {
    return SettingsSyncPayload{SettingsSyncStatus::PendingAfterCurfew, std::nullopt};
  }
  if (book.sync_state.dirty) return SettingsSyncPayload{SettingsSyncStatus::Offline, std::nullopt};
  return SettingsSyncPayload{SettingsSyncStatus::Idle, std::nullopt};
}

void apply_pending_at_window_end(time::Instant now, LoopContext& ctx) {
  auto& book = ctx.settings;
  if (!book.pending) return;
  const settings_sync::PendingSettings pending = std::move(*book.pending);
  book.pending.reset();
  settings_sync::clear_pending_settings(ctx.data_dir);
  if (!settings_sync::pending_applies_at_window_end(pending, book.sync_state)) return;

  apply_account_payload(ctx.config, pending.settings);
  settle_on(ctx, pending.server_version, pending.settings);
  save_config(ctx);
  book.settings_status_reset_at = now + kSettingsStatusHold;
  show(ctx, SettingsSyncStatus::UpdatedElsewhere);
}

// ---- the round ----

sync::SyncClient& ServiceRound::client(LoopContext& ctx) {
  if (!client_) client_.emplace(ctx.app.client_options);
  return *client_;
}

void ServiceRound::load(LoopContext& ctx) {
  ctx.settings.sync_state = settings_sync::load_sync_state(ctx.data_dir);
  ctx.settings.pending = settings_sync::load_pending_settings(ctx.data_dir);
}

void ServiceRound::start(time::Instant now, LoopContext& ctx) {
  timers_.next_event_sync_at = now + kEventSyncPeriod;
  (void)client(ctx);
  // Restart recovery may have closed a window and shown "updated_elsewhere" for its while.
  if (!ctx.settings.settings_status_reset_at) {
    show(ctx, standing_status(ctx.settings, ctx.window.open.has_value()));
  }
}

void ServiceRound::device_report(LoopContext& ctx) {
  if (timers_.device_identity_reported) return;
  const auto creds = load_creds(ctx);
  if (!creds || !creds->device) return;
  timers_.device_identity_reported = true;
  const std::string name =
      ctx.app.device_name ? ctx.app.device_name->device_name() : platform::clamp_device_name("");
  if (auto reported = report_device(client(ctx), *creds->device,
                                    {.device_name = name, .app_version = ctx.app.app_version});
      !reported) {
    ctx.app.diagnostic(
        fmt::format("Failed to report device identity: {}", reported.error().to_string()));
  }
}

void ServiceRound::lock_expiry(time::Instant now, LoopContext& ctx) {
  auto& reset_at = ctx.settings.settings_status_reset_at;
  if (!reset_at || now < *reset_at) return;
  reset_at.reset();
  show(ctx, standing_status(ctx.settings, ctx.window.open.has_value()));
}

RoundReport ServiceRound::step(time::Instant now, LoopContext& ctx, Notices& notices) {
  RoundReport report;
  event_upload(now, ctx, report);
  if (report.unlinked) return report;
  catalog_refresh(now, ctx);
  profile_round(now, ctx, notices, report);
  return report;
}

time::Instant ServiceRound::quiet_until(time::Instant now, const LoopContext& ctx) const {
  if (!timers_.device_identity_reported) return now;
  const auto& catalog = timers_.last_catalog_refresh;
  const auto& profile = timers_.last_profile_refresh;
  if (!catalog || !profile) return now;
  time::Instant until = std::min({timers_.next_event_sync_at, *catalog + kCatalogRefreshPeriod,
                                  *profile + kProfileRefreshPeriod});
  if (const auto& reset_at = ctx.settings.settings_status_reset_at) {
    until = std::min(until, *reset_at);
  }
  return std::max(until, now);
}

void ServiceRound::mark_settings_dirty(const LoopContext& ctx) {
  ctx.settings.sync_state.dirty = true;
  settings_sync::save_sync_state(ctx.data_dir, ctx.settings.sync_state);
}

void ServiceRound::event_upload(time::Instant now, LoopContext& ctx, RoundReport& report) {
  if (now < timers_.next_event_sync_at) return;
  const auto creds = load_creds(ctx);
  if (!creds || !creds->device) {
    timers_.next_event_sync_at = now + kEventSyncPeriod;
    return;
  }
  const auto& device = *creds->device;
  const sync::DeviceCredentials target{device.device_id, device.device_token, device.base_url};
  auto uploaded = sync::sync_pending(client(ctx), target, ctx.log, *ctx.app.clock);
  if (!uploaded) {
    if (uploaded.error().is<SyncError::AuthFailed>()) {
      report.unlinked = std::string(kEventSyncUnlinkedLine);
      return;
    }
    const std::uint32_t failures = ++timers_.event_sync_failures;
    ctx.app.diagnostic(fmt::format("event sync failed ({} consecutive): {}", failures,
                                   uploaded.error().to_string()));
    timers_.next_event_sync_at = now + event_sync_delay(failures);
    return;
  }

  timers_.event_sync_failures = 0;
  timers_.next_event_sync_at = now + kEventSyncPeriod;
  // A fall just uploaded shows at the service shortly: the profile round looks again 90 s on.
  if (timers_.last_violation_at &&
      whole_seconds(*timers_.last_violation_at, now) < kRecentViolationSeconds) {
    timers_.last_profile_refresh = now - (kProfileRefreshPeriod - kAfterViolationDelay);
  }
  if (ctx.config.usage_tracking_enabled) usage_upload(device, ctx);
}

void ServiceRound::usage_upload(const credentials::StoredCredentials& device, LoopContext& ctx) {
  const sync::DeviceCredentials target{device.device_id, device.device_token, device.base_url};
  auto sent = sync::sync_usage(client(ctx), target, ctx.log, ctx.now(), *ctx.app.clock,
                               [&ctx](std::string_view line) { ctx.app.diagnostic(line); });
  if (sent) {
    if (*sent != 0) ctx.app.diagnostic(fmt::format("usage sync: {} buckets acknowledged", *sent));
    return;
  }
  // A refused device token unlinks only through the event upload.
  if (sent.error().is<SyncError::AuthFailed>()) return;
  ctx.app.diagnostic(
      fmt::format("usage sync failed (will retry next tick): {}", sent.error().to_string()));
}

void ServiceRound::catalog_refresh(time::Instant now, LoopContext& ctx) {
  const auto& last = timers_.last_catalog_refresh;
  if (last && whole_seconds(*last, now) < kCatalogRefreshPeriod.count()) return;
  const auto creds = load_creds(ctx);
  if (!creds || !creds->device) return;
  if (auto catalog = client(ctx).fetch_catalog(creds->device->base_url)) {
    (void)apply_catalog(ctx.config, catalog->apps, ctx.data_dir);
  }
  timers_.last_catalog_refresh = now;
}

void ServiceRound::profile_round(time::Instant now, LoopContext& ctx, Notices& notices,
                                 RoundReport& report) {
  const auto& last = timers_.last_profile_refresh;
  if (last && whole_seconds(*last, now) < kProfileRefreshPeriod.count()) return;
  const auto creds = load_creds(ctx);
  if (!creds || !creds->session) return;
  credentials::SessionCreds session = *creds->session;
  report.streak = session.streak_current_days;

  auto& c = client(ctx);
  std::optional<sync::MeInfo> profile;
  bool unauthorised = false;
  bool token_refreshed = false;
  if (auto me = c.fetch_me(session.base_url, session.session_jwt)) {
    profile = std::move(*me);
  } else if (has_status(me.error(), 401)) {
    if (session.refresh_token.empty()) {
      unauthorised = true;
    } else if (auto token = c.refresh_session(session.base_url, session.refresh_token); !token) {
      unauthorised = has_status(token.error(), 401);
    } else if (auto again = c.fetch_me(session.base_url, *token)) {
      profile = std::move(*again);
      session.session_jwt = std::move(*token);
      token_refreshed = true;
    } else {
      unauthorised = has_status(again.error(), 401);
    }
  }

  if (unauthorised) {
    report.unlinked = std::string(kProfileUnlinkedLine);
    return;
  }
  if (!profile) {
    // The nights wait for the next round; the account settings are still looked at.
    timers_.last_profile_refresh = now;
    account_settings_step(now, ctx, report);
    return;
  }

  session.handle = profile->handle;
  session.email = profile->email;
  session.wall_rest_opt_in = profile->wall_rest_opt_in;
  session.streak_current_days = profile->streak.current_days;
  session.streak_longest_days = profile->streak.longest_days;
  session.last_fall_id =
      profile->latest_fall ? std::optional<std::string>(profile->latest_fall->id) : std::nullopt;
  session.last_fall_pardoned = profile->latest_fall && profile->latest_fall->pardoned;
  session.streak_fetched_at = ctx.now();
  save_session(ctx, session);
  report.streak = profile->streak.current_days;
  // A profile that needed a new token is not compared for the notices.
  if (!token_refreshed) notices.profile_refreshed(creds->session, *profile, ctx);
  nights_step(ctx, report);
  account_settings_step(now, ctx, report);
}

void ServiceRound::nights_step(LoopContext& ctx, RoundReport& report) {
  if (const auto creds = load_creds(ctx); creds && creds->session) {
    const auto& session = *creds->session;
    auto nights = client(ctx).fetch_nights(session.base_url, session.session_jwt);
    if (nights) {
      // Taken after the session was saved, so the cache is never older than the stored streak.
      server_nights::save(
          ctx.data_dir,
          server_nights::ServerNightsCache{
              .account = session.email, .fetched_at = ctx.now(), .nights = std::move(*nights)});
    } else if (has_status(nights.error(), 404)) {
      server_nights::clear(ctx.data_dir);
    }
  }
  const auto stored = ctx.stored_credentials();
  report.last_fall_pardoned = stored && stored->session && stored->session->last_fall_pardoned;
  report.publish = true;
  report.recompute_streak = true;
}

void ServiceRound::account_settings_step(time::Instant now, LoopContext& ctx, RoundReport& report) {
  timers_.last_profile_refresh = now;
  const auto creds = load_creds(ctx);
  if (!creds || !creds->session) return;
  const credentials::SessionCreds& session = *creds->session;
  const std::optional<std::string> device_id =
      creds->device ? std::optional<std::string>(creds->device->device_id) : std::nullopt;
  report.publish = true;

  auto& c = client(ctx);
  auto answer = c.fetch_account_settings(session.base_url, session.session_jwt, ctx.zone.name());
  if (!answer && has_status(answer.error(), 401) && !session.refresh_token.empty()) {
    if (auto token = c.refresh_session(session.base_url, session.refresh_token)) {
      credentials::SessionCreds renewed = session;
      renewed.session_jwt = *token;
      save_session(ctx, renewed);
      answer = c.fetch_account_settings(session.base_url, *token, ctx.zone.name());
    }
  }
  if (!answer) {
    const auto& book = ctx.settings;
    show(ctx, book.pending            ? SettingsSyncStatus::PendingAfterCurfew
              : book.sync_state.dirty ? SettingsSyncStatus::Offline
                                      : SettingsSyncStatus::Idle);
    ctx.settings.settings_status_reset_at.reset();
    return;
  }
  reconcile(*answer, session, device_id, now, ctx);
}

void ServiceRound::reconcile(const sync::AccountSettingsState& answer,
                             const credentials::SessionCreds& session,
                             const std::optional<std::string>& device_id, time::Instant now,
                             LoopContext& ctx) {
  auto& config = ctx.config;
  auto& book = ctx.settings;

  // The month's counters never rise above what either side has left.
  if (answer.month_key == time::month_key(ctx.zone.local_date(now))) {
    config.overrides_remaining_this_month = static_cast<std::uint8_t>(
        std::min<std::uint32_t>(answer.overrides_remaining, config.overrides_remaining_this_month));
    const std::uint32_t local_left = config.pauses_used_this_month > kMonthlyPauses
                                         ? 0
                                         : kMonthlyPauses - config.pauses_used_this_month;
    config.pauses_used_this_month =
        static_cast<std::uint8_t>(kMonthlyPauses - std::min(answer.pauses_remaining, local_left));
  }
  // A night the account paused elsewhere is paused here too (never unpaused from here).
  const bool window_open = ctx.window.open.has_value();
  if (window_open) {
    const std::string night = time::format_date(ctx.window.open->night);
    if (std::find(answer.paused_nights.begin(), answer.paused_nights.end(), night) !=
        answer.paused_nights.end()) {
      config.paused_today = true;
    }
  }

  const sync::AccountSettingsPayload local = account_payload_of(config);
  const std::int64_t known = book.sync_state.server_version;
  // Nothing is pushed or applied inside a window: the rules stay as the night began.
  const auto keep_rules = [&](const SettingsSyncPayload& status) {
    save_config(ctx);
    show(ctx, status);
    book.settings_status_reset_at.reset();
  };

  if (book.sync_state.dirty) {
    if (!window_open) return push(known, local, session, device_id, now, ctx);
    return keep_rules(SettingsSyncPayload{SettingsSyncStatus::PendingAfterCurfew, std::nullopt});
  }
  if (!answer.settings) {
    if (!window_open) return push(0, local, session, device_id, now, ctx);
    return keep_rules(standing_status(book, window_open));
  }
  if (answer.version == known) return keep_rules(standing_status(book, window_open));
  if (window_open) {
    book.pending = settings_sync::PendingSettings{*answer.settings, answer.version};
    settings_sync::save_pending_settings(ctx.data_dir, *book.pending);
    return keep_rules(SettingsSyncPayload{SettingsSyncStatus::PendingAfterCurfew, std::nullopt});
  }
  // Changed elsewhere (an older version too: the service's word stands).
  apply_account_payload(config, *answer.settings);
  settle_on(ctx, answer.version, *answer.settings);
  drop_pending(ctx);
  save_config(ctx);
  show(ctx, SettingsSyncStatus::UpdatedElsewhere);
  book.settings_status_reset_at = now + kSettingsStatusHold;
}

void ServiceRound::push(std::int64_t base_version, const sync::AccountSettingsPayload& local,
                        const credentials::SessionCreds& session,
                        const std::optional<std::string>& device_id, time::Instant now,
                        LoopContext& ctx) {
  auto& book = ctx.settings;
  book.sync_state.dirty = true;
  settings_sync::save_sync_state(ctx.data_dir, book.sync_state);

  auto& c = client(ctx);
  const auto device = device_id ? std::optional<std::string_view>(*device_id) : std::nullopt;
  auto put =
      c.put_account_settings(session.base_url, session.session_jwt, base_version, local, device);
  if (!put && has_status(put.error(), 401) && !session.refresh_token.empty()) {
    if (auto token = c.refresh_session(session.base_url, session.refresh_token)) {
      credentials::SessionCreds renewed = session;
      renewed.session_jwt = *token;
      save_session(ctx, renewed);
      put = c.put_account_settings(session.base_url, *token, base_version, local, device);
    }
  }
  if (!put) {
    // Still dirty: the next round pushes again with the same base version.
    show(ctx, SettingsSyncStatus::Offline);
    book.settings_status_reset_at.reset();
    return;
  }

  using Outcome = sync::PutAccountSettingsOutcome;
  std::visit(util::Overloaded{
                 [&](const Outcome::Applied& applied) {
                   settle_on(ctx, applied.state.version, applied.state.settings.value_or(local));
                   drop_pending(ctx);
                   save_config(ctx);
                   show(ctx, SettingsSyncStatus::Idle);
                   book.settings_status_reset_at.reset();
                 },
                 [&](const Outcome::Conflict& conflict) {
                   const auto& current = conflict.current;
                   if (current.settings) apply_account_payload(ctx.config, *current.settings);
                   settle_on(ctx, current.version, current.settings.value_or(local));
                   drop_pending(ctx);
                   save_config(ctx);
                   if (current.settings) {
                     show(ctx, SettingsSyncStatus::UpdatedElsewhere);
                     book.settings_status_reset_at = now + kSettingsStatusHold;
                   } else {
                     show(ctx, SettingsSyncStatus::Idle);
                     book.settings_status_reset_at.reset();
                   }
                 },
                 [&](const Outcome::Locked& locked) {
                   // The service keeps the rules it knows until the lock ends: so does this
                   // computer.
                   if (book.sync_state.last_known_settings) {
                     apply_account_payload(ctx.config, *book.sync_state.last_known_settings);
                     save_config(ctx);
                   }
                   book.sync_state.dirty = false;
                   settings_sync::save_sync_state(ctx.data_dir, book.sync_state);
                   show(ctx, SettingsSyncPayload::locked(locked.locked_until, ctx.zone));
                   book.settings_status_reset_at = now + kSettingsStatusHold;
                 },
             },
             put->value);
}

}  // namespace lumenwick::driver

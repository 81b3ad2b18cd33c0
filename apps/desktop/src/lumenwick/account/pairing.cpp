#include "lumenwick/account/pairing.h"

#include <exception>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumenwick/json/read.h"
#include "lumenwick/platform/shell_port.h"
#include "lumenwick/time/clock.h"

namespace lumenwick::pairing {
namespace {

using json::Presence;

void emit_null(const app::AppHandle& app, std::string_view event) {
  if (!app.shell) return;
  try {
    (void)app.shell->emit(event, nlohmann::ordered_json(nullptr));
  } catch (...) {
    // A failed emission is ignored.
  }
}

// Empties the pairing slot when it still holds this thread's session; a newer pairing that
// replaced it keeps its slot (and so stays cancellable).
void clear_own_session(const PairingThread& thread) {
  if (!thread.pairing_slot) return;
  (void)thread.pairing_slot->with([&](std::optional<PairingSession>& session) {
    if (session && session->cancel == thread.cancel) session.reset();
  });
}

void expire(const PairingThread& thread) {
  clear_own_session(thread);
  emit_null(thread.app, kPairingExpiredEvent);
}

// Only web pages are handed to the browser for pairing.
std::expected<void, std::string> check_pairing_url(std::string_view url) {
  const auto scheme = platform::url_scheme(url);
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    return std::unexpected(
        fmt::format("refusing to open URL with scheme `{}`", scheme.value_or("")));
  }
  return platform::check_openable(url);
}

// Opens a pairing page; the error is the refusal's or the opener's own text.
std::expected<void, std::string> open_pairing_page(platform::Opener& opener, std::string_view url) {
  auto opened = check_pairing_url(url);
  if (opened) opened = opener.open_url(url);
  return opened;
}

credentials::CredentialsStore store_of(const app::AppHandle& app) {
  return credentials::CredentialsStore(app.secrets);
}

}  // namespace

json::Result<PairStartResponse> read_pair_start_response(json::Source& src) {
  static const json::Fields<PairStartResponse> fields{
      json::field("code", &PairStartResponse::code, json::read_string),
      json::field("pair_url", &PairStartResponse::pair_url, json::read_string),
      json::field("poll_token", &PairStartResponse::poll_token, json::read_string),
      json::field("expires_at", &PairStartResponse::expires_at, json::read_string),
      json::field("poll_interval_secs", &PairStartResponse::poll_interval_secs, json::read_u64)};
  return json::read_record<PairStartResponse>(src, "PairStartResponse", fields);
}

json::Result<PairPollResponseWire> read_pair_poll_response(json::Source& src) {
  const auto text = json::optional_of(json::read_string);
  static const json::Fields<PairPollResponseWire> fields{
      json::field("status", &PairPollResponseWire::status, json::read_string),
      json::field("session_jwt", &PairPollResponseWire::session_jwt, text, Presence::Optional),
      json::field("refresh_token", &PairPollResponseWire::refresh_token, text, Presence::Optional),
      json::field("device_token", &PairPollResponseWire::device_token, text, Presence::Optional),
      json::field("device_id", &PairPollResponseWire::device_id, text, Presence::Optional)};
  return json::read_record<PairPollResponseWire>(src, "PairPollResponseWire", fields);
}

sync::SyncResult<PairStartResponse> begin_pairing(sync::SyncClient& client,
                                                  std::string_view base_url,
                                                  std::string_view device_name,
                                                  std::string_view app_version) {
  sync::Request request = sync::Request::post(fmt::format("{}/v1/pair/start", base_url));
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["platform"] = "macos";
  body["device_name"] = std::string(device_name);
  body["app_version"] = std::string(app_version);
  request.json_body(body);
  auto response = client.send(request);
  if (!response) return std::unexpected(std::move(response.error()));
  return sync::decode_answer(*response, read_pair_start_response);
}

sync::SyncResult<PairPollStatus> poll_pairing(sync::SyncClient& client, std::string_view base_url,
                                              std::string_view poll_token) {
  sync::Request request = sync::Request::get(fmt::format("{}/v1/pair/poll", base_url));
  sync::set_bearer(request, poll_token);
  auto response = client.send(request);
  if (!response) return std::unexpected(std::move(response.error()));
  if (response->status == 401)
    return std::unexpected(sync::SyncError{sync::SyncError::AuthFailed{}});
  auto wire = sync::decode_answer(*response, read_pair_poll_response);
  if (!wire) return std::unexpected(std::move(wire.error()));
  const std::string& status = wire->status;
  if (status == "pending") return PairPollStatus{PairPollStatus::Pending{}};
  if (status == "claimed") return PairPollStatus{PairPollStatus::Claimed{}};
  if (status == "expired") return PairPollStatus{PairPollStatus::Expired{}};
  if (status == "approved") {
    if (!wire->session_jwt || !wire->refresh_token || !wire->device_token || !wire->device_id) {
      return std::unexpected(
          sync::SyncError::server(200, "approved pairing response missing credential fields"));
    }
    return PairPollStatus{
        PairPollStatus::Approved{std::move(*wire->session_jwt), std::move(*wire->refresh_token),
                                 std::move(*wire->device_token), std::move(*wire->device_id)}};
  }
  return std::unexpected(
      sync::SyncError::server(200, fmt::format("unknown pairing status: {}", status)));
}

std::chrono::seconds poll_interval(std::uint64_t poll_interval_secs) {
  // Far beyond any deadline; keeps the duration arithmetic from overflowing.
  constexpr std::uint64_t kLongest = 10ULL * 365 * 24 * 3600;
  if (poll_interval_secs == 0) return std::chrono::seconds(1);
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(poll_interval_secs, kLongest)));
}

credentials::SessionCreds session_record(const PairPollStatus::Approved& approved,
                                         std::string_view base_url,
                                         const std::optional<sync::MeInfo>& profile,
                                         time::Instant fetched_at) {
  credentials::SessionCreds session;
  session.session_jwt = approved.session_jwt;
  session.refresh_token = approved.refresh_token;
  session.base_url = std::string(base_url);
  if (profile) {
    session.handle = profile->handle;
    session.email = profile->email;
    session.wall_rest_opt_in = profile->wall_rest_opt_in;
    session.streak_current_days = profile->streak.current_days;
    session.streak_longest_days = profile->streak.longest_days;
    session.streak_fetched_at = fetched_at;
    if (profile->latest_fall) {
      session.last_fall_pardoned = profile->latest_fall->pardoned;
      session.last_fall_id = profile->latest_fall->id;
    }
  }
  return session;
}

void complete_pairing(const PairingThread& thread, const PairPollStatus::Approved& approved) {
  const app::AppHandle& app = thread.app;
  std::optional<sync::MeInfo> profile;
  time::Instant fetched_at{};
  {
    sync::SyncClient client(app.client_options);
    if (auto me = client.fetch_me(thread.base_url, approved.session_jwt)) {
      profile = std::move(*me);
      if (app.clock) fetched_at = app.clock->now_utc();
    }
  }

  const credentials::CredentialsStore store = store_of(app);
  const std::filesystem::path path = credentials::credentials_path(thread.data_dir);
  bool saved = true;
  if (auto r =
          store.save_session(path, session_record(approved, thread.base_url, profile, fetched_at));
      !r) {
    app.diagnostic(fmt::format("pairing: failed to save session credentials: {}", r.error()));
    saved = false;
  }
  const credentials::StoredCredentials device{approved.device_id, approved.device_token,
                                              thread.base_url};
  if (auto r = store.update(
          path, [&device](credentials::StoredAllCreds& creds) { creds.device = device; });
      !r) {
    app.diagnostic(fmt::format("pairing: failed to save device credentials: {}", r.error()));
    saved = false;
  }

  clear_own_session(thread);

  if (!saved) {
    // Without both records the computer is not linked: telling the pages it is connected would
    // be false.
    emit_null(app, kPairingExpiredEvent);
    return;
  }

  if (!thread.start_driver) return;
  app::AppHandle ready_app = app;
  thread.start_driver(app, [ready_app] { emit_null(ready_app, kSessionConnectedEvent); });
}

void run_pairing_thread(const PairingThread& thread) {
  try {
    if (!thread.app.clock || !thread.cancel) return;
    time::Clock& clock = *thread.app.clock;
    sync::SyncClient client(thread.app.client_options);
    while (true) {
      clock.sleep_for(thread.interval);
      if (thread.cancel->load()) return;
      if (clock.awake() >= thread.deadline) {
        expire(thread);
        return;
      }
      auto status = poll_pairing(client, thread.base_url, thread.poll_token);
      if (!status) {
        if (status.error().is<sync::SyncError::AuthFailed>()) {
          expire(thread);
          return;
        }
        continue;
      }
      if (std::holds_alternative<PairPollStatus::Pending>(status->value)) continue;
      if (const auto* approved = std::get_if<PairPollStatus::Approved>(&status->value)) {
        complete_pairing(thread, *approved);
        return;
      }
      expire(thread);  // Claimed or Expired
      return;
    }
  } catch (const std::exception& e) {
    thread.app.diagnostic(fmt::format("pairing: the poll thread failed: {}", e.what()));
  } catch (...) {
    thread.app.diagnostic("pairing: the poll thread failed");
  }
}

void spawn_pairing_thread(PairingThread thread) {
  std::thread([thread = std::move(thread)] { run_pairing_thread(thread); }).detach();
}

std::expected<std::string, std::string> start_pairing(const app::AppHandle& app,
                                                      const PairingPorts& ports,
                                                      platform::Opener& opener,
                                                      platform::DeviceNameSource& device_name) {
  if (!ports.pairing) return std::unexpected(util::lock_error(util::kPoisonedLockText));
  auto previous = ports.pairing->with([](std::optional<PairingSession>& slot) {
    if (slot) slot->raise_cancel();
    slot.reset();
  });
  if (!previous) return std::unexpected(util::lock_error(previous.error()));

  auto data_dir = app::resolve_data_dir(app);
  if (!data_dir) return std::unexpected(data_dir.error());
  const std::string base_url = ports.server_url ? ports.server_url(*data_dir) : std::string();

  PairStartResponse started;
  {
    sync::SyncClient client(app.client_options);
    auto answer = begin_pairing(client, base_url, device_name.device_name(), app.app_version);
    if (!answer) {
      return std::unexpected(fmt::format("Couldn't start sign-in: {}", answer.error().to_string()));
    }
    started = std::move(*answer);
  }

  if (auto opened = open_pairing_page(opener, started.pair_url); !opened) {
    return std::unexpected(fmt::format("Failed to open pairing URL: {}", opened.error()));
  }

  PairingSession session;
  session.pair_url = started.pair_url;
  PairingThread thread;
  thread.cancel = session.cancel;
  // Another start_pairing may have stored its session since the slot was emptied above (a
  // double click): that pairing is cancelled like any other it replaces, or its poll thread
  // would run on out of cancel_pairing's reach and complete a sign-in the user cancelled.
  if (!ports.pairing) return std::unexpected(util::lock_error(util::kPoisonedLockText));
  auto stored = ports.pairing->with([&](std::optional<PairingSession>& slot) {
    if (slot) slot->raise_cancel();
    slot.emplace(std::move(session));
  });
  if (!stored) return std::unexpected(util::lock_error(stored.error()));

  thread.app = app;
  thread.base_url = base_url;
  thread.poll_token = std::move(started.poll_token);
  thread.data_dir = *data_dir;
  thread.interval = poll_interval(started.poll_interval_secs);
  thread.deadline = (app.clock ? app.clock->awake() : std::chrono::nanoseconds(0)) +
                    std::chrono::duration_cast<std::chrono::nanoseconds>(kPairingDeadline);
  thread.pairing_slot = ports.pairing;
  thread.start_driver = ports.start_driver;
  spawn_pairing_thread(std::move(thread));
  return started.pair_url;
}

void cancel_pairing(const PairingSlot& slot) {
  if (auto session = util::take_slot(slot)) session->raise_cancel();
}

std::expected<void, std::string> open_pairing_url_again(const PairingSlot& slot,
                                                        platform::Opener& opener) {
  if (!slot) return std::unexpected(std::string(kNoPairingInProgress));
  auto url = slot->with([](std::optional<PairingSession>& session) {
    return session ? std::optional<std::string>(session->pair_url) : std::nullopt;
  });
  if (!url) return std::unexpected(util::lock_error(url.error()));
  if (!*url) return std::unexpected(std::string(kNoPairingInProgress));
  if (auto opened = open_pairing_page(opener, **url); !opened) {
    return std::unexpected(fmt::format("Failed to open URL: {}", opened.error()));
  }
  return {};
}

}  // namespace lumenwick::pairing

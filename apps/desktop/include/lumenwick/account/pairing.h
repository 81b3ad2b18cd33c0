#pragma once
// Pairing this computer with an account through the browser: the pair-start request, the poll
// thread that asks the service how the pairing stands, and the completion that saves the
// records, starts the driver and tells the pages ("session-connected"). A pairing that the
// service reports claimed or expired, a poll refused as unauthorised, a pairing still open after
// 900 seconds, and a pairing whose records cannot be saved end with "pairing-expired"; a
// cancelled pairing ends silently.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "lumenwick/account/credentials.h"
#include "lumenwick/account/pairing_session.h"
#include "lumenwick/app/app_handle.h"
#include "lumenwick/json/error.h"
#include "lumenwick/platform/device_name.h"
#include "lumenwick/platform/opener.h"
#include "lumenwick/sync/client.h"

namespace lumenwick::json {
class Source;
}

namespace lumenwick::pairing {

inline constexpr std::string_view kPairingExpiredEvent = "pairing-expired";
inline constexpr std::string_view kSessionConnectedEvent = "session-connected";
// How long a pairing may stay open, on the awake monotonic clock.
inline constexpr std::chrono::seconds kPairingDeadline{900};
inline constexpr std::string_view kNoPairingInProgress = "No pairing in progress";

// The answer of POST "/v1/pair/start" (every key required).
struct PairStartResponse {
  std::string code;        // not used
  std::string pair_url;    // the page on which the user approves
  std::string poll_token;  // authorises the polls
  std::string expires_at;  // not used: the pairing's own deadline applies
  std::uint64_t poll_interval_secs = 0;
  friend bool operator==(const PairStartResponse&, const PairStartResponse&) = default;
};
json::Result<PairStartResponse> read_pair_start_response(json::Source& src);

// The answer of GET "/v1/pair/poll" as sent.
struct PairPollResponseWire {
  std::string status;
  std::optional<std::string> session_jwt;
  std::optional<std::string> refresh_token;
  std::optional<std::string> device_token;
  std::optional<std::string> device_id;
  friend bool operator==(const PairPollResponseWire&, const PairPollResponseWire&) = default;
};
json::Result<PairPollResponseWire> read_pair_poll_response(json::Source& src);

// The decoded poll answer.
struct PairPollStatus {
  struct Pending {
    friend bool operator==(const Pending&, const Pending&) = default;
  };
  struct Approved {
    std::string session_jwt;
    std::string refresh_token;
    std::string device_token;
    std::string device_id;
    friend bool operator==(const Approved&, const Approved&) = default;
  };
  struct Claimed {
    friend bool operator==(const Claimed&, const Claimed&) = default;
  };
  struct Expired {
    friend bool operator==(const Expired&, const Expired&) = default;
  };
  std::variant<Pending, Approved, Claimed, Expired> value;
  friend bool operator==(const PairPollStatus&, const PairPollStatus&) = default;
};

// POST base_url + "/v1/pair/start" {"platform":"macos","device_name":..,"app_version":..}
// without authorization. Non-2xx (401 included) is SyncError::Server; an unreadable 2xx body is
// SyncError::Transport.
sync::SyncResult<PairStartResponse> begin_pairing(sync::SyncClient& client,
                                                  std::string_view base_url,
                                                  std::string_view device_name,
                                                  std::string_view app_version);

// GET base_url + "/v1/pair/poll" with the poll token. 401 is SyncError::AuthFailed; an "approved"
// answer without all four credentials is Server 200 "approved pairing response missing
// credential fields"; another status text is Server 200 "unknown pairing status: {}".
sync::SyncResult<PairPollStatus> poll_pairing(sync::SyncClient& client, std::string_view base_url,
                                              std::string_view poll_token);

// Seconds between polls: the service's interval, 0 taken as 1.
std::chrono::seconds poll_interval(std::uint64_t poll_interval_secs);

// What the pairing thread is given, fixed for its whole run.
struct PairingThread {
  app::AppHandle app;
  std::string base_url;
  std::string poll_token;
  std::filesystem::path data_dir;
  std::chrono::seconds interval{1};
  // On app.clock->awake().
  std::chrono::nanoseconds deadline{0};
  std::shared_ptr<std::atomic<bool>> cancel;
  PairingSlot pairing_slot;
  StartDriver start_driver;
};

// The poll loop, on the calling thread: sleep the interval; end silently when cancelled; expire
// at the deadline; poll; Pending and failures other than AuthFailed poll again; Approved
// completes; Claimed, Expired and AuthFailed expire. Never throws.
void run_pairing_thread(const PairingThread& thread);

// Starts run_pairing_thread on a detached thread of its own.
void spawn_pairing_thread(PairingThread thread);

// Fetches the profile (a failure leaves the profile fields at their defaults), saves the session
// record and then the device record, empties the pairing slot and starts the driver, whose ready
// callback emits "session-connected". When a record cannot be saved, the failure goes to the
// diagnostics and the pairing ends with "pairing-expired" instead (no driver start).
void complete_pairing(const PairingThread& thread, const PairPollStatus::Approved& approved);

// The session record a completion saves, from the approval and the profile (none when the
// fetch failed), fetched at `fetched_at`.
credentials::SessionCreds session_record(const PairPollStatus::Approved& approved,
                                         std::string_view base_url,
                                         const std::optional<sync::MeInfo>& profile,
                                         time::Instant fetched_at);

// The command start_pairing: cancels a pairing in progress, resolves the data directory and the
// base URL, asks the service for a pairing (with this computer's name and the application's
// version), opens the pairing page (http and https only), stores the new PairingSession (raising
// the cancel flag of any session stored meanwhile) and starts the poll thread. Answers the
// pairing URL, or "Lock error: {}", "Failed to get app data dir: {}", "Couldn't start sign-in:
// {}", "Failed to open pairing URL: {}". Blocks while it asks.
std::expected<std::string, std::string> start_pairing(const app::AppHandle& app,
                                                      const PairingPorts& ports,
                                                      platform::Opener& opener,
                                                      platform::DeviceNameSource& device_name);

// The command cancel_pairing: takes the session out of the slot and raises its flag.
void cancel_pairing(const PairingSlot& slot);

// The command open_pairing_url_again: opens the stored pairing URL again (http and https only);
// "No pairing in progress" when none is stored, "Failed to open URL: {}" when it cannot be
// opened.
std::expected<void, std::string> open_pairing_url_again(const PairingSlot& slot,
                                                        platform::Opener& opener);

}  // namespace lumenwick::pairing

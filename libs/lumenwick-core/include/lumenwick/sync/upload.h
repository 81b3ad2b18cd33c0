#pragma once
// The uploads of the local event log: the oldest unacknowledged events in batches of at most 100
// (POST "/v1/devices/{device_id}/events") and the hourly usage of completed hours, at most 200
// rows at a time (POST "/v1/devices/{device_id}/usage"). Each call sends one batch, retried with
// back-off, authorised with the device token, and blocks its thread for the whole procedure.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/event_log/event_log.h"
#include "lumenwick/json/error.h"
#include "lumenwick/sync/client.h"
#include "lumenwick/time/clock.h"

namespace lumenwick::json {
class Source;
}

namespace lumenwick::sync {

inline constexpr std::int64_t kEventsPerBatch = 100;
inline constexpr std::int64_t kUsageRowsPerBatch = 200;
inline constexpr int kUploadAttempts = 5;
inline constexpr std::chrono::milliseconds kFirstRetryWait{100};
inline constexpr std::chrono::milliseconds kMaxRetryWait{10000};

// The statements the uploads run on the log.
namespace upload_sql {
inline constexpr std::string_view kUnsyncedEvents =
    "SELECT seq, event_id, occurred_at, local_tz, type, payload FROM events WHERE synced = 0 "
    "ORDER BY seq ASC LIMIT ?1";
inline constexpr std::string_view kMarkEvents = "UPDATE events SET synced = 1 WHERE seq <= ?1";
inline constexpr std::string_view kUnsyncedUsage =
    R"(SELECT hour_start_utc, app_id, local_tz, active_seconds, synced
             FROM app_usage_hourly
             WHERE synced = 0 AND hour_start_utc < ?1
             ORDER BY hour_start_utc ASC, app_id ASC
             LIMIT ?2)";
inline constexpr std::string_view kMarkUsageRow =
    "UPDATE app_usage_hourly SET synced = 1 WHERE hour_start_utc = ?1 AND app_id = ?2";
}  // namespace upload_sql

// What the uploads need of the device record (the credentials store's StoredCredentials).
struct DeviceCredentials {
  std::string device_id;
  std::string device_token;
  std::string base_url;
};

// The answer to the event upload.
struct SyncResponse {
  std::uint64_t acked_seq = 0;
  friend bool operator==(const SyncResponse&, const SyncResponse&) = default;
};
json::Result<SyncResponse> read_sync_response(json::Source& src);

// The answer to the usage upload.
struct UsageSyncResponse {
  std::uint32_t accepted = 0;
  friend bool operator==(const UsageSyncResponse&, const UsageSyncResponse&) = default;
};
json::Result<UsageSyncResponse> read_usage_sync_response(json::Source& src);

// One event as sent: event_id, seq, occurred_at (+00:00 form), local_tz, type, payload.
nlohmann::ordered_json event_wire(const event_log::Event& event);
// One hourly bucket as sent: hour_start_utc, bundle_id, local_tz, active_seconds and, only when
// a name is known, display_name.
nlohmann::ordered_json usage_wire(const event_log::UsageRow& row,
                                  const std::optional<std::string>& display_name);

// The jitter added to a retry wait: the nanoseconds of `now` within its second modulo
// (wait / 2 + 1), taken as milliseconds; 0 before 1970.
std::chrono::milliseconds retry_jitter(time::Instant now, std::chrono::milliseconds wait);

// Receives the diagnostic lines of the uploads (none given: standard error).
using DiagnosticSink = std::function<void(std::string_view)>;

// Sends the oldest (at most 100) unsynced events in `seq` order and marks them delivered up to
// the acknowledged sequence number, but never beyond the largest `seq` the batch carried. Gives
// the service's `acked_seq`, 0 when there was nothing to send, AckMismatch when the service
// acknowledged less than the batch, or another SyncError. Waits between attempts on `clock`.
SyncResult<std::uint64_t> sync_pending(SyncClient& client, const DeviceCredentials& device,
                                       event_log::EventLog& log, time::Clock& clock);

// Sends up to 200 unsynced usage rows of the hours before the hour of `now`, ordered by hour and
// application, with the known display names, and marks every sent row once the service took the
// batch. Gives the service's `accepted`; 0 when there was nothing to send or the service
// answered 404 (one diagnostic line, nothing marked).
SyncResult<std::uint32_t> sync_usage(SyncClient& client, const DeviceCredentials& device,
                                     event_log::EventLog& log, time::Instant now,
                                     time::Clock& clock, const DiagnosticSink& diagnostic = {});

}  // namespace lumenwick::sync

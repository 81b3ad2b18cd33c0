#include "lumenwick/sync/upload.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lumenwick/json/read.h"
#include "lumenwick/usage/usage.h"

namespace lumenwick::sync {
namespace {

using event_log::EventLogError;

std::string device_path(const DeviceCredentials& device, std::string_view leaf) {
  return fmt::format("{}/v1/devices/{}/{}", device.base_url, encode_path_segment(device.device_id),
                     leaf);
}

bool is_retryable(const SyncError& error) {
  if (error.is<SyncError::Transport>()) return true;
  if (const auto* server = error.get_if<SyncError::Server>()) {
    return server->status == 429 || (server->status >= 500 && server->status <= 599);
  }
  return false;
}

// Sends `request` up to five times. Gives the decoded answer, or none when `stop_on_404` is set
// and the service answered 404 (on any attempt).
template <class R>
SyncResult<std::optional<json::ReadResultOf<R>>> send_with_retries(SyncClient& client,
                                                                   const Request& request, R reader,
                                                                   bool stop_on_404,
                                                                   time::Clock& clock) {
  using Answer = std::optional<json::ReadResultOf<R>>;
  std::chrono::milliseconds wait = kFirstRetryWait;
  for (int attempt = 1;; ++attempt) {
    SyncError failure;
    auto response = client.send(request);
    if (!response) {
      failure = std::move(response.error());
    } else if (response->is_success()) {
      auto decoded = decode_answer(*response, reader);
      if (decoded) return Answer(std::move(*decoded));
      failure = std::move(decoded.error());
    } else if (response->status == 401) {
      failure = SyncError{SyncError::AuthFailed{}};
    } else if (response->status == 404 && stop_on_404) {
      return Answer();
    } else if (response->status == 429) {
      failure = SyncError::server(429, "Rate limited");
    } else {
      failure = server_error(*response);
    }

    if (attempt >= kUploadAttempts)
      return std::unexpected(SyncError{SyncError::RetriesExhausted{}});
    if (!is_retryable(failure)) return std::unexpected(std::move(failure));
    clock.sleep_for(wait + retry_jitter(clock.now_utc(), wait));
    wait = std::min(wait * 2, kMaxRetryWait);
  }
}

SyncError database_error(std::string message) {
  return SyncError{SyncError::Database{std::move(message)}};
}

std::string sqlite_debug(const EventLogError& error) {
  if (const auto* db = error.database_error()) return db->debug_string();
  return error.debug_string();
}

// Marks the sent rows in one transaction: all of them, or none when any update fails (one
// commit also costs one journal sync instead of one per row).
event_log::SqliteResult<void> mark_usage_sent(const event_log::Database& db,
                                              const std::vector<event_log::UsageRow>& rows) {
  auto transaction = event_log::Transaction::begin(db);
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  auto mark = db.prepare(upload_sql::kMarkUsageRow);
  if (!mark) return std::unexpected(std::move(mark.error()));
  for (const event_log::UsageRow& row : rows) {
    auto r = mark->bind_text(1, time::utc_rfc3339_z(row.hour_start_utc));
    if (r) r = mark->bind_text(2, row.app_id);
    if (r) r = mark->run();
    if (!r) return r;
  }
  return transaction->commit();
}

Request authorised_post(std::string url, std::string_view token,
                        const nlohmann::ordered_json& body) {
  Request request = Request::post(std::move(url));
  set_bearer(request, token);
  request.json_body(body);
  return request;
}

}  // namespace

json::Result<SyncResponse> read_sync_response(json::Source& src) {
  static const json::Fields<SyncResponse> fields{
      json::field("acked_seq", &SyncResponse::acked_seq, json::read_u64)};
  return json::read_record<SyncResponse>(src, "SyncResponse", fields);
}

json::Result<UsageSyncResponse> read_usage_sync_response(json::Source& src) {
  static const json::Fields<UsageSyncResponse> fields{
      json::field("accepted", &UsageSyncResponse::accepted, json::read_u32)};
  return json::read_record<UsageSyncResponse>(src, "UsageSyncResponse", fields);
}

nlohmann::ordered_json event_wire(const event_log::Event& event) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["event_id"] = event.event_id;
  out["seq"] = event.seq;
  out["occurred_at"] = time::rfc3339_offset(event.occurred_at);
  out["local_tz"] = event.local_tz;
  out["type"] = event.type;
  out["payload"] = event.payload;
  return out;
}

nlohmann::ordered_json usage_wire(const event_log::UsageRow& row,
                                  const std::optional<std::string>& display_name) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["hour_start_utc"] = time::utc_rfc3339_z(row.hour_start_utc);
  out["bundle_id"] = row.app_id;
  out["local_tz"] = row.local_tz;
  out["active_seconds"] = row.active_seconds;
  if (display_name) out["display_name"] = *display_name;
  return out;
}

std::chrono::milliseconds retry_jitter(time::Instant now, std::chrono::milliseconds wait) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0) return std::chrono::milliseconds(0);
  const std::int64_t nanos = since_epoch.count() % 1'000'000'000;
  return std::chrono::milliseconds(nanos % (wait.count() / 2 + 1));
}

SyncResult<std::uint64_t> sync_pending(SyncClient& client, const DeviceCredentials& device,
                                       event_log::EventLog& log, time::Clock& clock) {
  auto select = log.connection().prepare(upload_sql::kUnsyncedEvents);
  if (!select) return std::unexpected(database_error(EventLogError(select.error()).debug_string()));
  if (auto b = select->bind_int64(1, kEventsPerBatch); !b) {
    return std::unexpected(database_error(EventLogError(b.error()).debug_string()));
  }
  auto events = event_log::collect_events(*select, clock.now_utc());
  if (!events) return std::unexpected(database_error(events.error().debug_string()));
  if (events->empty()) return 0;

  nlohmann::ordered_json body = nlohmann::ordered_json::array();
  std::uint64_t batch_max = 0;
  for (const event_log::Event& event : *events) {
    body.push_back(event_wire(event));
    batch_max = std::max(batch_max, event.seq);
  }

  auto answer = send_with_retries(
      client, authorised_post(device_path(device, "events"), device.device_token, body),
      read_sync_response, /*stop_on_404=*/false, clock);
  if (!answer) return std::unexpected(std::move(answer.error()));
  const std::uint64_t acked = (*answer)->acked_seq;

  // An acknowledgement beyond the batch must not mark events the service never received (they
  // may have been appended meanwhile by another connection).
  const std::uint64_t mark_through = std::min(acked, batch_max);
  auto mark = log.connection().prepare(upload_sql::kMarkEvents);
  if (mark) {
    auto bound = mark->bind_int64(1, static_cast<std::int64_t>(mark_through));
    auto ran = bound ? mark->run() : bound;
    if (!ran) mark = std::unexpected(std::move(ran.error()));
  }
  if (!mark) {
    return std::unexpected(database_error(
        fmt::format("Failed to mark synced: {}", EventLogError(mark.error()).to_string())));
  }

  if (acked < batch_max) {
    return std::unexpected(SyncError{SyncError::AckMismatch{acked, batch_max}});
  }
  return acked;
}

SyncResult<std::uint32_t> sync_usage(SyncClient& client, const DeviceCredentials& device,
                                     event_log::EventLog& log, time::Instant now,
                                     time::Clock& clock, const DiagnosticSink& diagnostic) {
  const std::string cutoff = time::utc_rfc3339_z(usage::hour_floor(now));
  auto select = log.connection().prepare(upload_sql::kUnsyncedUsage);
  if (!select) return std::unexpected(database_error(select.error().debug_string()));
  auto bound = select->bind_text(1, cutoff);
  if (bound) bound = select->bind_int64(2, kUsageRowsPerBatch);
  if (!bound) return std::unexpected(database_error(bound.error().debug_string()));
  auto rows = event_log::collect_usage_rows(*select);
  if (!rows) return std::unexpected(database_error(sqlite_debug(rows.error())));
  if (rows->empty()) return 0;

  std::map<std::string, std::string> names;
  if (auto all = log.all_app_names()) names = std::move(*all);

  nlohmann::ordered_json body = nlohmann::ordered_json::array();
  for (const event_log::UsageRow& row : *rows) {
    auto it = names.find(row.app_id);
    body.push_back(
        usage_wire(row, it == names.end() ? std::nullopt : std::optional<std::string>(it->second)));
  }

  auto answer = send_with_retries(
      client, authorised_post(device_path(device, "usage"), device.device_token, body),
      read_usage_sync_response, /*stop_on_404=*/true, clock);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!*answer) {
    const std::string line = fmt::format(
        "Usage upload: the service answered HTTP 404; {} usage rows stay unsent", rows->size());
    if (diagnostic) {
      diagnostic(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
    return 0;
  }

  if (auto marked = mark_usage_sent(log.connection(), *rows); !marked) {
    return std::unexpected(
        database_error(fmt::format("Failed to mark usage synced: {}", marked.error().to_string())));
  }
  return (*answer)->accepted;
}

}  // namespace lumenwick::sync

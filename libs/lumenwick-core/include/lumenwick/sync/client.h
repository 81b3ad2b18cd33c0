#pragma once
// The client of the Lumenwick service: one blocking HTTP(S) client on libcurl, the error of every
// service operation, the conventions every request follows, and the token refresh.
//
// A SyncClient holds no credentials and no addresses: every operation takes the base URL and the
// token it needs. It is used by one thread at a time; each thread that calls the service builds
// its own (they are cheap).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/json/error.h"
#include "lumenwick/json/read.h"
#include "lumenwick/sync/account_settings.h"
#include "lumenwick/sync/me.h"
#include "lumenwick/util/variant_access.h"
#include "lumenwick/watched_apps/watched_apps.h"

namespace lumenwick::sync {

// The longest answer body the client takes (8 MiB); a longer one ends the transfer.
inline constexpr std::size_t kMaxBodyBytes = std::size_t{8} * 1024 * 1024;

// Why a request got no usable answer (or an answer body that could not be read whole).
struct TransportError {
  std::string message;   // the HTTP layer's own description
  bool connect = false;  // the failure happened while connecting (name resolution, TCP, TLS)
  bool timeout = false;  // a time-out ended the exchange

  friend bool operator==(const TransportError&, const TransportError&) = default;
};

// The error of every service operation. Formatting gives the fixed texts.
struct SyncError : util::VariantAccess<SyncError> {
  struct Transport {
    TransportError error;
    friend bool operator==(const Transport&, const Transport&) = default;
  };
  struct Json {
    json::Error error;
    friend bool operator==(const Json&, const Json&) = default;
  };
  struct Database {
    std::string message;
    friend bool operator==(const Database&, const Database&) = default;
  };
  struct InvalidCredentials {
    friend bool operator==(const InvalidCredentials&, const InvalidCredentials&) = default;
  };
  struct Server {
    std::uint16_t status = 0;
    std::string body;  // whole, for code that looks at it; its text shows only an excerpt
    friend bool operator==(const Server&, const Server&) = default;
  };
  struct AuthFailed {
    friend bool operator==(const AuthFailed&, const AuthFailed&) = default;
  };
  struct RetriesExhausted {
    friend bool operator==(const RetriesExhausted&, const RetriesExhausted&) = default;
  };
  struct AckMismatch {
    std::uint64_t acked = 0;
    std::uint64_t batch_max = 0;
    friend bool operator==(const AckMismatch&, const AckMismatch&) = default;
  };

  using Variant = std::variant<Transport, Json, Database, InvalidCredentials, Server, AuthFailed,
                               RetriesExhausted, AckMismatch>;
  Variant value;

  SyncError() = default;
  template <class T>
  requires std::is_constructible_v<Variant, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, SyncError>)explicit SyncError(T&& v)
      : value(std::forward<T>(v)) {}

  // "HTTP error: {}", "JSON error: {}", "Database error: {}", "Invalid credentials",
  // "Server error (HTTP {status}): {body}", "Authorization failed", "Sync failed after retries",
  // "Server acked seq {acked} but batch ran through {batch_max}; queue is not draining".
  // Of the server's body only the first 1 KiB shows, on one line: control characters escaped.
  std::string to_string() const;

  static SyncError transport(TransportError e) { return SyncError{Transport{std::move(e)}}; }
  static SyncError server(std::uint16_t status, std::string body) {
    return SyncError{Server{status, std::move(body)}};
  }

  friend bool operator==(const SyncError&, const SyncError&) = default;
};

template <class T>
using SyncResult = std::expected<T, SyncError>;

// ---- requests ----------------------------------------------------------------------------------

struct Header {
  std::string name;
  std::string value;
  bool sensitive = false;  // never shown in any diagnostic output
};

// A request under construction. The URL is used exactly as given (base URL text followed by the
// path); query parameters are appended in form encoding.
struct Request {
  std::string method;  // "GET", "POST", "PUT", "PATCH", "DELETE"
  std::string url;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<Header> headers;
  std::optional<std::string> body;

  static Request get(std::string url) { return Request{"GET", std::move(url), {}, {}, {}}; }
  static Request post(std::string url) { return Request{"POST", std::move(url), {}, {}, {}}; }
  static Request put(std::string url) { return Request{"PUT", std::move(url), {}, {}, {}}; }
  static Request patch(std::string url) { return Request{"PATCH", std::move(url), {}, {}, {}}; }
  static Request del(std::string url) { return Request{"DELETE", std::move(url), {}, {}, {}}; }

  Request& add_query(std::string key, std::string value);
  Request& add_header(std::string name, std::string value, bool sensitive = false);
  // The compact text of `value` as the body; "Content-Type: application/json" unless the request
  // already names a content type.
  Request& json_body(const nlohmann::ordered_json& value);
  Request& json_body(const nlohmann::json& value);

  bool has_header(std::string_view name) const;  // names compare case-insensitively
};

// Adds "Authorization" with `header_value` ("Bearer " followed by a token), marked sensitive.
Request& set_authorization(Request& request, std::string_view header_value);
// set_authorization with "Bearer " followed by the token.
Request& set_bearer(Request& request, std::string_view token);

// application/x-www-form-urlencoded: ASCII letters, digits and "*-._" stay, a blank becomes "+",
// every other byte is "%XX" with upper-case hexadecimal digits.
std::string form_encode(std::string_view text);
// One path segment with every byte outside the unreserved set (letters, digits, "-._~")
// percent-encoded, for identifiers inserted into a path.
std::string encode_path_segment(std::string_view text);
// Whether a header value may be sent: no control characters other than tab, no DEL.
bool is_valid_header_value(std::string_view value);

// An answer whose head arrived.
struct Response {
  std::uint16_t status = 0;
  std::string body;                          // the bytes that arrived (at most kMaxBodyBytes)
  std::optional<TransportError> body_error;  // the body could not be read whole

  bool is_success() const { return status >= 200 && status <= 299; }
  // The body as text (invalid UTF-8 replaced by U+FFFD); empty when it could not be read whole.
  std::string text() const;
};

// ---- sorting answers ---------------------------------------------------------------------------

// SyncError::Server with the status and the body text (empty when the body could not be read).
SyncError server_error(const Response& response);
// The HTTP layer's decoding failure of a body: SyncError::Transport carrying the reader's message.
SyncError decode_error(const json::Error& error);

// The common pattern: a 2xx body decoded by `reader` over the whole text (a body that cannot be
// read or does not decode is SyncError::Transport); any other status is SyncError::Server.
template <class R>
SyncResult<json::ReadResultOf<R>> decode_answer(const Response& response, R reader) {
  if (!response.is_success()) return std::unexpected(server_error(response));
  if (response.body_error) return std::unexpected(SyncError::transport(*response.body_error));
  auto value = json::parse_text(response.body, reader);
  if (!value) return std::unexpected(decode_error(value.error()));
  return std::move(*value);
}

// ---- the client --------------------------------------------------------------------------------

struct ClientOptions {
  // Bounds each connection attempt.
  std::chrono::milliseconds connect_timeout{3000};
  // Bounds the wait for the answer's head, and again the reading of its body from the start of
  // that read.
  std::chrono::milliseconds stage_timeout{4000};
  // For tests only: libcurl resolve entries ("host:port:address") that map a test host name to a
  // loopback address. Production code never sets them.
  std::vector<std::string> resolve;
};

// The answer of the token refresh.
struct RefreshTokenResponse {
  std::string session_jwt;
  friend bool operator==(const RefreshTokenResponse&, const RefreshTokenResponse&) = default;
};
json::Result<RefreshTokenResponse> read_refresh_token_response(json::Source& src);

class SyncClient {
 public:
  // Connect time-out 3 s, 4 s per request stage, no User-Agent, no default headers of its own.
  SyncClient();
  explicit SyncClient(ClientOptions options);
  ~SyncClient();
  SyncClient(SyncClient&&) noexcept;
  SyncClient& operator=(SyncClient&&) noexcept;
  SyncClient(const SyncClient&) = delete;
  SyncClient& operator=(const SyncClient&) = delete;

  const ClientOptions& options() const;

  // Sends one request and waits for its answer. No answer (refused before sending, connection,
  // TLS, time-out before the head) is SyncError::Transport; an answer whose body could not be read
  // whole carries body_error. A body longer than kMaxBodyBytes, whether its Content-Length says
  // so or it runs on without one, is SyncError::Transport whatever the status, and the transfer
  // is abandoned there.
  SyncResult<Response> send(const Request& request);

  // POST "/v1/auth/refresh" {"refresh_token": ...}: the new session token.
  SyncResult<std::string> refresh_session(std::string_view base_url,
                                          std::string_view refresh_token);

  // GET "/v1/me" with the session token.
  SyncResult<MeInfo> fetch_me(std::string_view base_url, std::string_view session_token);
  // GET "/v1/me/nights?days=150" with the session token.
  SyncResult<MeNights> fetch_nights(std::string_view base_url, std::string_view session_token);

  // GET "/v1/me/account-settings?tz=..." with the session token.
  SyncResult<AccountSettingsState> fetch_account_settings(std::string_view base_url,
                                                          std::string_view session_token,
                                                          std::string_view tz);
  // PUT "/v1/me/account-settings" {"base_version", "settings"[, "device_id"]}.
  SyncResult<PutAccountSettingsOutcome> put_account_settings(
      std::string_view base_url, std::string_view session_token, std::int64_t base_version,
      const AccountSettingsPayload& settings, std::optional<std::string_view> device_id);

  // GET "/v1/watched-apps/catalog", reduced to the macOS identifiers (see catalog_fetch.h).
  SyncResult<watched_apps::Catalog> fetch_catalog(std::string_view base_url);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumenwick::sync

#include "lumenwick/sync/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "lumenwick/json/write.h"
#include "lumenwick/util/excerpt.h"
#include "lumenwick/util/utf8.h"

namespace lumenwick::sync {
namespace {

using SteadyClock = std::chrono::steady_clock;

// How much of a service body an error text shows.
constexpr std::size_t kBodyTextBytes = 1024;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// ASCII only: the <cctype> classes follow the process locale, which may count other bytes as
// letters.
bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_token_char(unsigned char c) {
  if (is_ascii_alnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_valid_header_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return is_token_char(static_cast<unsigned char>(c));
  });
}

// What a transfer collects through libcurl's callbacks.
struct Transfer {
  std::string body;
  std::uint16_t status = 0;
  bool head_done = false;
  bool too_large = false;  // the body ran past kMaxBodyBytes
  SteadyClock::time_point head_time{};
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (n > kMaxBodyBytes - t->body.size()) {
    // Taking less than was handed over makes libcurl abandon the transfer at once.
    t->too_large = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

// Watches the answer's head: the status line, then the blank line that ends the head. Interim
// answers (1xx) are passed over.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->status = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos && space + 3 < line.size()) {
      unsigned value = 0;
      bool ok = true;
      for (std::size_t k = space + 1; k < space + 4; ++k) {
        const char c = line[k];
        if (c < '0' || c > '9') {
          ok = false;
          break;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
      }
      if (ok) t->status = static_cast<std::uint16_t>(value);
    }
  } else if (line == "\r\n" || line == "\n") {
    if (t->status >= 200) {
      t->head_done = true;
      t->head_time = SteadyClock::now();
    }
  }
  return size * count;
}

bool is_connect_failure(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION: return true;
    default: return false;
  }
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Appends one line to a list; false when libcurl could not allocate.
bool append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  list.release();
  list.reset(next);
  return true;
}

std::unexpected<SyncError> transport_failure(std::string message, bool connect = false,
                                             bool timeout = false) {
  return std::unexpected(
      SyncError::transport(TransportError{std::move(message), connect, timeout}));
}

std::string too_large_message() {
  return fmt::format("answer too large: its body exceeds {} bytes", kMaxBodyBytes);
}

// What a person sees of a service body: its first kBodyTextBytes bytes, on one line.
std::string body_excerpt(std::string_view body) { return util::excerpt(body, kBodyTextBytes); }

// ---- the steps of one exchange -----------------------------------------------------------------

// Everything that could make the request malformed is refused before anything is sent. The
// value of a sensitive header is never part of a message.
std::expected<void, SyncError> check_request(const Request& request) {
  for (const Header& h : request.headers) {
    if (!is_valid_header_name(h.name))
      return transport_failure("builder error: invalid header name");
    if (!is_valid_header_value(h.value)) {
      return transport_failure(
          fmt::format("builder error: invalid value for header \"{}\"", h.name));
    }
  }
  return {};
}

// The request's address with its query appended in form encoding.
std::string request_url(const Request& request) {
  std::string url = request.url;
  if (request.query.empty()) return url;
  const auto q = url.find('?');
  if (q == std::string::npos) {
    url += '?';
  } else if (q + 1 != url.size()) {
    url += '&';
  }
  bool first = true;
  for (const auto& [key, value] : request.query) {
    if (!first) url += '&';
    first = false;
    url += form_encode(key);
    url += '=';
    url += form_encode(value);
  }
  return url;
}

// What the request's head is made of; the lists must outlive the exchange.
struct Head {
  std::string url;
  Slist headers;
  Slist resolve;
};

SyncResult<Head> request_head(const Request& request, const ClientOptions& options) {
  Head head{.url = request_url(request), .headers = {}, .resolve = {}};
  bool has_content_type = false;
  for (const Header& h : request.headers) {
    if (iequals(h.name, "Content-Type")) has_content_type = true;
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    if (!append(head.headers, line)) return transport_failure("builder error: out of memory");
  }
  // No "Expect: 100-continue" round trip, and no form content type of libcurl's own for bodies.
  if (!append(head.headers, "Expect:")) return transport_failure("builder error: out of memory");
  const bool sends_body =
      request.method != "GET" && (request.body.has_value() || request.method != "DELETE");
  if (sends_body && !has_content_type && !append(head.headers, "Content-Type:")) {
    return transport_failure("builder error: out of memory");
  }
  for (const std::string& entry : options.resolve) {
    if (!append(head.resolve, entry)) return transport_failure("builder error: out of memory");
  }
  return head;
}

void set_head(CURL* easy, const Head& head, char* errbuf, Transfer& transfer) {
  curl_easy_setopt(easy, CURLOPT_URL, head.url.c_str());
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  // One connection per call: libcurl would otherwise send a request again on a fresh connection
  // when a reused one breaks, and every call sends exactly one request.
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, head.headers.get());
  if (head.resolve) curl_easy_setopt(easy, CURLOPT_RESOLVE, head.resolve.get());
}

// The connect time-out and the body cap; the stage time-outs are kept by run_transfer.
void set_limits(CURL* easy, const ClientOptions& options) {
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  // Refuses an announced Content-Length over the limit before any of the body is read; a body
  // without a length is stopped by on_body.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes));
}

// A request without a body sends an empty one, except GET and DELETE, which send none.
void set_body(CURL* easy, const Request& request) {
  static const std::string kNoBody;
  if (request.method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    return;
  }
  if (request.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  const std::string* body = request.body                 ? &*request.body
                            : request.method == "DELETE" ? nullptr
                                                         : &kNoBody;
  if (body != nullptr) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->c_str());
  }
}

// How an exchange ended.
struct Outcome {
  bool done = false;          // libcurl finished the transfer, with `result`
  bool deadline_hit = false;  // a stage ran out of time first
  CURLcode result = CURLE_OK;
  std::string multi_error;  // the multi interface failed
  curl_off_t connect_time = 0;
};

// Drives the transfer to its end, or to the end of its stage: the head must arrive within
// `stage` of the start, and the body within `stage` of the head.
SyncResult<Outcome> run_transfer(CURLM* multi, CURL* easy, std::chrono::milliseconds stage,
                                 const Transfer& transfer) {
  const auto start = SteadyClock::now();
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    return transport_failure("builder error: the request could not be started");
  }
  Outcome outcome;
  while (true) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      outcome.multi_error = curl_multi_strerror(mc);
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        outcome.result = msg->data.result;
        outcome.done = true;
      }
    }
    if (outcome.done) break;
    const auto now = SteadyClock::now();
    const auto deadline = transfer.head_done ? transfer.head_time + stage : start + stage;
    if (now >= deadline) {
      outcome.deadline_hit = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    const int wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 1, 1000));
    if (curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr) != CURLM_OK) {
      outcome.multi_error = "polling the connection failed";
      break;
    }
  }
  curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &outcome.connect_time);
  curl_multi_remove_handle(multi, easy);
  return outcome;
}

// Sorts the end of an exchange into an answer (whose body may not have arrived whole) or a
// transport error, with its text.
SyncResult<Response> answer_of(const Outcome& outcome, Transfer transfer, const char* errbuf,
                               std::chrono::milliseconds stage) {
  if (transfer.too_large || (outcome.done && outcome.result == CURLE_FILESIZE_EXCEEDED)) {
    return transport_failure(too_large_message());
  }
  const auto answer_cut_short = [&](std::string message, bool timeout) {
    return Response{transfer.status, std::move(transfer.body),
                    TransportError{std::move(message), false, timeout}};
  };
  if (!outcome.multi_error.empty()) {
    if (transfer.head_done) return answer_cut_short(outcome.multi_error, false);
    return transport_failure(outcome.multi_error);
  }
  if (outcome.deadline_hit) {
    const long ms = static_cast<long>(stage.count());
    if (transfer.head_done) {
      return answer_cut_short(
          fmt::format("operation timed out: the body did not arrive within {} ms", ms), true);
    }
    return transport_failure(fmt::format("operation timed out: no answer within {} ms", ms),
                             /*connect=*/outcome.connect_time == 0, /*timeout=*/true);
  }

  const CURLcode result = outcome.result;
  std::string message = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(result);
  if (result == CURLE_OK && transfer.head_done) {
    return Response{transfer.status, std::move(transfer.body), std::nullopt};
  }
  if (result == CURLE_OK) {
    // libcurl finished without a complete head (should not happen for HTTP).
    return transport_failure("the answer ended before its head was complete");
  }
  const bool timed_out = result == CURLE_OPERATION_TIMEDOUT;
  if (transfer.head_done) return answer_cut_short(std::move(message), timed_out);
  return transport_failure(std::move(message),
                           is_connect_failure(result) || (timed_out && outcome.connect_time == 0),
                           timed_out);
}

}  // namespace

// ---- SyncError ---------------------------------------------------------------------------------

std::string SyncError::to_string() const {
  struct Visitor {
    std::string operator()(const Transport& e) const { return "HTTP error: " + e.error.message; }
    std::string operator()(const Json& e) const { return "JSON error: " + e.error.to_string(); }
    std::string operator()(const Database& e) const { return "Database error: " + e.message; }
    std::string operator()(const InvalidCredentials&) const { return "Invalid credentials"; }
    std::string operator()(const Server& e) const {
      return fmt::format("Server error (HTTP {}): {}", e.status, body_excerpt(e.body));
    }
    std::string operator()(const AuthFailed&) const { return "Authorization failed"; }
    std::string operator()(const RetriesExhausted&) const { return "Sync failed after retries"; }
    std::string operator()(const AckMismatch& e) const {
      return fmt::format("Server acked seq {} but batch ran through {}; queue is not draining",
                         e.acked, e.batch_max);
    }
  };
  return std::visit(Visitor{}, value);
}

// ---- requests ----------------------------------------------------------------------------------

Request& Request::add_query(std::string key, std::string value) {
  query.emplace_back(std::move(key), std::move(value));
  return *this;
}

Request& Request::add_header(std::string name, std::string value, bool sensitive) {
  headers.push_back(Header{std::move(name), std::move(value), sensitive});
  return *this;
}

Request& Request::json_body(const nlohmann::ordered_json& value) {
  body = json::write_compact(value);
  if (!has_header("Content-Type")) add_header("Content-Type", "application/json");
  return *this;
}

Request& Request::json_body(const nlohmann::json& value) {
  body = json::write_compact(value);
  if (!has_header("Content-Type")) add_header("Content-Type", "application/json");
  return *this;
}

bool Request::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [name](const Header& h) { return iequals(h.name, name); });
}

Request& set_authorization(Request& request, std::string_view header_value) {
  return request.add_header("Authorization", std::string(header_value), /*sensitive=*/true);
}

Request& set_bearer(Request& request, std::string_view token) {
  std::string value = "Bearer ";
  value += token;
  return set_authorization(request, value);
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

bool is_valid_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return (c < 0x20 && c != '\t') || c == 0x7F;
  });
}

std::string Response::text() const {
  if (body_error) return {};
  return util::utf8_lossy(body);
}

SyncError server_error(const Response& response) {
  return SyncError::server(response.status, response.text());
}

SyncError decode_error(const json::Error& error) {
  return SyncError::transport(
      TransportError{"error decoding response body: " + error.to_string(), false, false});
}

json::Result<RefreshTokenResponse> read_refresh_token_response(json::Source& src) {
  static const json::Fields<RefreshTokenResponse> fields{
      json::field("session_jwt", &RefreshTokenResponse::session_jwt, json::read_string)};
  return json::read_record<RefreshTokenResponse>(src, "RefreshTokenResponse", fields);
}

// ---- the client --------------------------------------------------------------------------------

struct SyncClient::Impl {
  ClientOptions options;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;  // drives the transfer; holds the name cache

  ~Impl() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  bool ensure_handles() {
    if (multi == nullptr) multi = curl_multi_init();
    if (easy == nullptr) easy = curl_easy_init();
    return multi != nullptr && easy != nullptr;
  }
};

SyncClient::SyncClient() : SyncClient(ClientOptions{}) {}

SyncClient::SyncClient(ClientOptions options) : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->options = std::move(options);
  // Handles that cannot be made now are made at the first call (which then fails as a
  // transport error if they still cannot be made).
  impl_->ensure_handles();
}

SyncClient::~SyncClient() = default;
SyncClient::SyncClient(SyncClient&&) noexcept = default;
SyncClient& SyncClient::operator=(SyncClient&&) noexcept = default;

const ClientOptions& SyncClient::options() const {
  static const ClientOptions kDefaults;
  return impl_ ? impl_->options : kDefaults;
}

SyncResult<Response> SyncClient::send(const Request& request) {
  if (auto valid = check_request(request); !valid) return std::unexpected(std::move(valid.error()));
  if (impl_ == nullptr || !impl_->ensure_handles()) {
    return transport_failure("builder error: the HTTP client could not be created");
  }
  auto head = request_head(request, impl_->options);
  if (!head) return std::unexpected(std::move(head.error()));

  CURL* easy = impl_->easy;
  curl_easy_reset(easy);
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer transfer;
  set_head(easy, *head, errbuf, transfer);
  set_limits(easy, impl_->options);
  set_body(easy, request);

  const auto stage = impl_->options.stage_timeout;
  auto outcome = run_transfer(impl_->multi, easy, stage, transfer);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // The lists go away with this call; libcurl must not keep pointing at them.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(easy, CURLOPT_RESOLVE, nullptr);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  return answer_of(*outcome, std::move(transfer), errbuf, stage);
}

SyncResult<std::string> SyncClient::refresh_session(std::string_view base_url,
                                                    std::string_view refresh_token) {
  Request request = Request::post(std::string(base_url) + "/v1/auth/refresh");
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["refresh_token"] = std::string(refresh_token);
  request.json_body(body);
  auto response = send(request);
  if (!response) return std::unexpected(std::move(response.error()));
  auto answer = decode_answer(*response, read_refresh_token_response);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->session_jwt);
}

}  // namespace lumenwick::sync

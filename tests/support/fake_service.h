#pragma once
// An in-process stand-in for the Lumenwick service, for tests. It listens on 127.0.0.1 only, on a
// port of the system's choice, records every request and answers each route with scripted
// replies: any status and body, a slow head, a slow body, a reset connection, a truncated body, a
// huge or endless body made while it is sent.
// It stops when it goes away, and by itself after its lifetime bound.
//
//   lumenwick::testing::FakeService service;
//   service.on("POST", "/v1/auth/refresh", Reply::json(200, R"({"session_jwt":"s"})"));
//   client.refresh_session(service.base_url(), "r");
//   service.requests()[0].body  // {"refresh_token":"r"}
//
// Routes are matched on the method and the exact path as sent (not percent-decoded, without the
// query). A route without a script answers the fallback reply (404 {"error":"not_found"}).

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumenwick::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // the request target as sent: path, then "?" and the query when present
  std::string path;    // the target up to "?", not decoded
  std::string query;   // the target after "?", not decoded; empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;

  // The first header of that name (names compare case-insensitively).
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
  // The first query parameter of that name, form-decoded ("+" is a blank, "%XX" a byte).
  std::optional<std::string> query_param(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";  // empty: no Content-Type
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds head_delay{0};  // wait before the head is sent
  std::chrono::milliseconds body_delay{0};  // wait between the head and the body
  std::optional<std::size_t>
      truncate_after;  // announce the whole body, send this many bytes, close
  bool reset = false;  // drop the connection (RST) without any answer
  // Instead of `body`: this many filler bytes ('x'), made block by block while they are sent, so
  // that a body of any size costs the service no memory.
  std::optional<std::size_t> filler_size;
  bool chunked = false;  // the body goes out in chunks without a Content-Length
  bool endless = false;  // chunked filler that never ends (until the client goes away)
  bool hold = false;     // wait, once the request is recorded, until release_held()
  // Called once when the reply is over: true when all of it (head and body) was written out to
  // the connection, false when it was not (reset, cut short, a write that failed or timed out,
  // the service stopping). Only a reply with a plain body can tell: one without a body, and a
  // filler body, are reported false.
  // Runs on the service's threads, after the last byte went out and before the connection is
  // taken up again, so a client may already be reading the reply when it runs.
  std::function<void(bool written)> finished;

  static Reply json(int status, std::string body);
  static Reply text(int status, std::string body);
  static Reply empty(int status);  // no body
  static Reply not_json(int status = 200);
  static Reply reset_connection();
  static Reply slow_head(std::chrono::milliseconds delay, Reply reply);
  static Reply slow_body(std::chrono::milliseconds delay, Reply reply);
  static Reply truncated(int status, std::string body, std::size_t bytes_sent);
  // `size` filler bytes announced in Content-Length.
  static Reply filler(int status, std::size_t size);
  // `size` filler bytes sent chunked, without a length up front.
  static Reply filler_chunked(int status, std::size_t size);
  // Chunked filler without end.
  static Reply endless_body(int status);
  // Answered only once the test calls release_held() after the request arrived: with
  // wait_for_requests, a test knows the request is in flight and decides when the answer goes.
  static Reply held(Reply reply);
};

// Makes the reply to one request from what it carried (called on the service's own threads,
// one call per request, possibly several at once).
using Responder = std::function<Reply(const RecordedRequest&)>;

class FakeService {
 public:
  // Starts listening at once. `max_lifetime` bounds how long it serves at all.
  explicit FakeService(std::chrono::seconds max_lifetime = std::chrono::seconds(60));
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const;
  // "http://127.0.0.1:{port}".
  std::string base_url() const;
  // "http://{host}:{port}", for a test host name mapped to loopback with resolve_entry.
  std::string base_url_for(std::string_view host) const;
  // "{host}:{port}:127.0.0.1", a libcurl resolve entry (ClientOptions::resolve).
  std::string resolve_entry(std::string_view host) const;

  // Scripts a route. A sequence is answered in order and its last reply repeats; a new script
  // for the route replaces the old one.
  void on(std::string method, std::string path, Reply reply);
  void on(std::string method, std::string path, std::vector<Reply> replies);
  // Answers every request of the route with what `responder` makes of it; replaces any script.
  void on(std::string method, std::string path, Responder responder);
  // The reply of every route without a script.
  void set_fallback(Reply reply);

  // Whether every request is kept for requests() (the default). A long run that needs only the
  // counts turns it off, so that the service's memory stays flat; the counts go on.
  void keep_requests(bool keep);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
  std::size_t request_count() const;  // kept or not
  void clear_requests();
  // Waits until at least `count` requests have been recorded; false on time-out.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
  // Lets the held replies of every request recorded so far go; later ones wait for the next call.
  void release_held();

  // Stops serving (also done by the destructor and after the lifetime bound).
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumenwick::testing

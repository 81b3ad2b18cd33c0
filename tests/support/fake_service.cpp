#include "support/fake_service.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace lumenwick::testing {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// httplib adds the connection's addresses to the request's headers; they were not sent.
bool is_pseudo_header(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

int port_of(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
  }
  if (addr.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  }
  return -1;
}

// The server's end of the connection from `remote_port` to `local_port`, found among the
// process's open descriptors; -1 when none.
int find_connection_fd(int local_port, int remote_port) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == ::dirfd(dir)) continue;
    struct stat st {};
    if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_len) != 0)
      continue;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
      continue;
    if (port_of(local) == local_port && port_of(peer) == remote_port) {
      found = static_cast<int>(fd);
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Aborts the connection with a reset: linger off, then the descriptor is closed by putting
// /dev/null in its place (the server library still owns the number and closes it later).
void reset_connection(int local_port, int remote_port) {
  const int fd = find_connection_fd(local_port, remote_port);
  if (fd < 0) return;
  linger lg{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) {
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  ::dup2(null_fd, fd);
  ::close(null_fd);
}

struct Script {
  std::vector<Reply> replies;
  std::size_t next = 0;
  Responder responder;  // when set, makes every reply instead of `replies`
};

}  // namespace

// ---- RecordedRequest ---------------------------------------------------------------------------

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [name](const auto& h) { return iequals(h.first, name); }));
}

std::optional<std::string> RecordedRequest::query_param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    const auto eq = pair.find('=');
    const std::string key = form_decode(pair.substr(0, eq));
    if (key == name) {
      return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
  }
  return std::nullopt;
}

// ---- Reply -------------------------------------------------------------------------------------

Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::text(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = "text/plain; charset=utf-8";
  return r;
}

Reply Reply::empty(int status) {
  Reply r;
  r.status = status;
  r.content_type.clear();
  return r;
}

Reply Reply::not_json(int status) {
  Reply r = text(status, "<html><body>Bad Gateway</body></html>");
  r.content_type = "text/html";
  return r;
}

Reply Reply::reset_connection() {
  Reply r;
  r.reset = true;
  return r;
}

Reply Reply::slow_head(std::chrono::milliseconds delay, Reply reply) {
  reply.head_delay = delay;
  return reply;
}

Reply Reply::slow_body(std::chrono::milliseconds delay, Reply reply) {
  reply.body_delay = delay;
  return reply;
}

Reply Reply::held(Reply reply) {
  reply.hold = true;
  return reply;
}

Reply Reply::truncated(int status, std::string body, std::size_t bytes_sent) {
  Reply r = json(status, std::move(body));
  r.truncate_after = std::min(bytes_sent, r.body.size());
  return r;
}

Reply Reply::filler(int status, std::size_t size) {
  Reply r = text(status, "");
  r.filler_size = size;
  return r;
}

Reply Reply::filler_chunked(int status, std::size_t size) {
  Reply r = filler(status, size);
  r.chunked = true;
  return r;
}

Reply Reply::endless_body(int status) {
  Reply r = text(status, "");
  r.chunked = true;
  r.endless = true;
  return r;
}

// ---- FakeService -------------------------------------------------------------------------------

struct FakeService::Impl {
  httplib::Server server;
  int port = -1;
  std::thread listener;
  std::thread watchdog;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;  // a request recorded, or stopping
  bool stopping = false;
  std::uint64_t releases = 0;  // calls of release_held()
  std::map<std::pair<std::string, std::string>, Script> scripts;
  Reply fallback = Reply::json(404, R"({"error":"not_found"})");
  std::vector<RecordedRequest> recorded;
  bool keep = true;
  std::size_t received = 0;  // requests since the last clear_requests(), kept or not

  // Waits for `d` unless the service stops first; false when it stops.
  bool pause(std::chrono::milliseconds d) {
    if (d.count() <= 0) return true;
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, d, [this] { return stopping; });
  }

  // Waits until release_held() is called after the request was recorded (when `releases` stood
  // at `seen`); false when the service stops first.
  bool wait_released(std::uint64_t seen) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return releases > seen || stopping; });
    return !stopping;
  }

  Reply next_reply(const RecordedRequest& request) {
    Responder responder;
    {
      std::lock_guard lock(mutex);
      auto it = scripts.find({request.method, request.path});
      if (it == scripts.end()) return fallback;
      if (!it->second.responder) return scripted_reply(it->second);
      responder = it->second.responder;
    }
    // Outside the lock: a responder may take its time, and other requests go on meanwhile.
    return responder(request);
  }

  // The next reply of a script of fixed replies (the mutex held).
  Reply scripted_reply(Script& s) {
    if (s.replies.empty()) return fallback;
    Reply r = s.replies[std::min(s.next, s.replies.size() - 1)];
    if (s.next < s.replies.size()) ++s.next;
    return r;
  }

  // Filler bodies go out in blocks of this size as the connection takes them.
  static constexpr std::size_t kFillerBlock = 64 * 1024;

  void serve_filler(httplib::Response& res, const Reply& reply) {
    const std::string type =
        reply.content_type.empty() ? "application/octet-stream" : reply.content_type;
    const auto block = std::make_shared<const std::string>(kFillerBlock, 'x');
    const auto delay = reply.body_delay;
    if (!reply.chunked) {
      res.set_content_provider(
          *reply.filler_size, type,
          [this, block, delay](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            if (offset == 0 && !pause(delay)) return false;
            return sink.write(block->data(), std::min(length, block->size()));
          });
      return;
    }
    const bool endless = reply.endless;
    const std::size_t total = reply.filler_size.value_or(0);
    res.set_chunked_content_provider(
        type, [this, block, delay, endless, total](std::size_t offset, httplib::DataSink& sink) {
          if (offset == 0 && !pause(delay)) return false;
          if (!endless && offset >= total) {
            sink.done();
            return true;
          }
          const std::size_t n = endless ? block->size() : std::min(total - offset, block->size());
          return sink.write(block->data(), n);
        });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    const auto q = req.target.find('?');
    rec.path = req.target.substr(0, q);
    rec.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      if (!is_pseudo_header(k)) rec.headers.emplace_back(k, v);
    }
    rec.body = req.body;
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(mutex);
      if (keep) recorded.push_back(rec);
      ++received;
      seen = releases;
    }
    changed.notify_all();

    Reply reply = next_reply(rec);
    if ((reply.hold && !wait_released(seen)) || !pause(reply.head_delay) || reply.reset) {
      reset_connection(req.local_port, req.remote_port);
      if (reply.finished) reply.finished(false);
      return;
    }
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.filler_size || reply.endless) {
      serve_filler(res, reply);
      if (reply.finished) reply.finished(false);
      return;
    }
    if (reply.body_delay.count() <= 0 && !reply.truncate_after &&
        (!reply.finished || reply.body.empty())) {
      if (!reply.body.empty() || !reply.content_type.empty()) {
        res.set_content(reply.body, reply.content_type);
      }
      if (reply.finished) reply.finished(false);
      return;
    }
    // Streamed: the head goes out first, then the body after its delay, possibly cut short.
    const std::size_t total = reply.body.size();
    const std::size_t sent = reply.truncate_after.value_or(total);
    auto body = std::make_shared<std::string>(std::move(reply.body));
    const auto delay = reply.body_delay;
    res.set_content_provider(
        total, reply.content_type.empty() ? "application/octet-stream" : reply.content_type,
        [this, body, sent, delay](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset == 0 && !pause(delay)) return false;
          if (offset < sent) {
            if (!sink.write(body->data() + offset, sent - offset)) return false;
            return true;
          }
          // Everything that was to be sent is out; a shorter body ends the connection here.
          if (sent < body->size()) return false;
          return true;
        },
        // The library tells, once the response is done with, whether every byte went out.
        [finished = std::move(reply.finished)](bool written) {
          if (finished) finished(written);
        });
  }
};

FakeService::FakeService(std::chrono::seconds max_lifetime) : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  auto handler = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  };
  impl->server.Get(".*", handler);
  impl->server.Post(".*", handler);
  impl->server.Put(".*", handler);
  impl->server.Patch(".*", handler);
  impl->server.Delete(".*", handler);
  impl->server.Options(".*", handler);
  impl->server.set_keep_alive_timeout(1);
  impl->server.set_read_timeout(2, 0);
  // A client on a busy machine may not read for a while: a write gives up only well past the
  // longest stage time-out the tests use (4 s), so a long body is never cut short by the fake
  // itself. A client that went away closes its end, and the write fails at once.
  impl->server.set_write_timeout(10, 0);
  impl->server.set_payload_max_length(16u << 20);
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  if (impl->port > 0) {
    impl->listener = std::thread([impl] { impl->server.listen_after_bind(); });
    // A stop before the listener runs would be missed; wait (bounded) until it serves.
    for (int i = 0; i < 2000 && !impl->server.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  impl->watchdog = std::thread([impl, max_lifetime] {
    {
      std::unique_lock lock(impl->mutex);
      impl->changed.wait_for(lock, max_lifetime, [impl] { return impl->stopping; });
      impl->stopping = true;
    }
    impl->changed.notify_all();
    impl->server.stop();
  });
}

FakeService::~FakeService() { stop(); }

void FakeService::stop() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server.stop();
  if (impl_->watchdog.joinable()) impl_->watchdog.join();
  if (impl_->listener.joinable()) impl_->listener.join();
}

int FakeService::port() const { return impl_->port; }

std::string FakeService::base_url() const { return base_url_for("127.0.0.1"); }

std::string FakeService::base_url_for(std::string_view host) const {
  return "http://" + std::string(host) + ":" + std::to_string(impl_->port);
}

std::string FakeService::resolve_entry(std::string_view host) const {
  return std::string(host) + ":" + std::to_string(impl_->port) + ":127.0.0.1";
}

void FakeService::on(std::string method, std::string path, Reply reply) {
  on(std::move(method), std::move(path), std::vector<Reply>{std::move(reply)});
}

void FakeService::on(std::string method, std::string path, std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[{std::move(method), std::move(path)}] = Script{std::move(replies), 0, {}};
}

void FakeService::on(std::string method, std::string path, Responder responder) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[{std::move(method), std::move(path)}] = Script{{}, 0, std::move(responder)};
}

void FakeService::set_fallback(Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(reply);
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

std::vector<RecordedRequest> FakeService::requests_to(std::string_view method,
                                                      std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->recorded) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

std::size_t FakeService::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

void FakeService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
  impl_->received = 0;
}

void FakeService::keep_requests(bool keep) {
  std::lock_guard lock(impl_->mutex);
  impl_->keep = keep;
}

void FakeService::release_held() {
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->releases;
  }
  impl_->changed.notify_all();
}

bool FakeService::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->received >= count; });
}

}  // namespace lumenwick::testing

#pragma once
// Opens a URL with the user's default handler (the browser for web pages). Only http, https,
// mailto and tel URLs are ever opened.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lumenwick::platform {

// The scheme of `url` in lower case ("https"), or none when it does not start with one.
std::optional<std::string> url_scheme(std::string_view url);

// Success for http, https, mailto and tel URLs without control characters, else the refusal
// text "refusing to open URL with scheme `{}`" / "refusing to open a malformed URL".
std::expected<void, std::string> check_openable(std::string_view url);

// Threads: any thread; the pairing commands call it. GIO's launch without a launch context is
// synchronous and needs no main loop, so a worker thread may call it.
class Opener {
 public:
  virtual ~Opener() = default;
  // Hands the URL to its default handler; the error is the handler's (or the refusal's) text.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
};

}  // namespace lumenwick::platform

#pragma once
// Opens a URL with the user's default handler (the browser for web pages). Only http, https,
// mailto and tel URLs are ever opened.

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumenwick::platform {

// The scheme of `url` in lower case ("https"), or none when it does not start with one.
std::optional<std::string> url_scheme(std::string_view url);

// Success for http, https, mailto and tel URLs without control characters, else the refusal
// text "refusing to open URL with scheme `{}`" / "refusing to open a malformed URL".
std::expected<void, std::string> check_openable(std::string_view url);

class Opener {
 public:
  virtual ~Opener() = default;
  // Hands the URL to its default handler; the error is the handler's (or the refusal's) text.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
};

// Records the URLs it is asked to open, for tests; applies the same refusals as the real one.
class RecordingOpener final : public Opener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override;

  // Every later open fails with `message` (none: succeeds again).
  void fail_with(std::optional<std::string> message);
  // The URLs opened successfully, in order.
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

}  // namespace lumenwick::platform

#include "lumenwick/shell/updater.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <charconv>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "lumenwick/shell/installation.h"
#include "lumenwick/shell/minisign.h"
#include "lumenwick/shell/package.h"
#include "lumenwick/sync/client.h"
#include "lumenwick/util/excerpt.h"

namespace lumenwick::shell::updater {
namespace {

namespace fs = std::filesystem;

// The longest version text read, and how much of a refused one an error shows.
constexpr std::size_t kMaxVersionLength = 128;
constexpr std::size_t kShownVersionBytes = 64;
constexpr std::string_view kIdentifierCharacters =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-";

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts{};
  for (;;) {
    const auto at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Semantic Versioning 2.0.0, with a leading "v" allowed and a bound on the length: what is
// wrong with `text` as a version, or nothing when it is one.
std::optional<std::string> version_fault(std::string_view text) {
  if (text.size() > kMaxVersionLength) {
    return fmt::format("it is longer than {} characters", kMaxVersionLength);
  }
  std::string_view rest = text;
  if (rest.starts_with('v')) rest.remove_prefix(1);
  const auto identifiers = [](std::string_view part, std::string_view name,
                              bool numbers_plain) -> std::optional<std::string> {
    for (const auto id : split(part, '.')) {
      if (id.empty()) return fmt::format("its {} has an empty identifier", name);
      if (id.find_first_not_of(kIdentifierCharacters) != std::string_view::npos) {
        return fmt::format("its {} holds a character other than 0-9, A-Z, a-z and -", name);
      }
      if (numbers_plain && all_digits(id) && id.size() > 1 && id[0] == '0') {
        return fmt::format("its {} has a number with a leading zero", name);
      }
    }
    return std::nullopt;
  };
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    if (auto fault = identifiers(rest.substr(plus + 1), "build metadata", false)) return fault;
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    if (auto fault = identifiers(rest.substr(dash + 1), "pre-release", true)) return fault;
    rest = rest.substr(0, dash);
  }
  const auto numbers = split(rest, '.');
  if (numbers.size() != 3) return std::string("it is not major.minor.patch");
  static constexpr std::string_view kNames[] = {"major", "minor", "patch"};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto n = numbers[i];
    if (!all_digits(n)) return fmt::format("its {} version is not a number", kNames[i]);
    if (n.size() > 1 && n[0] == '0') {
      return fmt::format("its {} version has a leading zero", kNames[i]);
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), value);
    if (ec != std::errc{} || end != n.data() + n.size()) {
      return fmt::format("its {} version is too large", kNames[i]);
    }
  }
  return std::nullopt;
}

// A version text as an error shows it: its first characters, on one line.
std::string shown_version(std::string_view text) {
  std::string shown = util::excerpt(text, kShownVersionBytes);
  if (text.size() > kShownVersionBytes) shown += "...";
  return shown;
}

// Pre-release precedence: identifiers left to right, numbers below words, numbers by value.
int compare_pre_release(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  const auto xs = split(a, '.');
  const auto ys = split(b, '.');
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    const bool xn = all_digits(xs[i]);
    const bool yn = all_digits(ys[i]);
    if (xn && yn) {
      if (xs[i].size() != ys[i].size()) return xs[i].size() < ys[i].size() ? -1 : 1;
    } else if (xn != yn) {
      return xn ? -1 : 1;
    }
    if (const int c = xs[i].compare(ys[i]); c != 0) return c < 0 ? -1 : 1;
  }
  if (xs.size() == ys.size()) return 0;
  return xs.size() < ys.size() ? -1 : 1;
}

struct Download {
  CURL* curl = nullptr;
  const ProgressFn* progress = nullptr;
  std::size_t limit = 0;
  std::string body{};
  bool started = false;
  long refused_status = 0;  // an answer other than 2xx: its body is not taken
  bool too_large = false;

  void start() {
    if (started) return;
    started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (*progress) {
      (*progress)(DownloadStarted{
          .content_length = length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt});
    }
  }
};

size_t on_body(char* data, size_t one, size_t count, void* user) {
  auto* d = static_cast<Download*>(user);
  const std::size_t size = one * count;
  try {
    if (!d->started) {
      long status = 0;
      curl_easy_getinfo(d->curl, CURLINFO_RESPONSE_CODE, &status);
      if (status < 200 || status > 299) {
        d->refused_status = status;
        return 0;
      }
      d->start();
    }
    if (d->body.size() + size > d->limit) {
      d->too_large = true;
      return 0;
    }
    d->body.append(data, size);
    if (*d->progress) (*d->progress)(DownloadProgress{.chunk_length = size});
    return size;
  } catch (...) {
    return 0;  // nothing may unwind through libcurl
  }
}

std::expected<manifest::SemanticVersion, std::string> read_version(
    const nlohmann::ordered_json& j) {
  const auto it = j.find("version");
  if (it == j.end() || !it->is_string()) {
    return std::unexpected(std::string("The release manifest has no version"));
  }
  const auto& text = it->get_ref<const std::string&>();
  if (const auto fault = version_fault(text)) {
    return std::unexpected(fmt::format("The release manifest's version {} is not a version: {}",
                                       shown_version(text), *fault));
  }
  return parse_version(text);
}

std::optional<std::string> optional_text(const nlohmann::ordered_json& j, std::string_view key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string to_json_text(const DownloadEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        nlohmann::ordered_json j;
        if constexpr (std::is_same_v<E, DownloadStarted>) {
          j["event"] = "Started";
          j["data"]["contentLength"] =
              e.content_length ? nlohmann::ordered_json(*e.content_length) : nullptr;
        } else if constexpr (std::is_same_v<E, DownloadProgress>) {
          j["event"] = "Progress";
          j["data"]["chunkLength"] = e.chunk_length;
        } else {
          j["event"] = "Finished";
        }
        return j.dump();
      },
      event);
}

UpdaterOptions UpdaterOptions::from_manifest(fs::path install_dir) {
  const auto& updater = manifest::application_manifest().updater;
  return UpdaterOptions{.endpoint = updater.endpoints.front(),
                        .pubkey = updater.pubkey,
                        .current_version = std::string(manifest::kVersion),
                        .target = std::string(manifest::kUpdateTarget),
                        .arch = std::string(manifest::kUpdateArch),
                        .install_dir = std::move(install_dir)};
}

std::expected<fs::path, std::string> installation_folder() {
  std::error_code ec{};
  const auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("Cannot find the running program: " + ec.message());
  return exe.parent_path();
}

std::expected<manifest::SemanticVersion, std::string> parse_version(std::string_view text) {
  if (const auto fault = version_fault(text)) {
    return std::unexpected(fmt::format("Invalid version {}: {}", shown_version(text), *fault));
  }
  std::string_view rest = text;
  if (rest.starts_with('v')) rest.remove_prefix(1);
  manifest::SemanticVersion v;
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
  }
  const auto numbers = split(rest, '.');
  std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    (void)std::from_chars(numbers[i].data(), numbers[i].data() + numbers[i].size(), *fields[i]);
  }
  return v;
}

bool is_newer(const manifest::SemanticVersion& candidate,
              const manifest::SemanticVersion& current) {
  if (candidate.major != current.major) return candidate.major > current.major;
  if (candidate.minor != current.minor) return candidate.minor > current.minor;
  if (candidate.patch != current.patch) return candidate.patch > current.patch;
  return compare_pre_release(candidate.pre_release, current.pre_release) > 0;
}

Updater::Updater(UpdaterOptions options) : options_(std::move(options)) {}

std::expected<std::optional<Update>, std::string> Updater::check() const {
  if (auto ours = installation::check_folder(options_.install_dir); !ours) {
    return std::unexpected(ours.error());
  }
  const auto current = parse_version(options_.current_version);
  if (!current) return std::unexpected(current.error());
  const auto url = manifest::update_request_url(options_.endpoint, options_.current_version,
                                                options_.target, options_.arch);
  sync::SyncClient client;
  auto request = sync::Request::get(url);
  request.add_header("Accept", "application/json");
  const auto answer = client.send(request);
  if (!answer) {
    return std::unexpected("Could not reach the update service: " + answer.error().to_string());
  }
  if (answer->status == 204) return std::nullopt;
  if (!answer->is_success()) {
    return std::unexpected(fmt::format("The update service answered HTTP {}", answer->status));
  }
  if (answer->body_error) {
    return std::unexpected("Could not reach the update service: " + answer->body_error->message);
  }
  return read_manifest(answer->body, options_);
}

std::expected<std::optional<Update>, std::string> read_manifest(std::string_view body,
                                                                const UpdaterOptions& options) {
  const auto current = parse_version(options.current_version);
  if (!current) return std::unexpected(current.error());
  // Read in the service's own member order, which the page is given again in rawJson.
  const auto j = nlohmann::ordered_json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return std::unexpected(std::string("The release manifest is not a JSON object"));
  }
  const auto version = read_version(j);
  if (!version) return std::unexpected(version.error());
  if (!is_newer(*version, *current)) return std::nullopt;

  const auto platform = options.target + "-" + options.arch;
  const auto platforms = j.find("platforms");
  const auto entry =
      platforms != j.end() && platforms->is_object() ? platforms->find(platform) : j.end();
  if (platforms == j.end() || !platforms->is_object() || entry == platforms->end()) {
    return std::unexpected("The release manifest has no package for " + platform);
  }
  const auto package_url = optional_text(*entry, "url");
  const auto signature = optional_text(*entry, "signature");
  if (!entry->is_object() || !package_url || !signature) {
    return std::unexpected("The release manifest's package for " + platform +
                           " lacks its url or signature");
  }
  return Update{.current_version = options.current_version,
                .version = j["version"].get<std::string>(),
                .date = optional_text(j, "pub_date"),
                .body = optional_text(j, "notes"),
                .raw_json = j.dump(),
                .download_url = *package_url,
                .signature = *signature};
}

std::expected<std::string, std::string> Updater::download(const Update& update,
                                                          const ProgressFn& progress) const {
  if (auto ours = installation::check_folder(options_.install_dir); !ours) {
    return std::unexpected(ours.error());
  }
  const auto key = minisign::parse_public_key(options_.pubkey);
  if (!key) return std::unexpected(key.error());

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("Failed to download the update: no HTTP client"));
  Download d{.curl = curl.get(), .progress = &progress, .limit = options_.max_package_bytes};
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, update.download_url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  // A stalled transfer ends; a slow but moving one may take as long as it needs.
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &d);
  const CURLcode rc = curl_easy_perform(curl.get());
  if (d.refused_status != 0) {
    return std::unexpected(fmt::format("The update download answered HTTP {}", d.refused_status));
  }
  if (d.too_large) {
    return std::unexpected(
        fmt::format("The update package is larger than {} bytes", options_.max_package_bytes));
  }
  if (rc != CURLE_OK) {
    return std::unexpected(fmt::format("Failed to download the update: {}",
                                       error[0] != '\0' ? error : curl_easy_strerror(rc)));
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    return std::unexpected(fmt::format("The update download answered HTTP {}", status));
  }
  d.start();
  if (progress) progress(DownloadFinished{});
  if (auto verified = minisign::verify(d.body, update.signature, *key); !verified) {
    return std::unexpected("Invalid update signature: " + verified.error());
  }
  return std::move(d.body);
}

std::expected<void, std::string> Updater::install(const Update& update,
                                                  std::string_view package_bytes) const {
  const auto key = minisign::parse_public_key(options_.pubkey);
  if (!key) return std::unexpected(key.error());
  // Nothing is written before the package is known to be ours.
  if (auto verified = minisign::verify(package_bytes, update.signature, *key); !verified) {
    return std::unexpected("Invalid update signature: " + verified.error());
  }
  return package::replace_installation(package_bytes, options_.install_dir, options_.unpack_limits);
}

}  // namespace lumenwick::shell::updater

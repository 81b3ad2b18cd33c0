#pragma once
// The updater behind the pages' "plugin:updater|..." commands: it asks the update endpoint for
// the release manifest of this platform, downloads the package, checks its minisign signature
// against the manifest's public key before anything is written, and installs it as a new
// installation folder that replaces the installed one whole. Only a folder unpacked from a
// release package of ours is ever replaced (installation.h): for any other, check, download and
// install each answer that this installation is updated by other means, and nothing else is done.
// Starting the new program afterwards (the re-exec) is the window shell's business, as is turning
// the progress callback into the page's channel.
//
// Every operation blocks (network, disk): call them on a worker thread, never on the GTK main
// thread. An Updater holds only its options; several threads may use one at once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lumenwick/shell/manifest.h"
#include "lumenwick/shell/package.h"

namespace lumenwick::shell::updater {

// A release newer than the running version, as the endpoint's manifest describes it.
struct Update {
  std::string current_version{};
  std::string version{};
  std::optional<std::string> date{};  // the manifest's "pub_date"
  std::optional<std::string> body{};  // the manifest's "notes"
  std::string raw_json{};             // the whole manifest, compact JSON text, members in order
  std::string download_url{};         // this platform's "url"
  std::string signature{};            // this platform's "signature" (Base64 of a minisign file)
};

// Download progress, in order: Started once, Progress per received block, Finished once.
struct DownloadStarted {
  std::optional<std::uint64_t> content_length{};
};
struct DownloadProgress {
  std::size_t chunk_length = 0;
};
struct DownloadFinished {};
using DownloadEvent = std::variant<DownloadStarted, DownloadProgress, DownloadFinished>;
// Called on the downloading thread.
using ProgressFn = std::function<void(const DownloadEvent&)>;

// The page's form of a progress message: {"event":"Started","data":{"contentLength":N|null}},
// {"event":"Progress","data":{"chunkLength":N}}, {"event":"Finished"}.
std::string to_json_text(const DownloadEvent& event);

struct UpdaterOptions {
  std::string endpoint{};  // with "{{target}}", "{{arch}}", "{{current_version}}"
  std::string pubkey{};    // Base64 of a minisign public-key file
  std::string current_version{};
  std::string target{};
  std::string arch{};
  std::filesystem::path install_dir{};
  std::size_t max_package_bytes = std::size_t{512} * 1024 * 1024;
  package::Limits unpack_limits{};

  // This build's: the manifest's endpoint and key, version 0.1.9, "linux", "x86_64".
  static UpdaterOptions from_manifest(std::filesystem::path install_dir);
};

// The folder that holds the running executable: the folder an update replaces, when it is a
// release installation.
std::expected<std::filesystem::path, std::string> installation_folder();

// Reads a Semantic Versioning 2.0.0 version such as "1.2.3" or "1.2.3-beta.1+build" (a leading
// "v" is allowed) of at most 128 characters; an error names what is wrong, showing the start of
// the text on one line.
std::expected<manifest::SemanticVersion, std::string> parse_version(std::string_view text);
// Semantic-version precedence (the build part does not count).
bool is_newer(const manifest::SemanticVersion& candidate, const manifest::SemanticVersion& current);

// Reads the endpoint's release manifest (the body of its answer) for `options`' platform: the
// update on offer, or nothing when its version is not newer than `options.current_version`.
std::expected<std::optional<Update>, std::string> read_manifest(std::string_view body,
                                                                const UpdaterOptions& options);

class Updater {
 public:
  explicit Updater(UpdaterOptions options);

  // The update on offer, or nothing when the endpoint answers 204 or a version that is not newer.
  // An installation folder that is not a release asks the endpoint nothing.
  std::expected<std::optional<Update>, std::string> check() const;

  // The package's bytes, signature checked. Nothing is written anywhere.
  std::expected<std::string, std::string> download(const Update& update,
                                                   const ProgressFn& progress) const;

  // Checks the signature again, then unpacks `package` into a new folder that replaces the
  // installation folder whole. A refusal changes nothing.
  std::expected<void, std::string> install(const Update& update, std::string_view package) const;

  const UpdaterOptions& options() const { return options_; }

 private:
  UpdaterOptions options_;
};

}  // namespace lumenwick::shell::updater

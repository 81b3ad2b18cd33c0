#pragma once
// What links this computer to an account: the session record and the device record, kept in
// "credentials.json" in the per-user data directory, with their three tokens in the secret store.
//
// The file never holds tokens when this store wrote it; a file that still holds them (an older
// form) is read with them, and the next save moves them into the secret store. Every operation
// takes the full path of "credentials.json" and reads or writes the file again; nothing is cached.
//
// Reading never reports anything: whatever cannot be read counts as no credentials. Writes go to
// a temporary sibling renamed over the file (mode 0600), and every write, and every
// read-modify-write, holds the file's process-wide lock (util::file_lock).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lumenwick/platform/secret_store.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/util/file_watch.h"

namespace lumenwick::json {
class Source;
}

namespace lumenwick::credentials {

inline constexpr std::string_view kCredentialsFile = "credentials.json";

// The names of the secret-store items, one per token.
inline constexpr std::string_view kSessionTokenItem = "session_jwt";
inline constexpr std::string_view kRefreshTokenItem = "refresh_token";
inline constexpr std::string_view kDeviceTokenItem = "device_token";

// The account's session with the profile facts cached beside it.
struct SessionCreds {
  std::string session_jwt;    // secret store
  std::string refresh_token;  // secret store; the empty text means there is no refresh token
  std::string base_url;
  std::optional<std::string> handle;
  std::optional<std::string> email;
  bool wall_rest_opt_in = false;
  std::uint32_t streak_current_days = 0;
  std::uint32_t streak_longest_days = 0;
  std::optional<time::Instant> streak_fetched_at;
  bool last_fall_pardoned = false;
  std::optional<std::string> last_fall_id;

  friend bool operator==(const SessionCreds&, const SessionCreds&) = default;
};

// This computer's registration at the service.
struct StoredCredentials {
  std::string device_id;
  std::string device_token;  // secret store
  std::string base_url;

  friend bool operator==(const StoredCredentials&, const StoredCredentials&) = default;
};

// Everything stored. Linked means both records are present.
struct StoredAllCreds {
  std::optional<SessionCreds> session;
  std::optional<StoredCredentials> device;

  bool linked() const { return session.has_value() && device.has_value(); }
  friend bool operator==(const StoredAllCreds&, const StoredAllCreds&) = default;
};

// Whether `stored` is still the session `started` came from. The service never rotates a
// refresh token, so it names the session across the token refreshes the driver saves meanwhile;
// a session without one keeps its session token for good, so that names it instead. A sign-out
// (no session) or a new pairing (new tokens) is another session.
bool same_session(const SessionCreds& stored, const SessionCreds& started);

// "credentials.json" in `data_dir`.
std::filesystem::path credentials_path(const std::filesystem::path& data_dir);

// The file's text for `creds`: indented by two spaces, "session" then "device", absent records
// left out, tokens left out, optional fields that are none written as null. "{}" for nothing.
// Fails with the writer's message (text that is not valid UTF-8).
std::expected<std::string, std::string> file_text(const StoredAllCreds& creds);

// The records as the file holds them; tokens missing from the file are empty text and reported
// in the `*_in_file` flags.
struct FileCreds {
  StoredAllCreds creds;
  bool session_jwt_in_file = false;
  bool refresh_token_in_file = false;
  bool device_token_in_file = false;
};
// Reads the text of "credentials.json" (object or array forms; unknown keys skipped; a repeated
// key, a missing required key or a value of the wrong type fails the whole text).
std::expected<FileCreds, std::string> parse_file_text(std::string_view text);

// The records of one "credentials.json" without their tokens (as load_without_tokens reads
// them), kept between calls and read again only when the file may have changed: a change by any
// process (rewritten in place, replaced, removed, created, its mode changed) is seen by the first
// call after it. A file that is a symbolic link or has other hard links is read at every call,
// since a change made through another name is not noticed in its directory. Threads: one at a
// time.
class CredentialsFileCache {
 public:
  explicit CredentialsFileCache(std::filesystem::path path);
  std::optional<StoredAllCreds> load_without_tokens();

  // The descriptor of the directory's notices (for a util::NoticeSet), -1 when there is none.
  int notice_fd() const { return watch_.notice_fd(); }
  // True while the records kept can only change with one of those notices; false while they are
  // read at every call (no watch in place, a linked file, nothing read yet).
  bool kept() const { return kept_ && watch_.in_place(); }

 private:
  std::filesystem::path path_;
  util::DirectoryWatch watch_;
  bool kept_ = false;
  std::optional<StoredAllCreds> records_;
};

class CredentialsStore {
 public:
  explicit CredentialsStore(std::shared_ptr<platform::SecretStore> secrets);

  // The stored records with their tokens: a token that stands in the file is taken from it,
  // the others are read from the secret store. None when the file is missing, unreadable or
  // unparsable, or a token is found in neither place, or the secret store fails.
  std::optional<StoredAllCreds> load_all(const std::filesystem::path& path) const;

  // The records without asking the secret store, for callers that need only the fields of the
  // file (base addresses, the cached profile facts): tokens that the file holds are kept, the
  // others are empty text. None when the file is missing, unreadable or unparsable.
  std::optional<StoredAllCreds> load_without_tokens(const std::filesystem::path& path) const;

  // Stores `creds` whole: the tokens of the present records go to the secret store, those of
  // absent records are deleted from it, then the file is written. Errors: "Serialization error:
  // {}", "Failed to save credentials: {}" (secret store or file), "Failed to create credentials
  // dir: {}".
  std::expected<void, std::string> save_all(const std::filesystem::path& path,
                                            const StoredAllCreds& creds) const;

  // Replaces the session record and keeps the device record (a missing or unparsable file, or a
  // token in neither place, counts as no records). The same errors as save_all; a secret store
  // that fails to give a stored token fails the save ("Failed to save credentials: {}") and
  // nothing is written or deleted.
  std::expected<void, std::string> save_session(const std::filesystem::path& path,
                                                const SessionCreds& session) const;

  // Read-modify-write under the file's lock: loads all (none counts as no records), lets
  // `change` edit them, saves all. The same errors as save_session.
  std::expected<void, std::string> update(const std::filesystem::path& path,
                                          const std::function<void(StoredAllCreds&)>& change) const;

  // The same, but `change` may decline by answering false: nothing is then written and the
  // answer is false. For a change that holds only while the records are still the ones it was
  // made for.
  std::expected<bool, std::string> update_if(
      const std::filesystem::path& path, const std::function<bool(StoredAllCreds&)>& change) const;

  // Removes "server_nights.json" beside the file (ignoring the outcome), the file, and the three
  // secret-store items. A missing file is no failure. Error: "Failed to delete credentials: {}".
  std::expected<void, std::string> delete_all(const std::filesystem::path& path) const;

  // True when both records are stored and every token is either in the file or present in the
  // secret store (checked without fetching the secrets).
  bool is_linked(const std::filesystem::path& path) const;

  const std::shared_ptr<platform::SecretStore>& secrets() const { return secrets_; }

 private:
  std::expected<void, std::string> save_all_locked(const std::filesystem::path& path,
                                                   const StoredAllCreds& creds) const;

  std::shared_ptr<platform::SecretStore> secrets_;
};

}  // namespace lumenwick::credentials

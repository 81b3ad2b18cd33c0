#include "lumenwick/account/credentials.h"

#include <errno.h>
#include <sys/stat.h>

#include <exception>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumenwick/account/server_nights.h"
#include "lumenwick/json/read.h"
#include "lumenwick/json/write.h"
#include "lumenwick/sync/account_settings.h"
#include "lumenwick/util/file.h"
#include "lumenwick/util/file_lock.h"
#include "lumenwick/util/io_error.h"

namespace lumenwick::credentials {
namespace {

using json::Presence;

// The records as they stand in the file: a token is none when its key is not there.
struct SessionFile {
  std::optional<std::string> session_jwt;
  std::optional<std::string> refresh_token;
  SessionCreds rest;
};

struct DeviceFile {
  std::string device_id;
  std::optional<std::string> device_token;
  std::string base_url;
};

struct AllFile {
  std::optional<SessionFile> session;
  std::optional<DeviceFile> device;
};

// A token that stands in the file must be text (null is a value of the wrong type).
json::Result<std::optional<std::string>> read_token(json::Source& src) {
  auto text = json::read_string(src);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

template <class M>
auto rest_field(std::string_view name, M SessionCreds::*member, auto reader,
                Presence presence = Presence::Defaulted) {
  return json::Field<SessionFile>{
      name, presence, [member, reader](json::Source& src, SessionFile& out) -> json::Result<void> {
        auto v = reader(src);
        if (!v) return std::unexpected(v.error());
        out.rest.*member = std::move(*v);
        return {};
      }};
}

json::Result<SessionFile> read_session_file(json::Source& src) {
  // In the array form the two tokens and base_url are needed; everything after may be left off.
  static const json::Fields<SessionFile> fields{
      json::field("session_jwt", &SessionFile::session_jwt, read_token, Presence::Optional),
      json::field("refresh_token", &SessionFile::refresh_token, read_token, Presence::Optional),
      rest_field("base_url", &SessionCreds::base_url, json::read_string, Presence::Required),
      rest_field("handle", &SessionCreds::handle, json::optional_of(json::read_string)),
      rest_field("email", &SessionCreds::email, json::optional_of(json::read_string)),
      rest_field("wall_rest_opt_in", &SessionCreds::wall_rest_opt_in, json::read_bool),
      rest_field("streak_current_days", &SessionCreds::streak_current_days, json::read_u32),
      rest_field("streak_longest_days", &SessionCreds::streak_longest_days, json::read_u32),
      rest_field("streak_fetched_at", &SessionCreds::streak_fetched_at,
                 json::optional_of(sync::read_utc_instant)),
      rest_field("last_fall_pardoned", &SessionCreds::last_fall_pardoned, json::read_bool),
      rest_field("last_fall_id", &SessionCreds::last_fall_id,
                 json::optional_of(json::read_string))};
  return json::read_record<SessionFile>(src, "SessionCreds", fields);
}

json::Result<DeviceFile> read_device_file(json::Source& src) {
  static const json::Fields<DeviceFile> fields{
      json::field("device_id", &DeviceFile::device_id, json::read_string),
      json::field("device_token", &DeviceFile::device_token, read_token, Presence::Optional),
      json::field("base_url", &DeviceFile::base_url, json::read_string)};
  return json::read_record<DeviceFile>(src, "StoredCredentials", fields);
}

json::Result<AllFile> read_all_file(json::Source& src) {
  static const json::Fields<AllFile> fields{
      json::field("session", &AllFile::session, json::optional_of(read_session_file),
                  Presence::Optional),
      json::field("device", &AllFile::device, json::optional_of(read_device_file),
                  Presence::Optional)};
  return json::read_record<AllFile>(src, "StoredAllCreds", fields);
}

nlohmann::ordered_json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json session_json(const SessionCreds& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["base_url"] = s.base_url;
  out["handle"] = optional_text(s.handle);
  out["email"] = optional_text(s.email);
  out["wall_rest_opt_in"] = s.wall_rest_opt_in;
  out["streak_current_days"] = s.streak_current_days;
  out["streak_longest_days"] = s.streak_longest_days;
  out["streak_fetched_at"] =
      s.streak_fetched_at ? nlohmann::ordered_json(time::rfc3339_z_fraction(*s.streak_fetched_at))
                          : nlohmann::ordered_json(nullptr);
  out["last_fall_pardoned"] = s.last_fall_pardoned;
  out["last_fall_id"] = optional_text(s.last_fall_id);
  return out;
}

nlohmann::ordered_json device_json(const StoredCredentials& d) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["device_id"] = d.device_id;
  out["base_url"] = d.base_url;
  return out;
}

// Reads the file; none for a missing, unreadable or unparsable file.
std::optional<FileCreds> read_file_creds(const std::filesystem::path& path) {
  auto text = util::read_file(path);
  if (!text) return std::nullopt;
  auto parsed = parse_file_text(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Fills `token` from the secret store unless the file held it: true when filled, false when the
// token is in neither place, the store's error text when it could not be asked.
std::expected<bool, std::string> fill_token(platform::SecretStore& secrets, bool in_file,
                                            std::string_view item, std::string& token) {
  if (in_file) return true;
  auto secret = secrets.read(item);
  if (!secret) return std::unexpected(std::move(secret.error()));
  if (!*secret) return false;
  token = std::move(**secret);
  return true;
}

// The stored records with their tokens: none when nothing can be read (no file, a file that does
// not parse, a token in neither place), the secret store's error text when it failed to answer.
std::expected<std::optional<StoredAllCreds>, std::string> load_records(
    const std::shared_ptr<platform::SecretStore>& secrets, const std::filesystem::path& path) {
  auto file = read_file_creds(path);
  if (!file) return std::nullopt;
  StoredAllCreds& creds = file->creds;
  if ((creds.session || creds.device) && !secrets) return std::nullopt;
  struct Token {
    bool in_file;
    std::string_view item;
    std::string* value;
  };
  std::vector<Token> tokens;
  if (creds.session) {
    tokens.push_back({file->session_jwt_in_file, kSessionTokenItem, &creds.session->session_jwt});
    tokens.push_back(
        {file->refresh_token_in_file, kRefreshTokenItem, &creds.session->refresh_token});
  }
  if (creds.device) {
    tokens.push_back({file->device_token_in_file, kDeviceTokenItem, &creds.device->device_token});
  }
  for (const Token& t : tokens) {
    auto filled = fill_token(*secrets, t.in_file, t.item, *t.value);
    if (!filled) return std::unexpected(std::move(filled.error()));
    if (!*filled) return std::nullopt;
  }
  return std::optional<StoredAllCreds>(std::move(creds));
}

bool token_available(platform::SecretStore& secrets, bool in_file, std::string_view item) {
  if (in_file) return true;
  auto present = secrets.contains(item);
  return present && *present;
}

}  // namespace

bool same_session(const SessionCreds& stored, const SessionCreds& started) {
  if (stored.refresh_token != started.refresh_token) return false;
  return !started.refresh_token.empty() || stored.session_jwt == started.session_jwt;
}

std::filesystem::path credentials_path(const std::filesystem::path& data_dir) {
  return data_dir / kCredentialsFile;
}

std::expected<std::string, std::string> file_text(const StoredAllCreds& creds) {
  try {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (creds.session) out["session"] = session_json(*creds.session);
    if (creds.device) out["device"] = device_json(*creds.device);
    return json::write_indented(out);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<FileCreds, std::string> parse_file_text(std::string_view text) {
  auto parsed = json::parse_text(text, read_all_file);
  if (!parsed) return std::unexpected(parsed.error().to_string());
  FileCreds out;
  if (parsed->session) {
    SessionFile& s = *parsed->session;
    SessionCreds session = std::move(s.rest);
    out.session_jwt_in_file = s.session_jwt.has_value();
    out.refresh_token_in_file = s.refresh_token.has_value();
    if (s.session_jwt) session.session_jwt = std::move(*s.session_jwt);
    if (s.refresh_token) session.refresh_token = std::move(*s.refresh_token);
    out.creds.session = std::move(session);
  }
  if (parsed->device) {
    DeviceFile& d = *parsed->device;
    out.device_token_in_file = d.device_token.has_value();
    out.creds.device = StoredCredentials{std::move(d.device_id), d.device_token.value_or(""),
                                         std::move(d.base_url)};
  }
  return out;
}

CredentialsFileCache::CredentialsFileCache(std::filesystem::path path)
    : path_(std::move(path)), watch_(path_.parent_path(), {path_.filename().string()}) {}

std::optional<StoredAllCreds> CredentialsFileCache::load_without_tokens() {
  // The notices are taken before the read: a change made after this look is noticed by the next.
  if (!watch_.take(0) && kept_) return records_;
  auto file = read_file_creds(path_);
  records_ = file ? std::optional<StoredAllCreds>(std::move(file->creds)) : std::nullopt;
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0) {
    kept_ = S_ISREG(st.st_mode) && st.st_nlink == 1;
  } else {
    // A missing file is kept as missing: its creation is noticed.
    kept_ = errno == ENOENT;
  }
  return records_;
}

CredentialsStore::CredentialsStore(std::shared_ptr<platform::SecretStore> secrets)
    : secrets_(std::move(secrets)) {}

std::optional<StoredAllCreds> CredentialsStore::load_all(const std::filesystem::path& path) const {
  auto loaded = load_records(secrets_, path);
  if (!loaded) return std::nullopt;
  return std::move(*loaded);
}

std::optional<StoredAllCreds> CredentialsStore::load_without_tokens(
    const std::filesystem::path& path) const {
  auto file = read_file_creds(path);
  if (!file) return std::nullopt;
  return std::move(file->creds);
}

bool CredentialsStore::is_linked(const std::filesystem::path& path) const {
  auto file = read_file_creds(path);
  if (!file || !file->creds.linked() || !secrets_) return false;
  return token_available(*secrets_, file->session_jwt_in_file, kSessionTokenItem) &&
         token_available(*secrets_, file->refresh_token_in_file, kRefreshTokenItem) &&
         token_available(*secrets_, file->device_token_in_file, kDeviceTokenItem);
}

std::expected<void, std::string> CredentialsStore::save_all_locked(
    const std::filesystem::path& path, const StoredAllCreds& creds) const {
  auto text = file_text(creds);
  if (!text) return std::unexpected(fmt::format("Serialization error: {}", text.error()));

  if (!secrets_) return std::unexpected(std::string("Failed to save credentials: no secret store"));
  auto keychain_failure = [](const std::string& message) {
    return std::unexpected(fmt::format("Failed to save credentials: {}", message));
  };
  auto put = [&](std::string_view item,
                 const std::string* token) -> std::expected<void, std::string> {
    auto r = token ? secrets_->write(item, *token) : secrets_->remove(item);
    if (!r) return keychain_failure(r.error());
    return {};
  };
  const SessionCreds* session = creds.session ? &*creds.session : nullptr;
  const StoredCredentials* device = creds.device ? &*creds.device : nullptr;
  if (auto r = put(kSessionTokenItem, session ? &session->session_jwt : nullptr); !r) return r;
  if (auto r = put(kRefreshTokenItem, session ? &session->refresh_token : nullptr); !r) return r;
  if (auto r = put(kDeviceTokenItem, device ? &device->device_token : nullptr); !r) return r;

  const std::filesystem::path dir = path.parent_path();
  if (!dir.empty()) {
    if (auto made = util::create_private_dir(dir); !made) {
      return std::unexpected(fmt::format("Failed to create credentials dir: {}", made.error()));
    }
  }
  auto written = util::write_file_atomic(path, *text, std::filesystem::perms(0600));
  if (!written)
    return std::unexpected(fmt::format("Failed to save credentials: {}", written.error()));
  return {};
}

std::expected<void, std::string> CredentialsStore::save_all(const std::filesystem::path& path,
                                                            const StoredAllCreds& creds) const {
  std::lock_guard lock(util::file_lock(path));
  return save_all_locked(path, creds);
}

std::expected<void, std::string> CredentialsStore::update(
    const std::filesystem::path& path, const std::function<void(StoredAllCreds&)>& change) const {
  auto done = update_if(path, [&change](StoredAllCreds& creds) {
    if (change) change(creds);
    return true;
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

std::expected<bool, std::string> CredentialsStore::update_if(
    const std::filesystem::path& path, const std::function<bool(StoredAllCreds&)>& change) const {
  std::lock_guard lock(util::file_lock(path));
  // Records that cannot be read at all count as none; records the secret store failed to
  // complete for a moment are still there, and writing over them would drop them (the device
  // record with its token, unlinking this computer), so the save fails instead.
  auto loaded = load_records(secrets_, path);
  if (!loaded) {
    return std::unexpected(fmt::format("Failed to save credentials: {}", loaded.error()));
  }
  StoredAllCreds creds = std::move(*loaded).value_or(StoredAllCreds{});
  if (change && !change(creds)) return false;
  if (auto saved = save_all_locked(path, creds); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return true;
}

std::expected<void, std::string> CredentialsStore::save_session(const std::filesystem::path& path,
                                                                const SessionCreds& session) const {
  return update(path, [&session](StoredAllCreds& creds) { creds.session = session; });
}

std::expected<void, std::string> CredentialsStore::delete_all(
    const std::filesystem::path& path) const {
  std::lock_guard lock(util::file_lock(path));
  server_nights::clear(path.parent_path());
  auto removed = util::remove_file(path);
  if (!removed)
    return std::unexpected(fmt::format("Failed to delete credentials: {}", removed.error()));
  if (!secrets_) return {};
  for (std::string_view item : {kSessionTokenItem, kRefreshTokenItem, kDeviceTokenItem}) {
    if (auto r = secrets_->remove(item); !r) {
      return std::unexpected(fmt::format("Failed to delete credentials: {}", r.error()));
    }
  }
  return {};
}

}  // namespace lumenwick::credentials

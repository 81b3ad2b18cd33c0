#include "lumenwick/account/server_nights.h"

#include "lumenwick/json/read.h"
#include "lumenwick/json/write.h"
#include "lumenwick/sync/account_settings.h"
#include "lumenwick/util/file.h"

namespace lumenwick::server_nights {

json::Result<ServerNightsCache> read_server_nights_cache(json::Source& src) {
  using json::Presence;
  static const json::Fields<ServerNightsCache> fields{
      json::field("account", &ServerNightsCache::account, json::optional_of(json::read_string),
                  Presence::Optional),
      json::field("fetched_at", &ServerNightsCache::fetched_at, sync::read_utc_instant),
      json::field("nights", &ServerNightsCache::nights, sync::read_me_nights)};
  return json::read_record<ServerNightsCache>(src, "ServerNightsCache", fields);
}

nlohmann::ordered_json server_nights_cache_json(const ServerNightsCache& cache) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (cache.account) {
    out["account"] = *cache.account;
  } else {
    out["account"] = nullptr;
  }
  out["fetched_at"] = time::rfc3339_z_fraction(cache.fetched_at);
  out["nights"] = sync::me_nights_json(cache.nights);
  return out;
}

std::string to_json_string(const ServerNightsCache& cache) {
  return json::write_compact(server_nights_cache_json(cache));
}

json::Result<ServerNightsCache> from_json_string(std::string_view text) {
  return json::parse_text(text, read_server_nights_cache);
}

std::optional<ServerNightsCache> load(const std::filesystem::path& data_dir) {
  auto text = util::read_file(data_dir / kServerNightsFile);
  if (!text) return std::nullopt;
  auto cache = from_json_string(*text);
  if (!cache) return std::nullopt;
  return *cache;
}

void save(const std::filesystem::path& data_dir, const ServerNightsCache& cache) {
  (void)util::write_file_via_tmp(data_dir / kServerNightsFile, to_json_string(cache));
}

void clear(const std::filesystem::path& data_dir) {
  (void)util::remove_file(data_dir / kServerNightsFile);
}

bool is_usable(const ServerNightsCache& cache, const std::optional<SessionStreak>& session,
               time::Instant now) {
  if (!session) return false;
  if (cache.account != session->email) return false;
  if (now - cache.fetched_at > kFreshFor) return false;
  if (!session->streak_fetched_at) return true;
  if (cache.fetched_at >= *session->streak_fetched_at) return true;
  return session->streak_current_days == cache.nights.current_days;
}

}  // namespace lumenwick::server_nights

#include "lumenwick/driver/config_file.h"

#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lumenwick/util/file.h"

namespace lumenwick::driver {

namespace {
// The built-in catalog is fixed for the life of the process: read it once.
const watched_apps::Catalog& builtin_catalog() {
  static const watched_apps::Catalog catalog = watched_apps::bundled_catalog();
  return catalog;
}
}  // namespace

nlohmann::ordered_json ConfigPayload::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["downtime_start"] = downtime_start;
  j["downtime_end"] = downtime_end;
  j["grace_seconds"] = grace_seconds;
  j["strict_mode"] = strict_mode;
  j["watched_apps"] = watched_apps;
  j["mode"] = mode;
  j["server_url"] = server_url;
  j["current_mode"] = current_mode;
  j["monitoring_suspended"] = monitoring_suspended;
  j["usage_tracking_enabled"] = usage_tracking_enabled;
  j["idle_threshold_secs"] = idle_threshold_secs;
  return j;
}

std::expected<void, std::string> save_config_to_disk(const config::Config& config,
                                                     const std::filesystem::path& data_dir) {
  std::string text;
  try {
    text = config.to_json_string();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Serialization error: {}", e.what()));
  }
  auto written = util::write_file_atomic(data_dir / kConfigFile, text);
  if (!written) return std::unexpected(fmt::format("Failed to save config: {}", written.error()));
  return {};
}

std::uint32_t apply_catalog(config::Config& config,
                            const std::vector<watched_apps::CatalogApp>& apps,
                            const std::filesystem::path& data_dir) {
  std::vector<std::string> ids;
  ids.reserve(apps.size());
  for (const auto& app : apps) ids.push_back(app.bundle_id);
  const auto count = static_cast<std::uint32_t>(ids.size());
  if (ids == config.watched_apps) return count;
  config.watched_apps = std::move(ids);
  (void)save_config_to_disk(config, data_dir);
  return count;
}

bool monitoring_suspended(const config::Config& config) {
  // Asked several times a pass with a list that rarely changes: the answer for the last list
  // seen on this thread is kept (comparing the list costs far less than matching it against the
  // catalog).
  struct Memo {
    std::vector<std::string> watched;
    bool suspended = false;
    bool valid = false;
  };
  thread_local Memo memo;
  if (memo.valid && memo.watched == config.watched_apps) return memo.suspended;

  bool suspended = false;
  const auto& catalog = builtin_catalog();
  for (const auto& app : catalog.apps) {
    bool found = false;
    for (const auto& id : config.watched_apps) {
      if (id == app.bundle_id) {
        found = true;
        break;
      }
    }
    if (!found) {
      suspended = true;
      break;
    }
  }
  memo.watched = config.watched_apps;
  memo.suspended = suspended;
  memo.valid = true;
  return suspended;
}

ConfigPayload config_to_payload(const config::Config& config) {
  ConfigPayload p;
  p.downtime_start = config.default_window.start.to_string();
  p.downtime_end = config.default_window.end.to_string();
  p.grace_seconds = config.grace_seconds;
  p.strict_mode = config.strict_mode;
  p.watched_apps = config.watched_apps;
  p.mode = std::string(config::mode_text(config.mode));
  p.server_url = config.server_url;
  p.current_mode = config.mode == config::Mode::Hardcore ? "Hardcore" : "Public";
  p.monitoring_suspended = monitoring_suspended(config);
  p.usage_tracking_enabled = config.usage_tracking_enabled;
  p.idle_threshold_secs = config.idle_threshold_secs;
  return p;
}

std::string friendly_app_name(std::string_view app_id) {
  const auto& catalog = builtin_catalog();
  for (const auto& app : catalog.apps) {
    if (app.bundle_id == app_id) return app.name;
  }
  return std::string(app_id);
}

}  // namespace lumenwick::driver

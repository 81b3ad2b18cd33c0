#pragma once
// "config.json" as the driver writes it, the watched applications taken from a catalog, the
// configuration view the pages read, and display names from the built-in catalog.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lumenwick/config/config.h"
#include "lumenwick/watched_apps/watched_apps.h"

namespace lumenwick::driver {

inline constexpr std::string_view kConfigFile = "config.json";

// The configuration view, written with its keys in this order.
struct ConfigPayload {
  std::string downtime_start = "21:00";
  std::string downtime_end = "06:00";
  std::uint32_t grace_seconds = 300;
  bool strict_mode = false;
  std::vector<std::string> watched_apps;
  std::string mode = "Public";
  std::string server_url = config::default_server_url();
  std::string current_mode = "Public";
  bool monitoring_suspended = false;
  bool usage_tracking_enabled = true;
  std::uint32_t idle_threshold_secs = 180;

  // The view answered when the published one cannot be read.
  static ConfigPayload default_view() { return ConfigPayload{}; }

  nlohmann::ordered_json to_json() const;
  friend bool operator==(const ConfigPayload&, const ConfigPayload&) = default;
};

// Writes "config.json" in `data_dir`: one compact JSON object, replaced atomically. Answers
// "Serialization error: {}" or "Failed to save config: {}". Does not create the directory.
std::expected<void, std::string> save_config_to_disk(const config::Config& config,
                                                     const std::filesystem::path& data_dir);

// Replaces `watched_apps` by the applications' identifiers (in catalog order) and saves, unless the
// list is already exactly that (then nothing changes and nothing is written). Answers the number
// of identifiers now watched. A failed save is dropped; the running list keeps the change.
std::uint32_t apply_catalog(config::Config& config,
                            const std::vector<watched_apps::CatalogApp>& apps,
                            const std::filesystem::path& data_dir);

// True while some identifier of the built-in catalog is missing from `watched_apps`.
bool monitoring_suspended(const config::Config& config);

// The configuration view of `config`.
ConfigPayload config_to_payload(const config::Config& config);

// The built-in catalog's name for an identifier (exact comparison), else the identifier itself.
std::string friendly_app_name(std::string_view app_id);

}  // namespace lumenwick::driver

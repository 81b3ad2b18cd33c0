#pragma once
// The configuration commands the driver handles: a new downtime window, mode and grace; a new
// catalog; usage tracking; the idle threshold. Each changes the running configuration and saves
// "config.json". They keep no state of their own. Driver thread only.

#include <cstdint>

#include "lumenwick/driver/driver.h"
#include "lumenwick/driver/loop_context.h"
#include "lumenwick/watched_apps/watched_apps.h"

namespace lumenwick::driver::config_changes {

struct SetConfigOutcome {
  TextReply reply;
  // The account settings changed: the service round should push them now.
  bool account_settings_changed = false;
};

SetConfigOutcome set_config(const ConfigChange& change, LoopContext& ctx);
std::uint32_t apply_catalog(const watched_apps::Catalog& catalog, LoopContext& ctx);
TextReply set_usage_tracking(const UsageTrackingChange& change, LoopContext& ctx);
TextReply set_idle_threshold(const IdleThresholdChange& change, LoopContext& ctx);

}  // namespace lumenwick::driver::config_changes

#pragma once
// The commands that read what the driver published and those that ask the driver to act. Each
// locks the driver slot for the rest of its body; the request commands wait for the driver's
// reply (at most the reply time-out, 5 s) while the lock is held.

#include <cstdint>
#include <expected>
#include <string>

#include "lumenwick/commands/registry.h"
#include "lumenwick/driver/driver.h"

namespace lumenwick::commands {

Answer get_status(const CommandContext& ctx);
Answer get_config(const CommandContext& ctx);
Answer get_settings_sync_status(const CommandContext& ctx);
Answer get_local_usage_summary(const CommandContext& ctx, std::uint32_t days);
Answer get_reports_data(const CommandContext& ctx, std::uint32_t days);
// set_config's arguments "downtimeStart", "downtimeEnd", "graceSeconds" and "mode", read in that
// order into the record the driver checks.
std::expected<driver::ConfigChange, std::string> read_config_change(const Args& args);
Answer set_config(const CommandContext& ctx, driver::ConfigChange change);
Answer request_override(const CommandContext& ctx);
Answer request_pause_today(const CommandContext& ctx);
Answer set_usage_tracking(const CommandContext& ctx, driver::UsageTrackingChange change);
Answer set_idle_threshold_secs(const CommandContext& ctx, driver::IdleThresholdChange change);

}  // namespace lumenwick::commands

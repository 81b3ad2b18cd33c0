#pragma once
// The week card's usage: active seconds per local day since Monday, their late-night part, the
// week's total and the ten applications used most, with their categories and display names.
//
// Runs on the caller's thread (a command worker) through the driver's shared reading connection:
// its lock is held while the rows are read and again while the names are resolved, never in
// between. Resolving a name also writes it into the event log's app_names table, which the
// reports read, and remembers every answer, misses included, in a process-wide cache. Lock order:
// the usage reader's lock before the cache's; the cache's lock is never held across a lookup.

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lumenwick/driver/driver.h"
#include "lumenwick/platform/app_name_resolver.h"
#include "lumenwick/time/instant.h"
#include "lumenwick/time/zone_source.h"
#include "lumenwick/usage/usage_summary.h"
#include "lumenwick/util/guarded.h"

namespace lumenwick::reports {

inline constexpr std::string_view kUsageReaderPoisoned = "usage reader lock poisoned";

// Application identifier to the name the system gave, or none when it gave none.
using NameCache = util::Guarded<std::map<std::string, std::optional<std::string>, std::less<>>>;

// The process-wide cache, never emptied.
NameCache& bundle_name_cache();

// A system display name as the card shows it: a trailing ".app" dropped, then white space
// trimmed at both ends; none when nothing is left.
std::optional<std::string> clean_display_name(std::string_view name);

// The summary of this week (local Monday through today) at `now` in the system's zone, with the
// late-night hours of the driver's configured window (21 to 6 when it does not parse). Errors:
// "usage reader lock poisoned", the reading connection's open error, the usage query's own text
// (the connection is then dropped from its slot).
std::expected<usage_summary::UsageSummary, std::string> usage_summary(
    const driver::Driver& driver, const time::TimeZoneSource& zones, time::Instant now,
    const platform::AppNameResolver& resolver, NameCache& cache = bundle_name_cache());

}  // namespace lumenwick::reports

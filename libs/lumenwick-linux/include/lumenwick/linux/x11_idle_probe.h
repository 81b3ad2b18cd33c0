#pragma once
// The user's idle time on Linux: the X screen-saver extension's idle time (how long the X server
// has seen no keyboard or pointer input), in seconds.

#include <optional>
#include <string>

#include "lumenwick/platform/idle_probe.h"

namespace lumenwick::linux_impl {

// The idle seconds the X server at `display_name` reports (none: the display that $DISPLAY
// names); none when the display cannot be opened or has no MIT-SCREEN-SAVER extension.
std::optional<double> x11_idle_seconds(const std::optional<std::string>& display_name);

// The probe of this desktop. When the display cannot be opened or lacks the extension as the
// probe is made, it is a probe that always answers nothing. Otherwise each call opens a display
// connection of its own, asks and closes it again: no connection is shared between calls or
// threads (so copies of the probe may be called from any thread), and a display that went away
// makes a call answer nothing instead of leaving a dead connection behind. Never fails.
platform::IdleProbe x11_idle_probe(std::optional<std::string> display_name = std::nullopt);

}  // namespace lumenwick::linux_impl

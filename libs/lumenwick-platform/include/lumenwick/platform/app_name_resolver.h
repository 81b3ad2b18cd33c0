#pragma once
// The name the desktop shows for an application identifier, as the usage summary lists it.

#include <optional>
#include <string>
#include <string_view>

namespace lumenwick::platform {

// Threads: any thread; the usage summary calls it on a command worker, one identifier at a time,
// while it holds the usage reader's lock.
class AppNameResolver {
 public:
  virtual ~AppNameResolver() = default;
  // The system's display name for `app_id` as the system gives it (the caller trims it), or none
  // when the system knows no application by that identifier.
  virtual std::optional<std::string> display_name(std::string_view app_id) const = 0;
};

}  // namespace lumenwick::platform

#pragma once

#include <string>
#include <string_view>

namespace lumenwick::util {

inline constexpr std::string_view kNilUuid = "00000000-0000-0000-0000-000000000000";

// A random version-4 UUID (getrandom(2)), lower-case hyphenated 8-4-4-4-12.
std::string uuid_v4();

// True for the hyphenated 8-4-4-4-12 form with hex digits of either case (any version).
bool is_uuid(std::string_view text);

}  // namespace lumenwick::util

#pragma once

// UUIDs: making random ones, checking the hyphenated form and reading the standard textual forms.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace lumenwick::util {

inline constexpr std::string_view kNilUuid = "00000000-0000-0000-0000-000000000000";

// A random version-4 UUID (getrandom(2)), lower-case hyphenated 8-4-4-4-12.
std::string uuid_v4();

// True for the hyphenated 8-4-4-4-12 form with hex digits of either case (any version).
bool is_uuid(std::string_view text);

// The UUID of `text` in lower-case hyphenated form, when `text` is one in a standard textual form:
// 32 hex digits, hyphenated 8-4-4-4-12, hyphenated inside braces, or hyphenated after
// "urn:uuid:" (hex digits of either case). None for anything else.
std::optional<std::array<char, 36>> canonical_uuid(std::string_view text);

}  // namespace lumenwick::util

#pragma once
// How the shell's own commands read their arguments, and the texts of their failures.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumenwick::shell::gtk {

// "invalid args `{key}` for command `{command}`: {what}".
std::string invalid_arg(std::string_view command, std::string_view key, std::string_view what);

std::expected<std::string, std::string> string_arg(const nlohmann::json& args,
                                                   std::string_view command, const char* key);
std::expected<std::uint64_t, std::string> unsigned_arg(const nlohmann::json& args,
                                                       std::string_view command, const char* key);
// A channel travels as its callback id, or as the text "__CHANNEL__:{id}".
std::expected<std::uint64_t, std::string> channel_arg(const nlohmann::json& args,
                                                      std::string_view command, const char* key);

}  // namespace lumenwick::shell::gtk

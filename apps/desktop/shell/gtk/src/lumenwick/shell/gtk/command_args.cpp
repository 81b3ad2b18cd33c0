#include "command_args.h"

namespace lumenwick::shell::gtk {

using nlohmann::json;

std::string invalid_arg(std::string_view command, std::string_view key, std::string_view what) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(what);
}

std::expected<std::string, std::string> string_arg(const json& args, std::string_view command,
                                                   const char* key) {
  const auto it = args.find(key);
  if (it == args.end()) return std::unexpected(invalid_arg(command, key, "missing required key"));
  if (!it->is_string()) return std::unexpected(invalid_arg(command, key, "expected a string"));
  return it->get<std::string>();
}

std::expected<std::uint64_t, std::string> unsigned_arg(const json& args, std::string_view command,
                                                       const char* key) {
  const auto it = args.find(key);
  if (it == args.end()) return std::unexpected(invalid_arg(command, key, "missing required key"));
  if (!it->is_number_unsigned())
    return std::unexpected(invalid_arg(command, key, "expected an unsigned integer"));
  return it->get<std::uint64_t>();
}

std::expected<std::uint64_t, std::string> channel_arg(const json& args, std::string_view command,
                                                      const char* key) {
  const auto it = args.find(key);
  if (it != args.end() && it->is_string()) {
    const auto text = it->get<std::string>();
    constexpr std::string_view prefix = "__CHANNEL__:";
    if (text.starts_with(prefix)) {
      try {
        return std::stoull(text.substr(prefix.size()));
      } catch (...) {
      }
    }
    return std::unexpected(invalid_arg(command, key, "expected a channel"));
  }
  return unsigned_arg(args, command, key);
}

}  // namespace lumenwick::shell::gtk

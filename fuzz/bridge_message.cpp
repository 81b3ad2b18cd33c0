// libFuzzer target for a page's message to the bridge as the shell reads it: the JSON text of
// the message ({"cmd": name, "args": {...}}), the command name checked against the windows'
// permissions for a page of ours and for a remote page, and the arguments read as the shell's
// own commands and the application's commands read them (every argument by every reader). Every
// input must give a result, never a crash; a remote page is admitted nothing, a page of ours every
// application command, and every refusal says why.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "command_args.h"
#include "fuzz_input.h"
#include "lumenwick/account/settings.h"
#include "lumenwick/json/read.h"
#include "lumenwick/shell/permissions.h"

using namespace lumenwick::shell;
using nlohmann::json;

namespace {

template <class T>
void require_reason(const std::expected<T, std::string>& result) {
  if (!result && result.error().empty()) std::abort();
}

template <class T>
void require_error_reason(const lumenwick::json::Result<T>& result) {
  if (!result && result.error().message.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // What the shell does with the text that the page's message gives as JSON.
  const json message = json::parse(lumenwick::fuzzing::as_text(data, size), nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) return 0;
  const std::string command = message["cmd"].get<std::string>();
  const json args = message.contains("args") ? message["args"] : json::object();

  const auto& table = permissions::command_permission_table();
  const auto ours = permissions::PageOrigin::of("lumenwick://localhost/index.html");
  const auto remote = permissions::PageOrigin::of("http://127.0.0.1:8000/index.html");
  const bool built_in = command.starts_with("plugin:");
  for (const std::string_view label : {"main", "reports", "other"}) {
    const auto local = permissions::admit(table, command, label, label, ours);
    require_reason(local);
    if (!built_in && !local) std::abort();
    const auto foreign = permissions::admit(table, command, label, label, remote);
    if (foreign || foreign.error().empty()) std::abort();
  }
  // The command name as a page's address, which a remote page chooses too: only our scheme, in
  // any case, makes a page ours.
  if (permissions::PageOrigin::of(command).local) {
    std::string scheme = command.substr(0, command.find(':'));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "lumenwick") std::abort();
  }

  for (const char* key : {"rid", "event", "handler", "eventId", "onEvent", "updateRid", "bytesRid",
                          "code", "width", "height"}) {
    require_reason(gtk::string_arg(args, command, key));
    require_reason(gtk::unsigned_arg(args, command, key));
    require_reason(gtk::channel_arg(args, command, key));
  }
  // The application's commands read each argument by key with one of these readers.
  if (args.is_object()) {
    for (const auto& [key, value] : args.items()) {
      require_error_reason(lumenwick::json::parse_value(value, lumenwick::json::read_string));
      require_error_reason(lumenwick::json::parse_value(value, lumenwick::json::read_bool));
      require_error_reason(lumenwick::json::parse_value(value, lumenwick::json::read_u32));
      require_error_reason(
          lumenwick::json::parse_value(value, lumenwick::settings::read_notification_prefs));
      require_error_reason(
          lumenwick::json::parse_value(value, lumenwick::settings::read_appearance));
    }
  }
  return 0;
}

// The shell's own "plugin:" commands: the window, event, app, resources and process groups (the
// updater's group is in updater_commands.cpp).

#include "command_args.h"
#include "shell_impl.h"

namespace lumenwick::shell::gtk {

using nlohmann::json;

void Shell::Impl::builtin(Window& w, const std::string& command, const json& args, Reply reply) {
  const auto bar = command.find('|');
  const std::string group = command.substr(7, bar == std::string::npos ? 0 : bar - 7);
  const std::string name = bar == std::string::npos ? "" : command.substr(bar + 1);
  if (group == "window") return window_command(w, command, name, args, std::move(reply));
  if (group == "event") return event_command(w, command, name, args, std::move(reply));
  if (group == "updater") return updater_command(w, command, name, args, std::move(reply));
  if (command == "plugin:app|version") return reply(json(options.version));
  if (command == "plugin:resources|close") {
    auto rid = unsigned_arg(args, name, "rid");
    if (!rid) return reply(std::unexpected(rid.error()));
    resources.erase(*rid);
    return reply(json(nullptr));
  }
  if (command == "plugin:process|exit") {
    const auto code =
        args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
    if (options.process.exit) options.process.exit->exit(code);
    return reply(json(nullptr));
  }
  if (command == "plugin:process|restart") {
    if (options.process.restart) options.process.restart();
    return reply(json(nullptr));
  }
  reply(std::unexpected("Command " + command + " not found"));
}

void Shell::Impl::window_command(Window& w, const std::string& command, const std::string& name,
                                 const json& args, Reply reply) {
  // A page acts on its own window only: a label that names any other is refused, as a command
  // not granted to the page's window is.
  const std::string label = w.layout.label;
  if (const auto it = args.find("label"); it != args.end()) {
    if (!it->is_string())
      return reply(std::unexpected(invalid_arg(name, "label", "expected a string")));
    if (it->get_ref<const std::string&>() != label)
      return reply(std::unexpected("Command " + command + " not allowed by ACL"));
  }
  const auto done = [&](std::expected<void, std::string> result) {
    reply(result ? Answer(json(nullptr)) : Answer(std::unexpected(result.error())));
  };
  if (name == "show") return done(self().show(label));
  if (name == "hide") return done(self().hide(label));
  if (name == "close") return done(self().close(label));
  if (name == "is_visible") {
    auto visible = self().is_visible(label);
    return reply(visible ? Answer(json(*visible)) : Answer(std::unexpected(visible.error())));
  }
  if (name == "set_size") {
    auto size = size_arg(label, name, args);
    if (!size) return reply(std::unexpected(size.error()));
    return done(self().set_size(label, *size));
  }
  reply(std::unexpected("Command " + command + " not found"));
}

// {"Logical": {width, height}} or {"Physical": {width, height}}, each side a size that a screen
// can have (X11 screens end at 32767 pixels).
constexpr double kLargestSide = 32767;

std::expected<LogicalSize, std::string> Shell::Impl::size_arg(std::string_view label,
                                                              std::string_view name,
                                                              const json& args) const {
  const auto it = args.find("value");
  if (it == args.end() || !it->is_object() || it->size() != 1)
    return std::unexpected(invalid_arg(name, "value", "expected a Logical or Physical size"));
  const auto entry = it->begin();
  const std::string kind = entry.key();
  const json& size = entry.value();
  if ((kind != "Logical" && kind != "Physical") || !size.is_object() || !size.contains("width") ||
      !size.contains("height") || !size["width"].is_number() || !size["height"].is_number())
    return std::unexpected(invalid_arg(name, "value", "expected a Logical or Physical size"));
  LogicalSize out{size["width"].get<double>(), size["height"].get<double>()};
  for (const double side : {out.width, out.height}) {
    if (!(side >= 1 && side <= kLargestSide))
      return std::unexpected(
          invalid_arg(name, "value", "expected a width and a height from 1 to 32767"));
  }
  if (kind == "Physical") {
    const double scale = self().scale_factor(label).value_or(1.0);
    out.width /= scale;
    out.height /= scale;
  }
  return out;
}

void Shell::Impl::event_command(Window& w, const std::string& command, const std::string& name,
                                const json& args, Reply reply) {
  if (name == "listen") {
    auto event = string_arg(args, name, "event");
    if (!event) return reply(std::unexpected(event.error()));
    auto handler = unsigned_arg(args, name, "handler");
    if (!handler) return reply(std::unexpected(handler.error()));
    // Every event this shell sends goes to all pages, so a listener hears it whatever its
    // target names.
    const std::uint64_t id = next_event_id++;
    add_listener(w, {id, *event, *handler});
    return reply(json(id));
  }
  if (name == "unlisten") {
    auto event = string_arg(args, name, "event");
    if (!event) return reply(std::unexpected(event.error()));
    auto id = unsigned_arg(args, name, "eventId");
    if (!id) return reply(std::unexpected(id.error()));
    remove_listener(w, *id, *event);
    return reply(json(nullptr));
  }
  reply(std::unexpected("Command " + command + " not found"));
}

}  // namespace lumenwick::shell::gtk

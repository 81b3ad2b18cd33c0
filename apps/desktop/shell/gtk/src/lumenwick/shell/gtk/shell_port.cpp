#include "lumenwick/shell/gtk/shell_port.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "lumenwick/commands/events.h"
#include "lumenwick/shell/gtk/shell.h"
#include "lumenwick/shell/gtk/status_bar.h"

namespace lumenwick::shell::gtk {

namespace {

// What of a status decides which screen the popover draws: its state and whether its countdown
// is paused. A status that changes only the rest (the countdown's seconds, the streak, what is
// left of an override) is one a hidden popover draws when it is shown.
std::string screen_key(const nlohmann::ordered_json& status) {
  const auto field = [&status](const char* name) {
    const auto it = status.is_object() ? status.find(name) : status.end();
    return it == status.end() ? std::string("-") : it->dump();
  };
  return field("state") + " " + field("grace_paused");
}

}  // namespace

std::expected<std::filesystem::path, std::string> resolve_app_data_dir(const char* xdg_data_home,
                                                                       const char* home) {
  // XDG base directories ignore a relative XDG_DATA_HOME.
  if (xdg_data_home && std::filesystem::path(xdg_data_home).is_absolute())
    return std::filesystem::path(xdg_data_home) / kAppIdentifier;
  if (home && *home) return std::filesystem::path(home) / ".local/share" / kAppIdentifier;
  return std::unexpected(std::string("neither XDG_DATA_HOME nor HOME is set"));
}

std::expected<std::filesystem::path, std::string> app_data_dir_from_environment() {
  return resolve_app_data_dir(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
}

GtkShellPort::GtkShellPort(std::weak_ptr<Shell> shell, MainThreadExecutor executor,
                           std::expected<std::filesystem::path, std::string> data_dir,
                           std::shared_ptr<StatusBarIcon> tray)
    : shell_(std::move(shell)),
      executor_(executor),
      data_dir_(std::move(data_dir)),
      tray_(std::move(tray)) {
  if (auto s = shell_.lock()) listened_ = s->listened_events();
}

std::expected<std::filesystem::path, std::string> GtkShellPort::app_data_dir() const {
  return data_dir_;
}

std::expected<void, std::string> GtkShellPort::emit(std::string_view event,
                                                    const nlohmann::ordered_json& payload) {
  if (listened_ && !listened_->listened(event)) return {};
  executor_.post([shell = shell_, event = std::string(event), payload] {
    auto s = shell.lock();
    if (!s) return;
    if (event == commands::kStatusChanged) {
      s->emit_holding(event, payload, screen_key(payload));
    } else {
      s->emit(event, payload);
    }
  });
  return {};
}

std::expected<bool, std::string> GtkShellPort::set_tray_title(std::string_view tray_id,
                                                              std::string_view title) {
  if (!tray_) return false;
  return tray_->set_title(tray_id, title);
}

}  // namespace lumenwick::shell::gtk

#pragma once
// What the driver and its set-up need of the window shell: the per-user data directory, events to
// every page with a JSON payload, and the title of the status-bar icon.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace lumenwick::platform {

// Threads: any thread. The driver thread emits and sets the title; the pairing thread and the
// driver's set-up thread emit the pairing events; the data directory is asked on the main thread
// at start-up, on the set-up, pairing and command threads later. GTK is main-thread only, so a
// GTK implementation never touches it from the caller's thread: it hands the work to the main
// loop with g_idle_add_full (with a deleter for the data).
class ShellPort {
 public:
  virtual ~ShellPort() = default;

  // The per-user application data directory, or the shell's error text. Does not create it.
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;

  // Sends the event to every page, the payload written in its own key order; a payload-less
  // event carries JSON null.
  virtual std::expected<void, std::string> emit(std::string_view event,
                                                const nlohmann::ordered_json& payload) = 0;

  // Sets the title of the status-bar icon `tray_id`. Answers false when there is no such icon;
  // an error when the icon exists but the title could not be set.
  virtual std::expected<bool, std::string> set_tray_title(std::string_view tray_id,
                                                          std::string_view title) = 0;
};

}  // namespace lumenwick::platform

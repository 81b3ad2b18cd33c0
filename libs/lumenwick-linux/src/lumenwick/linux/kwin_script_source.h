#pragma once
// The foreground of KDE Plasma: a KWin script, loaded through KWin's D-Bus scripting interface,
// that calls an object of ours on the session bus at each window activation with the window's
// desktop-file name, resource class, resource name and process id. Only KWin itself (the owner
// of "org.kde.KWin") may call that object. The script is unloaded when the source goes.
//
// Threads: made, used and destroyed on the monitor's thread, on a session-bus connection made
// there.

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <string>

#include "foreground_merge.h"

namespace lumenwick::linux_impl {

inline constexpr const char* kKwinName = "org.kde.KWin";
inline constexpr const char* kKwinScriptPlugin = "lumenwick-foreground";

// The script as KWin loads it: it calls `bus_name` (our connection's unique name).
std::string kwin_script_text(const std::string& bus_name);

class KwinScriptSource {
 public:
  // `script_path`: where the script is written for KWin to read.
  KwinScriptSource(GDBusConnection* bus, std::filesystem::path script_path, ForegroundMerge& merge);
  ~KwinScriptSource();
  KwinScriptSource(const KwinScriptSource&) = delete;
  KwinScriptSource& operator=(const KwinScriptSource&) = delete;

  // Writes and loads the script; a failure is reported to the merge.
  void start();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumenwick::linux_impl

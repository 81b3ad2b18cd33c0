#pragma once
// The foreground of GNOME Shell: the Shell extension that ships with Lumenwick exports the
// focused window (its application id, WM_CLASS and process id) on GNOME Shell's own connection
// to the session bus. The source installs the extension into the user's extension folder when it
// is missing or older, follows its FocusChanged signal (accepted only from the owner of
// "org.gnome.Shell") and asks it what is in front at the start. While the extension is not
// enabled it says so once, and the foreground cannot be observed.
//
// Threads: made, used and destroyed on the monitor's thread, on a session-bus connection made
// there.

#include <gio/gio.h>

#include <filesystem>
#include <memory>

#include "foreground_merge.h"

namespace lumenwick::linux_impl {

inline constexpr const char* kGnomeShellName = "org.gnome.Shell";

class GnomeExtensionSource {
 public:
  // `extensions_dir`: the user's GNOME Shell extension folder
  // ($XDG_DATA_HOME/gnome-shell/extensions).
  GnomeExtensionSource(GDBusConnection* bus, std::filesystem::path extensions_dir,
                       ForegroundMerge& merge);
  ~GnomeExtensionSource();
  GnomeExtensionSource(const GnomeExtensionSource&) = delete;
  GnomeExtensionSource& operator=(const GnomeExtensionSource&) = delete;

  void start();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumenwick::linux_impl

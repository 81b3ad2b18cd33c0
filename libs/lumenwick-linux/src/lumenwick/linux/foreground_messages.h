#pragma once
// What the desktop's own reporters send of the window in front, as read here: the KWin script's
// call (desktop-file name, resource class, resource name, process id as text) and the GNOME Shell
// extension's focus report (application id, WM_CLASS, instance, process id).
//
// Pure functions; any thread.

#include <glib.h>

#include <optional>

#include "lumenwick/linux/app_identity.h"

namespace lumenwick::linux_impl {

// The window of a KWin script report, a value of type (ssss); none when it names no window.
std::optional<WindowFacts> facts_from_kwin_report(GVariant* parameters);

// The window of a GNOME Shell extension report, a value of type (sssu); none when it names no
// window.
std::optional<WindowFacts> facts_from_gnome_report(GVariant* parameters);

}  // namespace lumenwick::linux_impl

#pragma once
// Which application a window belongs to, in the catalog's words. The catalog speaks macOS bundle
// identifiers, so a compiled-in table maps the windows of the catalog's applications that exist
// on Linux to theirs, by WM_CLASS or Wayland app_id and by the base name of the executable; the
// desktop's own terminal emulators map to the catalog's "Terminal", the platform's system
// terminal. Any other application gets a stable identifier of its own: its desktop-file id, else
// its lower-case WM_CLASS (or app_id). Identifiers and names are always valid UTF-8.
//
// Threads: any thread. The table is constant; the desktop-entry lookup goes through GIO, whose
// desktop-file index is locked inside GIO.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lumenwick/platform/system_event.h"

namespace lumenwick::linux_impl {

// One catalog application as its Linux builds show themselves. Keys are lower-case ASCII (the
// lookup lower-cases what it reads); unused slots stay empty.
struct LinuxAppRow {
  std::string_view bundle_id;  // the catalog's `bundle_id`
  // Either string of the window's WM_CLASS, or its Wayland app_id (usually the desktop-file id).
  std::array<std::string_view, 24> wm_classes;
  std::array<std::string_view, 12> executables;  // base name of /proc/PID/exe
};

// Every row of the table, one per catalog application that has a Linux build (the "Terminal"
// row gathers the desktops' own terminal emulators).
std::span<const LinuxAppRow> linux_app_table();

// What is read of a window, as valid UTF-8. WM_CLASS (or, for a native Wayland window, its
// app_id standing in for it) is required: a window without one is not identified.
struct WindowFacts {
  std::string wm_instance;                        // first string of WM_CLASS
  std::string wm_class;                           // second string of WM_CLASS
  std::optional<std::string> app_id;              // the Wayland app_id or desktop-file name
  std::optional<std::string> gtk_application_id;  // _GTK_APPLICATION_ID
  std::optional<std::uint32_t> pid;               // _NET_WM_PID
  std::optional<std::string> executable;          // base name of the process's executable
};

// An X11 text property as UTF-8: the bytes as they are when they are valid UTF-8, else read as
// Latin-1 (the ICCCM's STRING type), so "\xC9crit" becomes "Écrit".
std::string utf8_from_x_text(std::string_view bytes);

// The two strings of a WM_CLASS property value ("instance\0class\0"), each as utf8_from_x_text
// reads it. None when both are empty; a missing class takes the instance's place and the other
// way round.
std::optional<WindowFacts> facts_from_wm_class(std::string_view value);

// What the desktop says of a window it names by other means than X11 properties (a Wayland
// compositor, KWin, GNOME Shell): its app_id (or desktop-file name), its WM_CLASS strings and its
// process when known. An empty class or instance takes the app_id's place; none when all three
// are empty. The executable is read from /proc when the process is known.
std::optional<WindowFacts> facts_from_desktop(std::string_view app_id, std::string_view wm_class,
                                              std::string_view wm_instance,
                                              std::optional<std::uint32_t> pid);

// The base name of an executable path as /proc/PID/exe names it, without the " (deleted)" that
// the kernel appends once the file was replaced (an application updated while it runs). None for
// an empty name.
std::optional<std::string> executable_base_name(std::string_view path);

// The base name of the executable of process `pid`, from /proc; none when it cannot be read.
std::optional<std::string> process_executable(std::uint32_t pid);

// The catalog identifier the table gives a window: by app_id, then WM_CLASS (class, then
// instance), then by the executable. Compared without regard to case.
std::optional<std::string_view> catalog_bundle_id(const WindowFacts& facts);

// A desktop entry that describes a window's application.
struct DesktopEntry {
  std::string id;    // the desktop-file id without ".desktop" ("org.gnome.TextEditor")
  std::string name;  // the entry's Name
};

using DesktopLookup = std::function<std::optional<DesktopEntry>(const WindowFacts&)>;

// The window's desktop entry through GIO's GDesktopAppInfo: by the app_id, then by
// _GTK_APPLICATION_ID, then by an entry whose StartupWMClass is the window's class or instance,
// then by an entry named after the class or instance (as written, then in lower case).
std::optional<DesktopEntry> gio_desktop_entry(const WindowFacts& facts);

// The application of a window: the table's catalog identifier, else the desktop-file id, else
// the lower-case class; named by its desktop entry's Name, else by its class (never by a window
// title).
platform::ForegroundApp identify_window(const WindowFacts& facts, const DesktopLookup& lookup);

// Whether a window is one of this process's own: by process id, then by class or instance
// (compared without regard to ASCII case).
bool is_own_window(const WindowFacts& facts, std::uint32_t own_pid, std::string_view own_class);

// ASCII lower case; other bytes unchanged.
std::string ascii_lower(std::string_view text);

// The lower case of a UTF-8 text, character by character (Unicode's simple mapping, the same in
// every locale: "Écrit" gives "écrit"). Bytes that are not valid UTF-8 are read as Latin-1 first.
std::string identifier_lower(std::string_view text);

}  // namespace lumenwick::linux_impl

#pragma once
// The one request the shell makes of sway: where a window of ours stands. sway places the
// windows of Xwayland itself (a floating window is centred when it is mapped and at each change
// of its size) and ignores where the program asks for them, so a place under the status-bar icon
// is asked for over sway's own IPC socket. Threads: any thread; sway_run blocks (briefly: a
// round trip to the compositor, bounded by a time-out).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumenwick::shell::gtk {

// The session's sway IPC socket ($SWAYSOCK), when the session is sway's; read once.
const std::optional<std::filesystem::path>& sway_socket();

// The command that moves the X window `xid` so that its top left corner is at (x, y) of sway's
// layout.
std::string sway_move_command(unsigned long xid, int x, int y);

// Runs one command over sway's IPC socket: nothing when sway reports success, else why not.
std::expected<void, std::string> sway_run(const std::filesystem::path& socket,
                                          std::string_view command);

}  // namespace lumenwick::shell::gtk

#pragma once
// The two scripts of the bridge, both given to the top frame only, at document start:
// - in the page's own script world, `window.__lumenwick_shell`, which the page calls;
// - in a script world of the shell's own, the only place where the "lumenwick" message handler
//   exists, a relay that posts the page's calls to it and hands the answers back.
// No script of a page runs in the shell's world, and no frame gets the relay, so a frame inside
// one of our pages (of any origin) has no way to reach the handler. The two halves meet through
// events on the top document, which only the top document's own scripts can dispatch.

#include <string>
#include <string_view>

namespace lumenwick::shell::gtk {

// The name of the script message handler the relay posts to.
inline constexpr const char* kMessageHandler = "lumenwick";
// The script world of the relay and of the handler.
inline constexpr const char* kBridgeWorld = "lumenwick-bridge";

// The page's half for a page of window `window_label` in web view `webview_label`. `invoke`
// hands {cmd, args} to the relay and reads the reply text {"ok": true, "value": ...} or
// {"ok": false, "error": ...}, so that a refusal reaches the page as its plain error value, not
// as a wrapped script error.
std::string bridge_script(std::string_view window_label, std::string_view webview_label);

// The relay, for the shell's own script world.
std::string bridge_relay_script();

}  // namespace lumenwick::shell::gtk

#pragma once
// The two scripts of the bridge, both given to the top frame only, at document start:
// - in the page's own script world, `window.__lumenwick_shell`, which the page calls;
// - in a script world of the shell's own, the only place where the "lumenwick" message handler
//   exists, a relay that posts the page's calls to it and hands the answers back.
// No script of a page runs in the shell's world, and no frame gets the relay, so a frame inside
// one of our pages (of any origin) has no way to reach the handler. The two halves meet through
// events on the top document whose names they agree on before any script of the page runs.
// A third script, for every frame, stops a frame that shares its page's origin before anything
// of its own runs.

#include <cstddef>
#include <string>
#include <string_view>

#include "lumenwick/json/text_source.h"

namespace lumenwick::shell::gtk {

// The name of the script message handler the relay posts to.
inline constexpr const char* kMessageHandler = "lumenwick";
// The script world of the relay and of the handler.
inline constexpr const char* kBridgeWorld = "lumenwick-bridge";
// The largest call a page may send, as the JSON text of {cmd, args}, and its deepest nesting of
// arrays and objects (the JSON reader's own limit).
inline constexpr std::size_t kMaxMessageBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxMessageDepth = json::TextSource::kMaxDepth;

// The page's half for a page of window `window_label` in web view `webview_label`. `invoke`
// hands {cmd, args} to the relay and reads the reply text {"ok": true, "value": ...} or
// {"ok": false, "error": ...}, so that a refusal reaches the page as its plain error value, not
// as a wrapped script error.
std::string bridge_script(std::string_view window_label, std::string_view webview_label);

// The relay, for the shell's own script world.
std::string bridge_relay_script();

// The script that stops a frame sharing its page's origin, for every frame of the page's world.
std::string frame_guard_script();

// "The call is larger than {kMaxMessageBytes} bytes", "The call is nested deeper than
// {kMaxMessageDepth} levels".
std::string too_large_message();
std::string too_deep_message();

}  // namespace lumenwick::shell::gtk

#pragma once
// The script every page gets at document start: `window.__lumenwick_shell`.

#include <string>
#include <string_view>

namespace lumenwick::shell::gtk {

// The name of the script message handler the script posts to.
inline constexpr const char* kMessageHandler = "lumenwick";

// The script for a page of window `window_label` in web view `webview_label`. `invoke` posts
// {cmd, args} and reads the reply text {"ok": true, "value": ...} or {"ok": false, "error": ...},
// so that a refusal reaches the page as its plain error value, not as a wrapped script error.
std::string bridge_script(std::string_view window_label, std::string_view webview_label);

}  // namespace lumenwick::shell::gtk

#include "bridge_script.h"

#include <nlohmann/json.hpp>

namespace lumenwick::shell::gtk {

namespace {

constexpr std::string_view kBody = R"js(
  if (window.__lumenwick_shell) return;
  const handler = window.webkit.messageHandlers.lumenwick;
  const callbacks = new Map();
  let nextId = 1;
  function transformCallback(fn, once) {
    const id = nextId++;
    callbacks.set(id, { fn, once: !!once });
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  function runCallback(id, jsonText) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    entry.fn(JSON.parse(jsonText));
  }
  function invoke(cmd, args, options) {
    let posted;
    try {
      posted = handler.postMessage({ cmd, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return posted.then((text) => {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }
  Object.defineProperty(window, "__lumenwick_shell", {
    value: Object.freeze({
      metadata: Object.freeze({ windowLabel: WINDOW_LABEL, webviewLabel: WEBVIEW_LABEL }),
      invoke,
      transformCallback,
      unregisterCallback,
      runCallback,
    }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
)js";

}  // namespace

std::string bridge_script(std::string_view window_label, std::string_view webview_label) {
  const auto literal = [](std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  };
  return "(function () {\n  const WINDOW_LABEL = " + literal(window_label) +
         ";\n  const WEBVIEW_LABEL = " + literal(webview_label) + ";" + std::string(kBody) +
         "})();\n";
}

}  // namespace lumenwick::shell::gtk

#include "bridge_script.h"

#include <nlohmann/json.hpp>

namespace lumenwick::shell::gtk {

namespace {

// The events the two halves meet through, on the top document. Their detail is always a JSON
// text: a text crosses between script worlds as it is, where an object would not.
constexpr std::string_view kNames = R"js(
  const REQUEST = "lumenwick:bridge-request";
  const ANSWER = "lumenwick:bridge-answer";
)js";

// The page's half. The functions it relies on are taken before any script of the page runs.
constexpr std::string_view kPageBody = R"js(
  if (window.__lumenwick_shell) return;
  const target = document;
  const listen = EventTarget.prototype.addEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const callbacks = new Map();
  const calls = new Map();
  let nextId = 1;
  let nextCall = 1;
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
    entry.fn(parse(jsonText));
  }
  listen.call(target, ANSWER, (event) => {
    if (typeof event.detail !== "string") return;
    let call, answer;
    try {
      [call, answer] = parse(event.detail);
    } catch (e) {
      return;
    }
    const pending = calls.get(call);
    if (!pending || !answer) return;
    calls.delete(call);
    if (typeof answer.failed === "string") return pending.reject(answer.failed);
    try {
      const reply = parse(answer.text);
      if (reply.ok) pending.resolve(reply.value);
      else pending.reject(reply.error);
    } catch (e) {
      pending.reject(String(e && e.message ? e.message : e));
    }
  });
  function invoke(cmd, args, options) {
    const call = nextCall++;
    let request;
    try {
      request = stringify({ call, cmd, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return new Promise((resolve, reject) => {
      calls.set(call, { resolve, reject });
      // The relay takes the request by cancelling its event.
      const untaken = dispatch.call(target, new Custom(REQUEST, { detail: request, cancelable: true }));
      if (untaken && calls.delete(call)) reject("The shell's bridge is not available");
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

// The relay, in the shell's own world: the handler is there and nowhere else.
constexpr std::string_view kRelayBody = R"js(
  const handler = window.webkit.messageHandlers.lumenwick;
  const target = document;
  const text = (e) => String(e && e.message ? e.message : e);
  target.addEventListener(REQUEST, (event) => {
    if (typeof event.detail !== "string") return;
    let request;
    try {
      request = JSON.parse(event.detail);
    } catch (e) {
      return;
    }
    if (!request || typeof request.call !== "number") return;
    event.preventDefault();
    const answer = (value) =>
      target.dispatchEvent(
        new CustomEvent(ANSWER, { detail: JSON.stringify([request.call, value]) }));
    let posted;
    try {
      posted = handler.postMessage({ cmd: request.cmd, args: request.args });
    } catch (e) {
      answer({ failed: text(e) });
      return;
    }
    posted.then((reply) => answer({ text: reply }), (e) => answer({ failed: text(e) }));
  });
)js";

}  // namespace

std::string bridge_script(std::string_view window_label, std::string_view webview_label) {
  const auto literal = [](std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  };
  return "(function () {\n  const WINDOW_LABEL = " + literal(window_label) +
         ";\n  const WEBVIEW_LABEL = " + literal(webview_label) + ";" + std::string(kNames) +
         std::string(kPageBody) + "})();\n";
}

std::string bridge_relay_script() {
  return "(function () {" + std::string(kNames) + std::string(kRelayBody) + "})();\n";
}

}  // namespace lumenwick::shell::gtk

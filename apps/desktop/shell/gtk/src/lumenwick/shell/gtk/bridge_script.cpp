#include "bridge_script.h"

#include <nlohmann/json.hpp>

namespace lumenwick::shell::gtk {

namespace {

// The two halves meet through events on the top document whose names only they know: at
// document start, before any script of the page or of a frame inside it runs, the page's half
// draws them at random and hands them to the relay, which takes the first such hand-over only.
// Their detail is always a text: a text crosses between script worlds as it is, where an object
// would not.
constexpr std::string_view kNames = R"js(
  const HELLO = "lumenwick:bridge-hello";
  const READY = "lumenwick:bridge-ready";
)js";

// The page's half. The functions it relies on are taken before any script of the page runs.
constexpr std::string_view kPageBody = R"js(
  if (window.__lumenwick_shell || window.top !== window) return;
  const target = document;
  const listen = EventTarget.prototype.addEventListener;
  const unlisten = EventTarget.prototype.removeEventListener;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Custom = CustomEvent;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const random = crypto.getRandomValues.bind(crypto);
  const callbacks = new Map();
  const calls = new Map();
  let nextId = 1;
  let nextCall = 1;
  const secret = Array.from(random(new Uint32Array(4)), (n) => n.toString(36)).join("");
  const REQUEST = "lumenwick:request:" + secret;
  const ANSWER = "lumenwick:answer:" + secret;
  let handedOver = false;
  const handOver = () => {
    if (handedOver) return;
    handedOver = true;
    unlisten.call(target, READY, handOver);
    dispatch.call(target, new Custom(HELLO, { detail: secret }));
  };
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
      request = stringify({ cmd, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    if (request.length > MAX_MESSAGE) return Promise.reject(TOO_LARGE);
    return new Promise((resolve, reject) => {
      calls.set(call, { resolve, reject });
      // The relay takes the request by cancelling its event.
      const untaken = dispatch.call(
        target, new Custom(REQUEST, { detail: call + ":" + request, cancelable: true }));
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
  // Whichever half runs second starts the hand-over.
  listen.call(target, READY, handOver);
  dispatch.call(target, new Custom(HELLO, { detail: "" }));
)js";

// The relay, in the shell's own world: the handler is there and nowhere else. It posts the
// request's text as it is, for the shell to measure before it reads it.
constexpr std::string_view kRelayBody = R"js(
  if (window.top !== window) return;
  const handler = window.webkit.messageHandlers.lumenwick;
  const target = document;
  const text = (e) => String(e && e.message ? e.message : e);
  let taken = false;
  const take = (event) => {
    if (taken || typeof event.detail !== "string") return;
    // The page's half says it is there before it has drawn the names: it hands them over when
    // the relay says it is ready.
    if (event.detail === "") {
      target.dispatchEvent(new CustomEvent(READY));
      return;
    }
    taken = true;
    target.removeEventListener(HELLO, take);
    const REQUEST = "lumenwick:request:" + event.detail;
    const ANSWER = "lumenwick:answer:" + event.detail;
    target.addEventListener(REQUEST, (event) => {
      if (typeof event.detail !== "string") return;
      const colon = event.detail.indexOf(":");
      const call = Number(event.detail.slice(0, colon));
      if (colon < 1 || !Number.isSafeInteger(call)) return;
      event.preventDefault();
      const answer = (value) =>
        target.dispatchEvent(new CustomEvent(ANSWER, { detail: JSON.stringify([call, value]) }));
      let posted;
      try {
        posted = handler.postMessage(event.detail.slice(colon + 1));
      } catch (e) {
        answer({ failed: text(e) });
        return;
      }
      posted.then((reply) => answer({ text: reply }), (e) => answer({ failed: text(e) }));
    });
  };
  target.addEventListener(HELLO, take);
  target.dispatchEvent(new CustomEvent(READY));
)js";

// Every frame inside one of our pages whose document shares the page's origin (a page of ours
// in a frame, a srcdoc or blank frame) is stopped before any script of its own runs: such a
// frame could reach every object of the page. Frames of other origins reach nothing of the page
// and are left alone.
constexpr std::string_view kFrameGuard = R"js(
(function () {
  if (window.top === window) return;
  try {
    // Throws in a frame of another origin.
    void window.top.document.documentElement;
  } catch (e) {
    return;
  }
  window.stop();
  document.documentElement && document.documentElement.remove();
})();
)js";

}  // namespace

std::string bridge_script(std::string_view window_label, std::string_view webview_label) {
  const auto literal = [](std::string_view text) {
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  };
  return "(function () {\n  const WINDOW_LABEL = " + literal(window_label) +
         ";\n  const WEBVIEW_LABEL = " + literal(webview_label) +
         ";\n  const MAX_MESSAGE = " + std::to_string(kMaxMessageBytes) +
         ";\n  const TOO_LARGE = " + literal(too_large_message()) + ";" + std::string(kNames) +
         std::string(kPageBody) + "})();\n";
}

std::string bridge_relay_script() {
  return "(function () {" + std::string(kNames) + std::string(kRelayBody) + "})();\n";
}

std::string frame_guard_script() { return std::string(kFrameGuard); }

std::string too_large_message() {
  return "The call is larger than " + std::to_string(kMaxMessageBytes) + " bytes";
}

std::string too_deep_message() {
  return "The call is nested deeper than " + std::to_string(kMaxMessageDepth) + " levels";
}

}  // namespace lumenwick::shell::gtk

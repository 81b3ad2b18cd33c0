// The bridge between a page and the native side: the script every page gets, the "lumenwick"
// message handler that answers its calls, who the caller is, and the callbacks and events that
// go back into the page.

#include <algorithm>
#include <optional>
#include <utility>

#include "bridge_script.h"
#include "shell_impl.h"

namespace lumenwick::shell::gtk {

using nlohmann::json;

// One page's call waiting for its answer. The reply object and the script context it came from
// are WebKit's, so they are released on the main thread only.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(GObjectPtr<JSCContext>::ref(context)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { webkit_script_message_reply_unref(reply_); }

  void answer(const Answer& answer) {
    using ordered = nlohmann::ordered_json;
    const ordered text = answer ? ordered{{"ok", true}, {"value", *answer}}
                                : ordered{{"ok", false}, {"error", answer.error()}};
    GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), json_text(text).c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

namespace {

// The answer goes back on the main thread, whichever thread gives it; a reply dropped
// unanswered on another thread is released on the main thread too.
struct ReplyHandle {
  std::shared_ptr<PendingReply> pending;
  MainThreadExecutor executor;
  ReplyHandle(std::shared_ptr<PendingReply> p, MainThreadExecutor e)
      : pending(std::move(p)), executor(e) {}
  ReplyHandle(ReplyHandle&&) = default;
  ~ReplyHandle() {
    if (pending && !executor.on_main_thread()) executor.post([p = std::move(pending)] {});
  }
};

}  // namespace

std::expected<void, std::string> Shell::Impl::install_bridge(Window& w) {
  // Both halves go to the top frame of our own scheme's pages only: a frame inside the page, or
  // a page of anywhere else, gets neither, and the handler exists only in the relay's world,
  // where no script of a page runs.
  const std::string ours = std::string(kScheme) + "://*/*";
  const gchar* const our_pages[] = {ours.c_str(), nullptr};
  const gchar* const remote_pages[] = {"http://*/*", "https://*/*", nullptr};
  const auto add = [&](const std::string& source, WebKitUserContentInjectedFrames frames,
                       const char* world, const gchar* const* allow, const gchar* const* block) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), frames,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                 allow, block)
              : webkit_user_script_new(source.c_str(), frames,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, block);
    webkit_user_content_manager_add_script(w.content.get(), script);
    webkit_user_script_unref(script);
  };
  add(bridge_relay_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, kBridgeWorld, our_pages,
      nullptr);
  add(bridge_script(w.layout.label, w.layout.label), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr,
      our_pages, nullptr);
  // A srcdoc or blank frame has no address of our scheme, so the guard goes to every frame but
  // the remote ones, which it would leave alone anyway.
  add(frame_guard_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr, nullptr, remote_pages);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          w.content.get(), kMessageHandler, kBridgeWorld))
    return std::unexpected(std::string("could not register the message handler"));
  g_signal_connect(w.content.get(),
                   (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(&Impl::on_message), &w);
  return {};
}

gboolean Shell::Impl::on_message(WebKitUserContentManager*, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<Window*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  try {
    w->shell->handle_message(*w, value, pending);
  } catch (...) {
    pending->answer(std::unexpected(std::string("internal error")));
  }
  return TRUE;
}

Caller Shell::Impl::caller_of(const Window& w) const {
  Caller caller{
      .window_label = w.layout.label, .webview_label = w.layout.label, .local = false, .url = {}};
  const gchar* uri = webkit_web_view_get_uri(w.view);
  caller.url = uri ? uri : "";
  g_autofree gchar* scheme = g_uri_parse_scheme(caller.url.c_str());
  caller.local = scheme != nullptr && std::string_view(scheme) == kScheme;
  return caller;
}

Reply Shell::Impl::reply_to(std::shared_ptr<PendingReply> pending) const {
  return [handle = ReplyHandle(std::move(pending), executor)](Answer answer) mutable {
    if (handle.executor.on_main_thread()) {
      handle.pending->answer(answer);
      return;
    }
    handle.executor.post([pending = std::move(handle.pending),
                          answer = std::move(answer)]() mutable { pending->answer(answer); });
  };
}

namespace {

// The deepest nesting of arrays and objects in a JSON text, counted without reading it whole:
// brackets inside strings do not count.
std::size_t nesting_of(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

void Shell::Impl::handle_message(Window& w, JSCValue* value,
                                 std::shared_ptr<PendingReply> pending) {
  Reply reply = reply_to(std::move(pending));
  // The relay posts the call as the JSON text of {cmd, args}, which is measured before it is
  // read; a value of any other kind is first written as JSON text.
  std::string text;
  if (jsc_value_is_string(value)) {
    g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(value);
    gsize size = 0;
    const auto* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    if (data != nullptr) text.assign(data, size);
  } else {
    g_autofree gchar* written = jsc_value_to_json(value, 0);
    if (written != nullptr) text = written;
  }
  if (text.size() > kMaxMessageBytes) {
    reply(std::unexpected(too_large_message()));
    return;
  }
  if (nesting_of(text) > kMaxMessageDepth) {
    reply(std::unexpected(too_deep_message()));
    return;
  }
  json message = json::parse(text, nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply(std::unexpected(std::string("invalid message: expected {cmd, args}")));
    return;
  }
  const std::string command = message["cmd"].get<std::string>();
  json args = message.contains("args") ? message["args"] : json::object();
  const Caller caller = caller_of(w);
  if (!options.admit) {
    reply(std::unexpected("Command " + command + " not allowed by ACL"));
    return;
  }
  if (auto admitted = options.admit(command, caller); !admitted) {
    reply(std::unexpected(admitted.error()));
    return;
  }
  if (command.starts_with("plugin:")) {
    builtin(w, command, args, std::move(reply));
    return;
  }
  if (!options.dispatch) {
    reply(std::unexpected("Command " + command + " not found"));
    return;
  }
  options.dispatch(command, std::move(args), caller, std::move(reply));
}

void Shell::Impl::run_callback(Window& w, std::uint64_t handler, const std::string& data) {
  const std::string script = "window.__lumenwick_shell.runCallback(" + std::to_string(handler) +
                             ", " + json(data).dump(-1, ' ', true, json::error_handler_t::replace) +
                             ");";
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void Shell::Impl::deliver(std::string_view label, std::uint64_t handler,
                          const nlohmann::ordered_json& data) {
  if (Window* w = find(label)) run_callback(*w, handler, json_text(data));
}

void Shell::Impl::add_listener(Window& w, Listener listener) {
  listened->add(listener.event);
  w.listeners.push_back(std::move(listener));
}

void Shell::Impl::remove_listener(Window& w, std::uint64_t id, std::string_view event) {
  std::erase_if(w.listeners, [&](const Listener& l) {
    if (l.id != id || l.event != event) return false;
    listened->remove(l.event);
    return true;
  });
}

void Shell::Impl::drop_listeners(Window& w) {
  for (const Listener& l : w.listeners) listened->remove(l.event);
  w.listeners.clear();
  w.held.clear();
}

void Shell::Impl::emit_to(Window& w, std::string_view event,
                          const nlohmann::ordered_json& payload) {
  for (const Listener& l : w.listeners) {
    if (l.event != event) continue;
    const nlohmann::ordered_json envelope = {
        {"event", std::string(event)}, {"id", l.id}, {"payload", payload}};
    run_callback(w, l.handler, json_text(envelope));
  }
}

void Shell::Impl::on_show(GtkWidget*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // Sent before the view learns that it is shown, so the page draws the latest payload when it
  // becomes visible.
  for (auto& [event, held] : w->held) {
    if (!held.pending) continue;
    const nlohmann::ordered_json payload = std::move(*held.pending);
    held.pending.reset();
    w->shell->emit_to(*w, event, payload);
  }
}

void Shell::Impl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->page_loaded = event == WEBKIT_LOAD_FINISHED;
  if (event == WEBKIT_LOAD_COMMITTED) w->shell->drop_listeners(*w);
}

std::shared_ptr<const ListenedEvents> Shell::listened_events() const { return impl_->listened; }

void Shell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  for (auto& [label, w] : impl_->windows) {
    // A held payload is older than this one: it is not given later.
    if (auto held = w->held.find(event); held != w->held.end()) w->held.erase(held);
    impl_->emit_to(*w, event, payload);
  }
}

void Shell::emit_holding(std::string_view event, const nlohmann::ordered_json& payload,
                         const std::string& key) {
  for (auto& [label, w] : impl_->windows) {
    const bool listens =
        std::ranges::any_of(w->listeners, [&](const Listener& l) { return l.event == event; });
    if (!listens) continue;
    HeldEvent& held = w->held.try_emplace(std::string(event)).first->second;
    const bool hidden = !gtk_widget_get_visible(w->window) && !w->pending_show;
    if (hidden && held.delivered_key == key) {
      held.pending = payload;
      continue;
    }
    held.delivered_key = key;
    held.pending.reset();
    impl_->emit_to(*w, event, payload);
  }
}

}  // namespace lumenwick::shell::gtk

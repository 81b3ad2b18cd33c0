#include "x11_windows.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

namespace lumenwick::linux_impl {
namespace {

// Replies and errors are malloc'ed by XCB and freed by the caller.
struct Free {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

std::string_view connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR: return "the connection failed";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "an extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "a request was too long";
    case XCB_CONN_CLOSED_PARSE_ERR: return "no display name could be parsed";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the screen does not exist";
    default: return "the connection was refused";
  }
}

xcb_intern_atom_cookie_t intern(xcb_connection_t* c, std::string_view name) {
  return xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
}

xcb_atom_t atom_of(xcb_connection_t* c, xcb_intern_atom_cookie_t cookie) {
  Owned<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
  return reply ? reply->atom : XCB_NONE;
}

xcb_get_property_cookie_t ask(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  // 4 KiB is far more than any of the properties read here holds.
  return xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
}

// The reply; WindowVanished when the server answered with an error.
std::expected<Owned<xcb_get_property_reply_t>, WindowVanished> answer(
    xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
  xcb_generic_error_t* raw_error = nullptr;
  Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, &raw_error));
  Owned<xcb_generic_error_t> error(raw_error);
  if (error || !reply) return std::unexpected(WindowVanished{});
  return reply;
}

std::string_view bytes_of(const xcb_get_property_reply_t* reply) {
  if (reply->format != 8) return {};
  const int length = xcb_get_property_value_length(reply);
  if (length <= 0) return {};
  return {static_cast<const char*>(xcb_get_property_value(reply)),
          static_cast<std::size_t>(length)};
}

std::optional<std::uint32_t> cardinal_of(const xcb_get_property_reply_t* reply) {
  if (reply->format != 32 || xcb_get_property_value_length(reply) < 4) return std::nullopt;
  std::uint32_t value = 0;
  std::memcpy(&value, xcb_get_property_value(reply), sizeof value);
  return value;
}

}  // namespace

std::expected<XConnection, std::string> XConnection::open(
    const std::optional<std::string>& display) {
  int screen_number = 0;
  XConnection x;
  x.connection_.reset(xcb_connect(display ? display->c_str() : nullptr, &screen_number));
  const std::string shown = display ? *display : "named by DISPLAY";
  if (!x.connection_) return std::unexpected(fmt::format("X display {}: out of memory", shown));
  if (const int code = xcb_connection_has_error(x.get()); code != 0) {
    return std::unexpected(fmt::format("X display {}: {}", shown, connection_error_text(code)));
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x.get()));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem <= 0 || screens.data == nullptr) {
    return std::unexpected(fmt::format("X display {}: the screen does not exist", shown));
  }
  x.root_ = screens.data->root;
  const auto active = intern(x.get(), "_NET_ACTIVE_WINDOW");
  const auto gtk_id = intern(x.get(), "_GTK_APPLICATION_ID");
  const auto pid = intern(x.get(), "_NET_WM_PID");
  x.net_active_window_ = atom_of(x.get(), active);
  x.gtk_application_id_ = atom_of(x.get(), gtk_id);
  x.net_wm_pid_ = atom_of(x.get(), pid);
  if (x.net_active_window_ == XCB_NONE) {
    return std::unexpected(fmt::format("X display {}: the server answers no atoms", shown));
  }
  return x;
}

void XConnection::watch_root_properties() {
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Waits for the server to carry it out: a change made by another client after this returns
  // is reported, so "watching" means watching (a request only written out could still be
  // queued behind that change).
  std::free(xcb_request_check(
      get(), xcb_change_window_attributes_checked(get(), root_, XCB_CW_EVENT_MASK, &mask)));
}

std::optional<xcb_window_t> XConnection::active_window() {
  auto reply = answer(get(), ask(get(), root_, net_active_window_));
  if (!reply || (*reply)->format != 32 || xcb_get_property_value_length(reply->get()) < 4) {
    return std::nullopt;
  }
  xcb_window_t window = XCB_NONE;
  std::memcpy(&window, xcb_get_property_value(reply->get()), sizeof window);
  if (window == XCB_NONE) return std::nullopt;
  return window;
}

std::expected<std::optional<WindowFacts>, WindowVanished> XConnection::read_facts(
    xcb_window_t window) {
  // The three requests go out together; each answers on its own.
  const auto wm_class_cookie = ask(get(), window, XCB_ATOM_WM_CLASS);
  const auto gtk_id_cookie = ask(get(), window, gtk_application_id_);
  const auto pid_cookie = ask(get(), window, net_wm_pid_);
  auto wm_class = answer(get(), wm_class_cookie);
  auto gtk_id = answer(get(), gtk_id_cookie);
  auto pid = answer(get(), pid_cookie);
  if (!wm_class || !gtk_id || !pid) return std::unexpected(WindowVanished{});

  std::optional<WindowFacts> facts = facts_from_wm_class(bytes_of(wm_class->get()));
  if (!facts) return std::optional<WindowFacts>();
  if (const std::string_view id = bytes_of(gtk_id->get()); !id.empty()) {
    facts->gtk_application_id = utf8_from_x_text(id.substr(0, id.find('\0')));
  }
  facts->pid = cardinal_of(pid->get());
  if (facts->pid && *facts->pid > 0) facts->executable = process_executable(*facts->pid);
  return facts;
}

WindowOutcome classify_window(XConnection& x, xcb_window_t window, std::string_view own_class,
                              const DesktopLookup& lookup) {
  const auto read = x.read_facts(window);
  if (!read) return WindowVanished{};
  const std::optional<WindowFacts>& facts = *read;
  if (!facts.has_value()) return NotAnApplication{};
  if (is_own_window(*facts, static_cast<std::uint32_t>(::getpid()), own_class)) {
    return OwnWindow{};
  }
  return identify_window(*facts, lookup);
}

}  // namespace lumenwick::linux_impl

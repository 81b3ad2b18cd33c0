// The rig's close request against an X server that is slow to read it: the server is stopped
// the moment the request is queued, as a loaded machine leaves it unscheduled, and goes on a
// moment later. The request must still reach the window manager.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "../../../apps/desktop/shell/gtk/tests/integration/support/private_display.h"
#include "../support/e2e_rig.h"

namespace {

using namespace std::chrono_literals;

// The X server's process while a case runs; 0 when nothing is to be stopped.
pid_t stopped_server = 0;

bool process_stopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'T';
}

}  // namespace

// Every request the rig queues to send an event stops the server until 300 ms later.
extern "C" xcb_void_cookie_t __real_xcb_send_event(xcb_connection_t*, uint8_t, xcb_window_t,
                                                   uint32_t, const char*);
extern "C" xcb_void_cookie_t __wrap_xcb_send_event(xcb_connection_t* c, uint8_t propagate,
                                                   xcb_window_t destination, uint32_t mask,
                                                   const char* event) {
  const xcb_void_cookie_t cookie = __real_xcb_send_event(c, propagate, destination, mask, event);
  if (const pid_t server = stopped_server; server > 0 && ::kill(server, SIGSTOP) == 0) {
    for (int i = 0; i < 500 && !process_stopped(server); ++i) std::this_thread::sleep_for(1ms);
    std::thread([server] {
      std::this_thread::sleep_for(300ms);
      ::kill(server, SIGCONT);
    }).detach();
  }
  return cookie;
}

namespace {

TEST(CloseWindow, ReachesTheWindowManagerOfASlowServer) {
  lumenwick::testing::PrivateDisplay display;
  if (display.name().empty() || display.pid() <= 0) GTEST_SKIP() << "no Xvfb here";
  // The case's own connection stands for the window manager: it takes the requests that
  // clients send to the root.
  xcb_connection_t* manager = xcb_connect(display.name().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(manager), 0);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(manager)).data->root;
  const std::uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
  xcb_generic_error_t* refused = xcb_request_check(
      manager, xcb_change_window_attributes_checked(manager, root, XCB_CW_EVENT_MASK, &redirect));
  ASSERT_EQ(refused, nullptr);

  stopped_server = display.pid();
  const bool sent = lumenwick::e2e::close_window(display.name(), "4194305");
  stopped_server = 0;
  ::kill(display.pid(), SIGCONT);
  EXPECT_TRUE(sent);

  bool heard = false;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!heard && std::chrono::steady_clock::now() < deadline) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(manager)) {
      heard = heard || (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE;
      std::free(event);
    }
    if (!heard) std::this_thread::sleep_for(50ms);
  }
  xcb_disconnect(manager);
  EXPECT_TRUE(heard) << "the close request never reached the window manager";
}

}  // namespace

// The monitor on weston, headless: a Wayland desktop that tells no application which window is
// in front. The foreground cannot be observed there, and the monitor says so once with its
// reason; a window that opens sends nothing.

#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumenwick/linux/linux_activity_monitor.h"
#include "support/capturing_diagnostics.h"
#include "support/temp_dir.h"
#include "wayland_rig.h"

namespace lumenwick::linux_impl {
namespace {

using platform::SystemEvent;
using testing::kArrives;
using testing::Process;

struct Weston : testing::SuiteHome {
  std::unique_ptr<Process> weston;
};
Weston* weston = nullptr;

class WestonSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    weston = new Weston();
    Weston& w = *weston;
    if (!testing::make_suite_home(w, "weston")) return;
    w.weston = std::make_unique<Process>(
        std::vector<std::string>{"weston", "--backend=headless-backend.so", "--socket=wayland-test",
                                 "--idle-time=0", "--no-config"},
        std::map<std::string, std::string>{
            {"XDG_RUNTIME_DIR", w.runtime.string()},
            {"HOME", w.dir->path().string()},
            {"WAYLAND_DISPLAY", ""},
            {"DISPLAY", ""},
        },
        w.logs / "weston.log");
    if (!testing::eventually([&] { return testing::find_socket(w.runtime, "wayland-test"); })) {
      w.failure = "weston did not come up (see " + (w.logs / "weston.log").string() + ")";
    }
  }

  static void TearDownTestSuite() {
    delete weston;
    weston = nullptr;
  }

  void SetUp() override {
    if (!weston->skip.empty()) GTEST_SKIP() << weston->skip;
    ASSERT_TRUE(weston->failure.empty()) << weston->failure;
  }
};

TEST_F(WestonSuite, NoSourceMakesTheForegroundUnobservableWithOneLine) {
  auto diagnostics = std::make_shared<testing::CapturingDiagnostics>();
  platform::ForegroundWatch watch;
  std::promise<void> ready;
  auto [sender, receiver] = util::channel<SystemEvent>();
  LinuxActivityMonitor monitor(MonitorOptions{
      .display = ":65123",  // weston runs no Xwayland here
      .system_bus_address = "unix:path=/nonexistent/lumenwick-test/system_bus_socket",
      .session_bus_address = weston->session_bus->address(),
      .diagnostics = diagnostics,
      .wayland_display = (weston->runtime / "wayland-test").string(),
      .session_type = "wayland",
      .data_home = weston->dir->path() / "data",
      .foreground_watch = watch,
      .on_ready = [&ready] { ready.set_value(); },
  });
  monitor.start(std::move(sender));
  ASSERT_EQ(ready.get_future().wait_for(testing::kStarts), std::future_status::ready);

  const auto reason = watch.unobservable_reason();
  ASSERT_TRUE(reason.has_value());
  EXPECT_TRUE(
      reason->starts_with("Activity monitor: this Wayland desktop tells no application "
                          "which window is in front"))
      << *reason;
  int said = 0;
  for (const auto& line : diagnostics->lines()) said += line == *reason ? 1 : 0;
  EXPECT_EQ(said, 1) << ::testing::PrintToString(diagnostics->lines());
  EXPECT_TRUE(testing::line_starting(*diagnostics, "Activity monitor: no X display (").has_value());

  // A window opens (weston maps it, but never activates one): nothing is sent, nothing changes.
  Process window(
      {testing::test_window_program().string(), "wayland", "foot", "terminal"},
      {{"XDG_RUNTIME_DIR", weston->runtime.string()}, {"WAYLAND_DISPLAY", "wayland-test"}},
      weston->logs / "window.log", /*read_line=*/true);
  ASSERT_EQ(window.line(), "ready");
  EXPECT_EQ(testing::activations(receiver, 0), std::vector<std::string>{});
  EXPECT_EQ(watch.unobservable_reason(), reason);
  EXPECT_EQ(monitor.frontmost_reader()->frontmost_app(), std::nullopt);
}

}  // namespace
}  // namespace lumenwick::linux_impl

#pragma once
// A command context on fakes: a temporary data directory, the application handle of
// make_test_app, the shared application state, recording ports, a main thread of its own and a
// real worker pool. `call` invokes a command by name with JSON argument text and waits for its
// one answer.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "lumenwick/commands/context.h"
#include "lumenwick/commands/registry.h"
#include "lumenwick/commands/run_time.h"
#include "lumenwick/driver/driver.h"
#include "lumenwick/util/channel.h"
#include "support/app/test_app.h"
#include "support/fixed_device_name.h"
#include "support/recording_opener.h"
#include "support/recording_ports.h"
#include "support/temp_dir.h"

namespace lumenwick::testing {

// A Driver handle whose command queue the test reads: it plays the driver thread.
struct ScriptedDriver {
  driver::CommandReceiver commands;
  driver::SharedHandle shared;
};

struct CommandRig {
  explicit CommandRig(TestAppOptions options = {}) {
    ::setenv("no_proxy", "*", 1);
    std::filesystem::create_directories(data_dir);
    options.data_dir = data_dir;
    fakes = make_test_app(options);
    auto [tx, rx] = util::channel<platform::SystemEvent>();
    sender.emplace(std::move(tx));
    ctx.app = fakes.handle;
    ctx.state = shell::AppState::create(std::move(rx), platform::IdleProbe());
    ctx.ports.windows = windows;
    ctx.ports.launch_at_login = launch;
    ctx.ports.opener = opener;
    ctx.ports.main_thread = main_thread;
    ctx.ports.run_time = run_time;
    ctx.ports.exit = exit;
    ctx.ports.tray_position = tray;
    ctx.ports.device_name = device_name;
  }

  // Invokes the command and waits for its answer.
  commands::Answer call(std::string_view name, std::string_view args = "{}") const {
    auto promise = std::make_shared<std::promise<commands::Answer>>();
    auto future = promise->get_future();
    commands::dispatch(
        ctx, name, nlohmann::json::parse(args),
        commands::Responder([promise](commands::Answer a) { promise->set_value(std::move(a)); }));
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      return std::unexpected(std::string("test: no answer within 60 s"));
    }
    return future.get();
  }

  // A Driver over a queue the test reads, stored in the driver slot.
  ScriptedDriver install_driver(std::chrono::nanoseconds reply_timeout = std::chrono::seconds(5)) {
    auto [tx, rx] = util::channel<driver::DriverCommand>();
    auto shared = std::make_shared<util::Guarded<driver::SharedState>>(
        driver::initial_shared_state(config::Config::defaults()));
    app::DriverTimings timings;
    timings.reply_timeout = reply_timeout;
    (void)shell::fill_slot(ctx.state.driver,
                           driver::Driver(std::move(tx), shared, data_dir, timings));
    return ScriptedDriver{std::move(rx), shared};
  }

  TempDir tmp;
  std::filesystem::path data_dir = tmp.path() / "data";
  TestApp fakes;
  std::optional<platform::SystemEventSender> sender;
  std::shared_ptr<RecordingWindows> windows = std::make_shared<RecordingWindows>();
  std::shared_ptr<RecordingLaunchAtLogin> launch = std::make_shared<RecordingLaunchAtLogin>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<ThreadMainThread> main_thread = std::make_shared<ThreadMainThread>();
  std::shared_ptr<commands::WorkerPool> run_time = std::make_shared<commands::WorkerPool>(4);
  std::shared_ptr<RecordingExit> exit = std::make_shared<RecordingExit>();
  std::shared_ptr<commands::TrayPosition> tray = std::make_shared<commands::TrayPosition>();
  std::shared_ptr<FixedDeviceName> device_name = std::make_shared<FixedDeviceName>("Owl's Mac");
  commands::CommandContext ctx;
};

// The error text of an answer ("" when it succeeded).
inline std::string error_of(const commands::Answer& a) { return a ? std::string() : a.error(); }

// The compact text of an answer's value ("" when it failed).
inline std::string value_of(const commands::Answer& a) { return a ? a->dump() : std::string(); }

}  // namespace lumenwick::testing

#pragma once
// The pairing in progress, as the shared application state keeps it (its page and the cancel
// flag its poll thread reads), and what pairing is handed by the layers above it: pairing starts
// the driver once the computer is linked, but depends on no driver code.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "lumenwick/app/app_handle.h"
#include "lumenwick/util/guarded.h"

namespace lumenwick::pairing {

// The cancel flag is shared with the pairing thread; it is raised once and never lowered.
struct PairingSession {
  std::string pair_url;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

  void raise_cancel() const { cancel->store(true); }
  bool cancelled() const { return cancel->load(); }
};

using PairingSlot = util::Slot<PairingSession>;

// Starts the driver with `app` when the computer is linked and no driver runs; `on_ready` runs at
// most once, when that start is over (not when the data directory cannot be found).
using StartDriver = std::function<void(const app::AppHandle& app, std::function<void()> on_ready)>;

struct PairingPorts {
  PairingSlot pairing;
  // The service address the driver uses for a data directory.
  std::function<std::string(const std::filesystem::path& data_dir)> server_url;
  StartDriver start_driver;
};

}  // namespace lumenwick::pairing

#pragma once
// What the GTK shell takes from the rest of the program: the embedded files it serves on our
// scheme, the permission check every page request passes, the command layer that answers the
// application's commands, and the updater. Each is a plain function (or a small record of them)
// so that the shell's tests fill them with fixtures and `main` with the real modules.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumenwick/commands/ports.h"
#include "lumenwick/shell/updater.h"

namespace lumenwick::shell::gtk {

// Our scheme and the origin of every page we serve.
inline constexpr std::string_view kScheme = "lumenwick";
inline constexpr std::string_view kOrigin = "lumenwick://localhost";

// One answer of the embedded files for a request URL.
struct Served {
  int status = 200;
  std::string mime;
  std::vector<std::uint8_t> bytes;
};
// Threads: WebKit's scheme callback, on the main thread.
using ServeFn = std::function<Served(std::string_view url)>;

// Who posted a request, as the shell knows it from the web view (never from the message).
struct Caller {
  std::string window_label;
  std::string webview_label;
  // The page came from our own scheme.
  bool local = false;
  // The page's address, for the refusal of remote pages.
  std::string url;
};

// The permission check of one request: success admits it, the error is the refusal text the
// page's promise rejects with. Threads: main thread.
using AdmitFn =
    std::function<std::expected<void, std::string>(std::string_view command, const Caller& caller)>;

// A command's answer: its JSON result with its members in the order they were written, or its
// error text (a plain string for the page).
using Answer = std::expected<nlohmann::ordered_json, std::string>;
// Called at most once, from any thread; the shell carries the answer to the page on the main
// thread.
using Reply = std::move_only_function<void(Answer)>;

// The application's commands (bare names). Called on the main thread; may answer later from any
// thread. A name it does not know answers "Command {name} not found".
using DispatchFn =
    std::function<void(std::string_view command, nlohmann::json args, const Caller&, Reply)>;

// A release the update endpoint offers.
struct PendingUpdate {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  // The release manifest with its members in the update service's order.
  nlohmann::ordered_json raw_json;
  // The release as the updater read it (its package address and signature).
  updater::Update release{};
};

// A downloaded and verified package.
struct DownloadedPackage {
  std::vector<std::uint8_t> bytes;
};

// The updater. Every operation blocks (network, disk), so the shell calls them on a worker
// thread of its own, one at a time; `progress` may be called on that thread with each progress
// message for the page's channel, its members in the order the page reads them.
struct UpdaterSeam {
  // None when no newer release is offered.
  std::function<std::expected<std::optional<PendingUpdate>, std::string>()> check;
  std::function<std::expected<DownloadedPackage, std::string>(
      const PendingUpdate&, std::function<void(nlohmann::ordered_json message)> progress)>
      download;
  std::function<std::expected<void, std::string>(const PendingUpdate&, const DownloadedPackage&)>
      install;
};

// The updater's operations in the shell's terms: the release manifest and the progress messages
// keep the members in the order the update service and the updater wrote them.
UpdaterSeam updater_seam(std::shared_ptr<const updater::Updater> updater);

// The process's own end and re-start, asked for by the pages. Threads: main thread.
struct ProcessSeam {
  // The same end the command layer's quit takes.
  std::shared_ptr<commands::ProcessExit> exit;
  std::function<void()> restart;
};

}  // namespace lumenwick::shell::gtk

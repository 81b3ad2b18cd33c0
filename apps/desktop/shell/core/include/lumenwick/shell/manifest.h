#pragma once
// The application manifest: the compiled-in record the window shell reads once at start, before
// the setup step, together with the package information and the default window icon. Every value
// is a constant of the build; nothing here is read from disk, the environment or the command line.
//
// Any thread may read it: the record is built on first use and never changes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumenwick::shell::manifest {

// The running version as the shell reports it to the pages and the updater compares against.
inline constexpr std::string_view kVersion = "0.1.9";
inline constexpr std::string_view kProductName = "Lumenwick";
inline constexpr std::string_view kIdentifier = "com.lumenwick.desktop";
// The label of the popover window, the only window the manifest declares.
inline constexpr std::string_view kMainWindowLabel = "main";
// The label of the reports window, which the command layer creates on demand.
inline constexpr std::string_view kReportsWindowLabel = "reports";

// The updater's operating system and processor names on this platform.
inline constexpr std::string_view kUpdateTarget = "linux";
inline constexpr std::string_view kUpdateArch = "x86_64";
// The path of the update endpoint, below the update service's base address.
inline constexpr std::string_view kUpdatePath =
    "/v1/updates/{{target}}/{{arch}}/{{current_version}}";

struct Identity {
  std::string product_name{};
  std::string version{};
  std::string identifier{};
  std::optional<std::string> main_binary_name{};  // not set: the build's own
  std::optional<std::string> schema{};            // not set
};

struct WindowEffects {
  std::vector<std::string> effects{};
  std::string state{};
  double radius = 0;
  std::optional<std::string> color{};
};

// The declared window, by its settings' names in the manifest. Settings the manifest leaves out
// (user agent, parent, proxy, data directory, class name, background colour, devtools, ...) are
// not represented: the shell uses its defaults for them.
struct WindowConfig {
  std::string label{};
  bool create = false;
  std::string url{};
  std::string title{};
  double width = 0;
  double height = 0;
  std::optional<double> min_width{};
  std::optional<double> min_height{};
  std::optional<double> max_width{};
  std::optional<double> max_height{};
  std::optional<double> x{};
  std::optional<double> y{};
  bool center = false;
  bool resizable = false;
  bool maximizable = false;
  bool minimizable = false;
  bool closable = false;
  bool decorations = false;
  bool transparent = false;
  bool shadow = false;
  bool visible = false;
  bool focus = false;
  bool focusable = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  WindowEffects window_effects{};
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  bool drag_drop_enabled = false;
  bool allow_link_preview = false;
  bool general_autofill_enabled = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool disable_input_accessory_view = false;
  std::optional<std::string>
      theme{};  // not set: follow the system until the setup step applies one
};

struct BuildConfig {
  std::string frontend_dist{};  // where the release build takes the built front end from
};

struct BundleConfig {
  std::vector<std::string> icons{};
  std::string minimum_system_version{};
};

struct SecurityConfig {
  std::optional<std::string> csp{};      // none: no policy header goes with the pages
  std::optional<std::string> dev_csp{};  // none
  bool custom_headers = false;
  bool isolation = false;
  bool freeze_prototype = false;
  bool asset_protocol = false;
  bool capabilities_declared = false;  // the pages' rights are the per-window permission table
};

struct UpdaterConfig {
  std::vector<std::string> endpoints{};
  std::string pubkey{};  // Base64 of a minisign public-key file
};

struct ApplicationManifest {
  Identity identity{};
  std::vector<WindowConfig> windows{};
  BuildConfig build{};
  BundleConfig bundle{};
  SecurityConfig security{};
  bool mac_os_private_api = false;
  bool with_global_script_object = false;
  bool tray_icon_declared = false;
  UpdaterConfig updater{};
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release{};
  std::string build{};

  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

struct PackageInfo {
  std::string name{};
  SemanticVersion version{};
  std::string authors{};
  std::string description{};
  std::string crate_name{};  // the package name of the build
};

// The default window icon: 32 by 32 pixels, 8-bit RGBA, rows from top to bottom.
inline constexpr std::size_t kIconSide = 32;
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba{};
};

// The update service's base address: the Lumenwick service's own host over HTTPS.
std::string update_service_base();

const ApplicationManifest& application_manifest();
const PackageInfo& package_info();
// A gold crescent moon opening to the right, on a dark navy square with rounded, transparent
// corners and soft edges; every window shows it as its icon.
Icon default_window_icon();

// The address of one update check: `endpoint` with "{{current_version}}", "{{target}}" and
// "{{arch}}" (also in their percent-encoded forms "%7B%7B...%7D%7D") replaced wherever they occur.
std::string update_request_url(std::string_view endpoint, std::string_view current_version,
                               std::string_view target, std::string_view arch);
// The address of this build's check: the manifest's endpoint, this version, "linux", "x86_64".
std::string update_request_url();

}  // namespace lumenwick::shell::manifest

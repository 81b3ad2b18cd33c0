#include "lumenwick/shell/manifest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumenwick::shell::manifest {
namespace {

// Our release-signing key (its secret half never enters the repository): Base64 of the
// minisign public-key file "untrusted comment: minisign public key: D7812320BC41C04B" + key line.
constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEQ3ODEyMzIwQkM0MUMwNEIKUldSTHdFRzhJQ09CMT"
    "Q5"
    "NmM3bjd2S3dxbG1PTmt4VTZxclA4WVdsYXpVb0NOYmsrbnpPZTNTWC8K";

WindowConfig main_window() {
  WindowConfig w;
  w.label = std::string(kMainWindowLabel);
  w.create = true;
  w.url = "index.html";
  w.title = std::string(kProductName);
  w.width = 320;
  w.height = 480;
  w.min_width = 320;
  w.min_height = 200;
  w.center = false;
  w.resizable = false;
  w.maximizable = true;
  w.minimizable = true;
  w.closable = true;
  w.decorations = false;
  w.transparent = true;
  w.shadow = true;
  w.visible = false;
  w.focus = true;
  w.focusable = true;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.window_effects = WindowEffects{.effects = {"popover"}, .state = "active", .radius = 12};
  w.drag_drop_enabled = true;
  w.allow_link_preview = true;
  w.general_autofill_enabled = true;
  return w;
}

ApplicationManifest build_manifest() {
  ApplicationManifest m;
  m.identity = Identity{.product_name = std::string(kProductName),
                        .version = std::string(kVersion),
                        .identifier = std::string(kIdentifier)};
  m.windows.push_back(main_window());
  m.build.frontend_dist = "../dist";
  m.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  m.bundle.minimum_system_version = "10.13";
  m.mac_os_private_api = true;
  m.with_global_script_object = false;
  m.tray_icon_declared = false;
  m.updater.endpoints = {update_service_base() + std::string(kUpdatePath)};
  m.updater.pubkey = std::string(kUpdaterPubkey);
  return m;
}

// Coverage of the pixel (px, py) by a shape, from a 4 x 4 grid of samples: soft edges.
template <class Inside>
double coverage(int px, int py, Inside inside) {
  int hits = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      if (inside(px + (sx + 0.5) / 4.0, py + (sy + 0.5) / 4.0)) ++hits;
    }
  }
  return hits / 16.0;
}

bool in_rounded_square(double x, double y) {
  constexpr double side = static_cast<double>(kIconSide);
  constexpr double r = 7.0;
  const double cx = std::clamp(x, r, side - r);
  const double cy = std::clamp(y, r, side - r);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
}

bool in_crescent(double x, double y) {
  const auto in_circle = [&](double cx, double cy, double r) {
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  };
  // A full disc with a smaller one cut out towards its right: the crescent opens to the right.
  return in_circle(14.5, 16.0, 10.0) && !in_circle(19.5, 13.5, 8.5);
}

std::array<std::uint8_t, kIconSide * kIconSide * 4> draw_icon() {
  std::array<std::uint8_t, kIconSide * kIconSide * 4> rgba{};
  constexpr double navy[3] = {0x0D, 0x0F, 0x24};
  constexpr double gold_dark[3] = {0xB8, 0x92, 0x40};
  constexpr double gold_light[3] = {0xD2, 0xA7, 0x47};
  for (int y = 0; y < static_cast<int>(kIconSide); ++y) {
    for (int x = 0; x < static_cast<int>(kIconSide); ++x) {
      const double square = coverage(x, y, in_rounded_square);
      const double moon = coverage(x, y, in_crescent);
      // Lighter gold at the top of the moon, darker towards its foot.
      const double t = std::clamp((y - 6.0) / 20.0, 0.0, 1.0);
      auto* px = &rgba[(static_cast<std::size_t>(y) * kIconSide + static_cast<std::size_t>(x)) * 4];
      for (int c = 0; c < 3; ++c) {
        const double gold = gold_light[c] + (gold_dark[c] - gold_light[c]) * t;
        px[c] = static_cast<std::uint8_t>(std::lround(navy[c] + (gold - navy[c]) * moon));
      }
      px[3] = static_cast<std::uint8_t>(std::lround(255.0 * square));
    }
  }
  return rgba;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::string update_service_base() { return std::string("https://") + LUMENWICK_SERVICE_HOST; }

const ApplicationManifest& application_manifest() {
  static const ApplicationManifest manifest = build_manifest();
  return manifest;
}

const PackageInfo& package_info() {
  static const PackageInfo info{.name = std::string(kProductName),
                                .version = SemanticVersion{.major = 0, .minor = 1, .patch = 9},
                                .authors = "",
                                .description = "",
                                .crate_name = "lumenwick-desktop"};
  return info;
}

Icon default_window_icon() {
  static const auto pixels = draw_icon();
  return Icon{.width = kIconSide, .height = kIconSide, .rgba = pixels};
}

std::string update_request_url(std::string_view endpoint, std::string_view current_version,
                               std::string_view target, std::string_view arch) {
  std::string url(endpoint);
  url = replace_all(std::move(url), "{{current_version}}", current_version);
  url = replace_all(std::move(url), "{{target}}", target);
  url = replace_all(std::move(url), "{{arch}}", arch);
  url = replace_all(std::move(url), "%7B%7Bcurrent_version%7D%7D", current_version);
  url = replace_all(std::move(url), "%7B%7Btarget%7D%7D", target);
  url = replace_all(std::move(url), "%7B%7Barch%7D%7D", arch);
  return url;
}

std::string update_request_url() {
  return update_request_url(application_manifest().updater.endpoints.front(), kVersion,
                            kUpdateTarget, kUpdateArch);
}

}  // namespace lumenwick::shell::manifest

#include "lumenwick/commands/tray.h"

#include <algorithm>
#include <type_traits>

#include <fmt/format.h>

#include "internal.h"
#include "lumenwick/account/settings.h"
#include "lumenwick/commands/context.h"
#include "lumenwick/driver/paths.h"

namespace lumenwick::commands {
namespace {

bool contains(const Rect& r, double x, double y) {
  return x >= r.x && y >= r.y && x < static_cast<double>(r.x) + r.width &&
         y < static_cast<double>(r.y) + r.height;
}

void place_show_focus(WindowPort& windows, const TrayPosition& tray) {
  anchor_popover(windows, tray);
  (void)windows.show(kMainWindow);
  (void)windows.focus(kMainWindow);
}

}  // namespace

void TrayPosition::set(Rect icon) {
  std::lock_guard lock(mutex_);
  icon_ = icon;
}

std::optional<Rect> TrayPosition::get() const {
  std::lock_guard lock(mutex_);
  return icon_;
}

std::optional<Theme> theme_of(settings::Appearance appearance) {
  switch (appearance) {
    case settings::Appearance::Auto: return std::nullopt;
    case settings::Appearance::Light: return Theme::Light;
    case settings::Appearance::Dark: return Theme::Dark;
  }
  return std::nullopt;
}

Point tray_bottom_center(Rect icon, std::int32_t window_width) {
  return Point{icon.x + (icon.width / 2 - window_width / 2), icon.y};
}

std::optional<Point> popover_place(const PopoverScene& scene) {
  std::optional<Point> under_icon;
  if (scene.icon && scene.current_monitor) {
    under_icon = tray_bottom_center(*scene.icon, scene.size.width);
  }
  const Point at = under_icon.value_or(scene.position);
  const double scale = scene.scale.value_or(1.0);
  const double ref_x = (at.x + scene.size.width * 0.5) / scale;
  const double ref_y = at.y / scale;
  std::optional<Monitor> monitor;
  for (const auto& m : scene.monitors) {
    if (contains(m.frame, ref_x, ref_y)) {
      monitor = m;
      break;
    }
  }
  if (!monitor) monitor = scene.current_monitor;
  if (!monitor) return under_icon;
  const Rect& work = monitor->work_area;
  // Asked for even when it is where GTK says the window is: a hidden window keeps its last
  // place only as GTK's own record, and a window manager places a window it maps again unless
  // the move that comes with the map names the place.
  return Point{std::max(work.x, std::min(at.x, work.x + work.width - scene.size.width)),
               std::max(work.y, std::min(at.y, work.y + work.height - scene.size.height))};
}

void anchor_popover(WindowPort& windows, const TrayPosition& tray) {
  try {
    auto position = windows.outer_position(kMainWindow);
    auto size = windows.outer_size(kMainWindow);
    if (!position || !size) {
      // Without a position to clamp from, only the move under the icon is made (it needs the
      // width and a current monitor).
      const auto icon = tray.get();
      const auto current = windows.current_monitor(kMainWindow);
      if (icon && size && current && *current) {
        (void)windows.move(kMainWindow, tray_bottom_center(*icon, size->width));
      }
      return;
    }
    PopoverScene scene;
    scene.icon = tray.get();
    scene.position = *position;
    scene.size = *size;
    if (auto scale = windows.scale_factor(kMainWindow)) scene.scale = *scale;
    if (auto all = windows.monitors()) scene.monitors = std::move(*all);
    if (auto current = windows.current_monitor(kMainWindow)) scene.current_monitor = *current;
    // One move to the final place: the same end as moving under the icon first and then into
    // the work area, without a visible hop between the two.
    if (auto to = popover_place(scene)) (void)windows.move(kMainWindow, *to);
  } catch (...) {
    // Placing the popover never fails its caller.
  }
}

void handle_tray_event(const CommandContext& ctx, const TrayEvent& event) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, TrayEvent::DoubleClick>) {
          return;
        } else {
          if (ctx.ports.tray_position) ctx.ports.tray_position->set(e.icon);
          if constexpr (std::is_same_v<E, TrayEvent::Click>) {
            if (e.button != MouseButton::Left || e.state != ButtonState::Up) return;
            if (!ctx.ports.windows || !ctx.ports.tray_position) return;
            WindowPort& windows = *ctx.ports.windows;
            if (!windows.exists(kMainWindow)) return;
            auto visible = windows.is_visible(kMainWindow);
            if (visible && *visible) {
              (void)windows.hide(kMainWindow);
            } else {
              place_show_focus(windows, *ctx.ports.tray_position);
            }
          }
        }
      },
      event.value);
}

void handle_tray_menu_event(const CommandContext& ctx, std::string_view item_id) {
  if (item_id == kTrayOpen) {
    if (!ctx.ports.windows || !ctx.ports.tray_position) return;
    if (!ctx.ports.windows->exists(kMainWindow)) return;
    place_show_focus(*ctx.ports.windows, *ctx.ports.tray_position);
  } else if (item_id == kTrayReports) {
    if (!ctx.ports.run_time) return;
    ctx.ports.run_time->spawn([ctx] { (void)open_reports(ctx); });
  } else if (item_id == kTrayQuit) {
    quit(ctx);
  }
}

bool handle_popover_window_event(WindowPort& windows, WindowEvent event) {
  switch (event) {
    case WindowEvent::CloseRequested: (void)windows.hide(kMainWindow); return true;
    case WindowEvent::FocusLost: (void)windows.hide(kMainWindow); return false;
    case WindowEvent::Destroyed:
    case WindowEvent::FocusGained:
    case WindowEvent::Other: return false;
  }
  return false;
}

bool handle_reports_window_event(WindowPort& windows, WindowEvent event) {
  switch (event) {
    case WindowEvent::CloseRequested:
    case WindowEvent::Destroyed:
      (void)windows.set_activation_policy(ActivationPolicy::Accessory);
      return false;
    case WindowEvent::FocusGained:
    case WindowEvent::FocusLost:
    case WindowEvent::Other: return false;
  }
  return false;
}

ReportsWindowLayout reports_window_layout(settings::Appearance appearance) {
  return ReportsWindowLayout{.label = std::string(kReportsWindow),
                             .page = "reports.html",
                             .title = "Lumenwick Reports",
                             .inner_size = {1100, 720},
                             .min_inner_size = {760, 480},
                             .theme = theme_of(appearance)};
}

std::expected<void, std::string> open_reports(const CommandContext& ctx) {
  if (!ctx.ports.windows) {
    return std::unexpected(fmt::format(kReportsWindowError, "no window shell"));
  }
  WindowPort& windows = *ctx.ports.windows;
  const bool brought_forward = detail::on_main(ctx, [&] {
    if (windows.exists(kReportsWindow)) {
      (void)windows.show(kReportsWindow);
      (void)windows.focus(kReportsWindow);
      return true;
    }
    (void)windows.set_activation_policy(ActivationPolicy::Regular);
    return false;
  });
  if (brought_forward) return {};

  auto data_dir = driver::paths::resolve_data_dir(ctx.app);
  if (!data_dir) return std::unexpected(data_dir.error());
  const auto appearance =
      settings::SettingsStore::load(*data_dir / settings::kSettingsFile).appearance;
  const ReportsWindowLayout layout = reports_window_layout(appearance);
  // The shell routes the new window's events to handle_reports_window_event by its label.
  auto created = detail::on_main(ctx, [&] { return windows.create_window(layout); });
  if (!created) return std::unexpected(fmt::format(kReportsWindowError, created.error()));
  return {};
}

void quit(const CommandContext& ctx) {
  // The pairing poll first, so that an approval arriving now starts no new driver; then the
  // driver, whose thread uses the time-zone database and the event log. Only then the exit.
  if (auto session = shell::take_slot(ctx.state.pairing)) session->raise_cancel();
  if (auto running = shell::take_slot(ctx.state.driver)) {
    if (auto receiver = running->stop()) {
      (void)shell::fill_slot(ctx.state.system_events, std::move(*receiver));
    }
  }
  if (ctx.ports.exit) ctx.ports.exit->exit(0);
}

}  // namespace lumenwick::commands

#include "foreground_messages.h"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace lumenwick::linux_impl {
namespace {

// The script passes the process id as text, since KWin's scripting has no unsigned integers.
std::optional<std::uint32_t> pid_of(std::string_view text) {
  std::uint32_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end != text.data() + text.size() || pid == 0) return std::nullopt;
  return pid;
}

}  // namespace

std::optional<WindowFacts> facts_from_kwin_report(GVariant* parameters) {
  const gchar *desktop_file = nullptr, *resource_class = nullptr, *resource_name = nullptr,
              *pid = nullptr;
  g_variant_get(parameters, "(&s&s&s&s)", &desktop_file, &resource_class, &resource_name, &pid);
  return facts_from_desktop(desktop_file, resource_class, resource_name, pid_of(pid));
}

std::optional<WindowFacts> facts_from_gnome_report(GVariant* parameters) {
  const gchar *app_id = nullptr, *wm_class = nullptr, *wm_instance = nullptr;
  guint32 pid = 0;
  g_variant_get(parameters, "(&s&s&su)", &app_id, &wm_class, &wm_instance, &pid);
  return facts_from_desktop(app_id, wm_class, wm_instance,
                            pid > 0 ? std::optional(pid) : std::nullopt);
}

}  // namespace lumenwick::linux_impl

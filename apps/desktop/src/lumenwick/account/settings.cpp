#include "lumenwick/account/settings.h"

#include <mutex>
#include <optional>
#include <system_error>

#include "lumenwick/json/read.h"
#include "lumenwick/json/write.h"
#include "lumenwick/util/file.h"
#include "lumenwick/util/file_lock.h"
#include "lumenwick/util/io_error.h"

namespace lumenwick::settings {
namespace {

constexpr std::string_view kAppearanceVariants = "one of `auto`, `light`, `dark`";

std::optional<Appearance> appearance_from_text(std::string_view text) {
  if (text == "auto") return Appearance::Auto;
  if (text == "light") return Appearance::Light;
  if (text == "dark") return Appearance::Dark;
  return std::nullopt;
}

std::expected<void, std::string> save_unlocked(const std::filesystem::path& path,
                                               const AppSettings& settings) {
  const std::string text = settings_file_text(settings);
  const std::filesystem::path dir = path.parent_path();
  if (!dir.empty()) {
    if (auto made = util::create_private_dir(dir); !made)
      return std::unexpected("Failed to create settings dir: " + made.error());
  }
  if (auto w = util::write_file_atomic(path, text); !w) {
    return std::unexpected("Failed to save settings: " + w.error());
  }
  return {};
}

}  // namespace

std::string_view appearance_text(Appearance appearance) {
  switch (appearance) {
    case Appearance::Light: return "light";
    case Appearance::Dark: return "dark";
    case Appearance::Auto: break;
  }
  return "auto";
}

json::Result<Appearance> read_appearance(json::Source& src) {
  auto kind = src.peek();
  if (!kind) return std::unexpected(kind.error());
  auto unknown = [&src](std::string_view text) {
    return std::unexpected(
        src.locate(json::Error{json::unknown_variant_message(text, kAppearanceVariants)}));
  };
  if (*kind == json::Kind::String) {
    auto text = src.read_string("variant identifier");
    if (!text) return std::unexpected(text.error());
    auto appearance = appearance_from_text(*text);
    if (!appearance) return unknown(*text);
    return *appearance;
  }
  if (*kind == json::Kind::Object) {
    auto name = src.begin_variant_object();
    if (!name) return std::unexpected(name.error());
    auto appearance = appearance_from_text(*name);
    if (!appearance) return unknown(*name);
    auto is_null = src.take_null();
    if (!is_null) return std::unexpected(is_null.error());
    if (!*is_null) return std::unexpected(src.locate(src.invalid_type("unit")));
    if (auto e = src.end_variant_object(); !e) return std::unexpected(e.error());
    return *appearance;
  }
  return std::unexpected(src.not_an_enum());
}

json::Result<NotificationPrefs> read_notification_prefs(json::Source& src) {
  using json::Presence;
  static const json::Fields<NotificationPrefs> fields{
      json::field("quiet", &NotificationPrefs::quiet, json::read_bool, Presence::Defaulted),
      json::field("cutoff", &NotificationPrefs::cutoff, json::read_bool, Presence::Defaulted),
      json::field("spotted", &NotificationPrefs::spotted, json::read_bool, Presence::Defaulted),
      json::field("milestones", &NotificationPrefs::milestones, json::read_bool,
                  Presence::Defaulted),
      json::field("account", &NotificationPrefs::account, json::read_bool, Presence::Defaulted),
      json::field("permission_prompted", &NotificationPrefs::permission_prompted, json::read_bool,
                  Presence::Defaulted),
      json::field("last_milestone_notified", &NotificationPrefs::last_milestone_notified,
                  json::read_i64, Presence::Defaulted)};
  return json::read_record<NotificationPrefs>(src, "NotificationPrefs", fields);
}

json::Result<AppSettings> read_app_settings(json::Source& src) {
  using json::Presence;
  static const json::Fields<AppSettings> fields{
      json::field("autostart_default_applied", &AppSettings::autostart_default_applied,
                  json::read_bool),
      json::field("notifications", &AppSettings::notifications, read_notification_prefs,
                  Presence::Defaulted),
      json::field("launch_at_login_prompted", &AppSettings::launch_at_login_prompted,
                  json::read_bool, Presence::Defaulted),
      json::field("appearance", &AppSettings::appearance, read_appearance, Presence::Defaulted)};
  return json::read_record<AppSettings>(src, "AppSettings", fields);
}

nlohmann::ordered_json notification_prefs_json(const NotificationPrefs& prefs) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["quiet"] = prefs.quiet;
  out["cutoff"] = prefs.cutoff;
  out["spotted"] = prefs.spotted;
  out["milestones"] = prefs.milestones;
  out["account"] = prefs.account;
  out["permission_prompted"] = prefs.permission_prompted;
  out["last_milestone_notified"] = prefs.last_milestone_notified;
  return out;
}

nlohmann::ordered_json appearance_json(Appearance appearance) {
  return std::string(appearance_text(appearance));
}

nlohmann::ordered_json app_settings_json(const AppSettings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["autostart_default_applied"] = settings.autostart_default_applied;
  out["notifications"] = notification_prefs_json(settings.notifications);
  out["launch_at_login_prompted"] = settings.launch_at_login_prompted;
  out["appearance"] = appearance_json(settings.appearance);
  return out;
}

std::string settings_file_text(const AppSettings& settings) {
  return json::write_indented(app_settings_json(settings));
}

AppSettings SettingsStore::load(const std::filesystem::path& path) {
  auto text = util::read_file(path);
  if (!text) return AppSettings{};
  auto settings = json::parse_text(*text, read_app_settings);
  if (!settings) return AppSettings{};
  return *settings;
}

std::expected<void, std::string> SettingsStore::save(const std::filesystem::path& path,
                                                     const AppSettings& settings) {
  std::lock_guard lock(util::file_lock(path));
  return save_unlocked(path, settings);
}

std::expected<AppSettings, std::string> SettingsStore::update(
    const std::filesystem::path& path, const std::function<void(AppSettings&)>& change) {
  std::lock_guard lock(util::file_lock(path));
  AppSettings settings = load(path);
  if (change) change(settings);
  if (auto saved = save_unlocked(path, settings); !saved) return std::unexpected(saved.error());
  return settings;
}

}  // namespace lumenwick::settings

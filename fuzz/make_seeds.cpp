// Writes the fuzz targets' seeds: real samples of what each reader gets, made by the same
// writers as the suites' (the update packages and signatures of the updater's suite, the D-Bus
// messages as GDBus puts them on the bus). Run it once after changing what a reader expects:
//   cmake --build --preset dev --target fuzz_make_seeds && build/dev/fuzz_make_seeds fuzz/corpus
// Each file is named after its sample; existing files are overwritten.

#include <gio/gio.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "updater/package_maker.h"

namespace fs = std::filesystem;
using lumenwick::shell::testing::as_release;
using lumenwick::shell::testing::Compression;
using lumenwick::shell::testing::make_package;
using lumenwick::shell::testing::PackageEntry;
using lumenwick::shell::testing::SigningKey;

namespace {

fs::path root;

void write(std::string_view target, std::string_view name, std::string_view bytes) {
  const fs::path dir = root / target;
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(bytes.data(), std::ssize(bytes));
}

std::string package_sample() {
  return make_package(
      as_release({{.path = "lumenwick", .data = "#!/bin/sh\necho v2\n", .mode = 0755},
                  {.path = "lib", .kind = PackageEntry::Kind::Folder, .mode = 0755},
                  {.path = "lib/libfoo.so", .data = "ELF..."}}));
}

void manifests(const SigningKey& key) {
  const std::string signature = key.sign(package_sample());
  const auto release = [&](std::string_view version, std::string_view platform) {
    return nlohmann::json{
        {"version", version},
        {"notes", "Fixes"},
        {"pub_date", "2025-03-01T12:00:00Z"},
        {"platforms",
         {{std::string(platform),
           {{"url", "https://releases.example.invalid/pkg.tar.gz"}, {"signature", signature}}}}}}
        .dump();
  };
  write("update_manifest", "newer.json", release("0.2.0", "linux-x86_64"));
  write("update_manifest", "v_prefix.json", release("v0.3.1", "linux-x86_64"));
  write("update_manifest", "pre_release.json", release("0.2.0-beta.1+build.7", "linux-x86_64"));
  write("update_manifest", "same.json", release("0.1.9", "linux-x86_64"));
  write("update_manifest", "older.json", release("0.1.0", "linux-x86_64"));
  write("update_manifest", "other_platform.json", release("0.2.0", "darwin-aarch64"));
  write("update_manifest", "no_signature.json",
        R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://x.invalid/p"}}})");
  write("update_manifest", "version_only.txt", "1.2.3-rc.1.x-y+sha.5114f85");
}

void signatures(const SigningKey& key, const SigningKey& other) {
  const std::string data = package_sample();
  const auto sample = [&](const SigningKey& k, const std::string& signature,
                          std::string_view signed_data) {
    return k.public_key() + "\n--\n" + signature + "\n--\n" + std::string(signed_data);
  };
  write("minisign_signature", "hashed.txt", sample(key, key.sign(data), data));
  write("minisign_signature", "plain.txt", sample(key, key.sign(data, "Ed"), data));
  write("minisign_signature", "comment.txt",
        sample(key, key.sign("x", "ED", "timestamp:1\tfile:a b c"), "x"));
  write("minisign_signature", "swapped_comment.txt",
        sample(key, key.sign_with_swapped_comment(data), data));
  write("minisign_signature", "other_key.txt", sample(other, key.sign(data), data));
  write("minisign_signature", "empty_data.txt", sample(key, key.sign(""), ""));
}

void packages() {
  using Kind = PackageEntry::Kind;
  const std::vector<PackageEntry> release = {
      {.path = "lumenwick", .data = "#!/bin/sh\necho v2\n", .mode = 0755},
      {.path = "share", .kind = Kind::Folder, .mode = 0755},
      {.path = "share/pages/index.html", .data = "<!doctype html><p>hi</p>"}};
  for (const auto& [name, compression] :
       {std::pair{"gz", Compression::Gzip}, std::pair{"tar", Compression::None}}) {
    const std::string suffix = std::string(".") + name;
    write("package_survey", "release" + suffix, make_package(as_release(release), compression));
    write("package_survey", "sparse" + suffix,
          make_package(as_release({{.path = "big", .data = "head", .sparse_size = 65536}}),
                       compression));
    write("package_survey", "symlink" + suffix,
          make_package(as_release({{.path = "a", .data = "x"},
                                   {.path = "link", .kind = Kind::Symlink, .link_target = "a"}}),
                       compression));
    write("package_survey", "hardlink" + suffix,
          make_package(as_release({{.path = "a", .data = "x"},
                                   {.path = "hard", .kind = Kind::Hardlink, .link_target = "a"}}),
                       compression));
    write("package_survey", "climbs" + suffix,
          make_package(as_release({{.path = "../outside", .data = "x"}}), compression));
    write("package_survey", "no_marker" + suffix,
          make_package({{.path = "lumenwick", .data = "x"}}, compression));
  }
}

void bridge_messages() {
  const std::vector<std::pair<std::string, nlohmann::json>> calls = {
      {"get_status", nlohmann::json::object()},
      {"get_local_usage_summary", {{"days", 7}}},
      {"set_config",
       {{"downtimeStart", "22:30"},
        {"downtimeEnd", "07:00"},
        {"graceSeconds", 300},
        {"mode", "strict"}}},
      {"set_idle_threshold_secs", {{"seconds", 300}}},
      {"set_launch_at_login", {{"enabled", true}}},
      {"set_notification_prefs",
       {{"prefs",
         {{"quiet", false},
          {"cutoff", true},
          {"spotted", true},
          {"milestones", true},
          {"account", true},
          {"permission_prompted", false}}}}},
      {"set_appearance", {{"appearance", "dark"}}},
      {"set_appearance", {{"appearance", {{"light", nullptr}}}}},
      {"open_wall_url", {{"url", "https://example.invalid/wall"}}},
      {"plugin:event|listen",
       {{"event", "status-changed"}, {"target", {{"kind", "Any"}}}, {"handler", 3}}},
      {"plugin:event|unlisten", {{"event", "status-changed"}, {"eventId", 1}}},
      {"plugin:window|set_size",
       {{"label", "main"}, {"value", {{"Logical", {{"width", 360}, {"height", 480}}}}}}},
      {"plugin:window|hide", {{"label", "main"}}},
      {"plugin:updater|download", {{"onEvent", "__CHANNEL__:12"}, {"rid", 4}}},
      {"plugin:updater|install", {{"updateRid", 4}, {"bytesRid", 5}}},
      {"plugin:resources|close", {{"rid", 4}}},
      {"plugin:app|version", nlohmann::json::object()},
      {"plugin:process|restart", nlohmann::json::object()},
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const auto& [command, args] = calls[i];
    std::string name = fmt::format("{:02}_{}", i, command);
    for (char& c : name) {
      if (c == ':' || c == '|') c = '_';
    }
    write("bridge_message", name + ".json",
          nlohmann::json{{"cmd", command}, {"args", args}}.dump());
  }
}

void window_identities() {
  using namespace std::string_view_literals;
  const std::vector<std::pair<std::string, std::string_view>> samples = {
      {"firefox", "Navigator\0firefox\0"sv},
      {"terminal", "gnome-terminal-server\0Gnome-terminal\0"sv},
      {"latin1",
       "\xC9"
       "crit\0\xC9"
       "crit\0"sv},
      {"utf8",
       "\xC3\x89"
       "crit\0\xC3\x89"
       "crit\0"sv},
      {"class_only", "\0Code\0"sv},
      {"app_id", "org.gnome.TextEditor"sv},
      {"desktop", "org.kde.konsole\0konsole\0konsole"sv},
      {"chromium_app", "chrome-abcdefgh-Default\0Chromium-browser\0"sv},
      {"deleted_exe", "/usr/lib/firefox/firefox (deleted)"sv},
  };
  for (const auto& [name, bytes] : samples) write("window_identity", name, bytes);
}

// A message as GDBus writes it on the bus, in either byte order.
std::string blob(GDBusMessage* m, bool big_endian) {
  g_dbus_message_set_serial(m, 7);
  g_dbus_message_set_byte_order(m, big_endian ? G_DBUS_MESSAGE_BYTE_ORDER_BIG_ENDIAN
                                              : G_DBUS_MESSAGE_BYTE_ORDER_LITTLE_ENDIAN);
  gsize size = 0;
  GError* error = nullptr;
  guchar* bytes = g_dbus_message_to_blob(m, &size, G_DBUS_CAPABILITY_FLAGS_NONE, &error);
  if (bytes == nullptr) {
    std::fprintf(stderr, "%s\n", error->message);
    std::exit(1);
  }
  std::string out(reinterpret_cast<const char*>(bytes), size);
  g_free(bytes);
  return out;
}

void desktop_reports() {
  struct Window {
    const char* name;
    const char* app_id;
    const char* klass;
    const char* instance;
    guint32 pid;
  };
  const std::vector<Window> windows = {
      {"konsole", "org.kde.konsole", "konsole", "konsole", 4242},
      {"firefox", "firefox", "firefox", "Navigator", 1},
      {"xwayland", "", "Code", "code", 0},
      {"nothing", "", "", "", 0},
      {"utf8",
       "org.example.\xC3\x89"
       "crit",
       "\xC3\x89"
       "crit",
       "\xC3\x89"
       "crit",
       99},
  };
  for (const Window& w : windows) {
    for (const bool big : {false, true}) {
      const std::string suffix = big ? "_be" : "";
      for (const char* method : {"Activated", "Front"}) {
        GDBusMessage* call = g_dbus_message_new_method_call(":1.42", "/com/lumenwick/Foreground",
                                                            "com.lumenwick.Foreground", method);
        g_dbus_message_set_sender(call, ":1.7");
        g_dbus_message_set_body(call, g_variant_new("(ssss)", w.app_id, w.klass, w.instance,
                                                    std::to_string(w.pid).c_str()));
        write("kwin_report", std::string(w.name) + "_" + method + suffix, blob(call, big));
        g_object_unref(call);
      }
      GDBusMessage* signal = g_dbus_message_new_signal("/com/lumenwick/Foreground",
                                                       "com.lumenwick.Foreground", "FocusChanged");
      g_dbus_message_set_sender(signal, ":1.3");
      g_dbus_message_set_body(signal,
                              g_variant_new("(sssu)", w.app_id, w.klass, w.instance, w.pid));
      write("gnome_report", std::string(w.name) + "_signal" + suffix, blob(signal, big));

      GDBusMessage* call = g_dbus_message_new_method_call(
          "org.gnome.Shell", "/com/lumenwick/Foreground", "com.lumenwick.Foreground", "GetFocus");
      g_dbus_message_set_serial(call, 3);
      GDBusMessage* reply = g_dbus_message_new_method_reply(call);
      g_dbus_message_set_sender(reply, ":1.3");
      g_dbus_message_set_body(reply, g_variant_new("(sssu)", w.app_id, w.klass, w.instance, w.pid));
      write("gnome_report", std::string(w.name) + "_reply" + suffix, blob(reply, big));
      g_object_unref(reply);
      g_object_unref(call);
      g_object_unref(signal);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds <corpus folder>\n");
    return 2;
  }
  root = argv[1];
  const SigningKey key;
  const SigningKey other;
  manifests(key);
  signatures(key, other);
  packages();
  bridge_messages();
  window_identities();
  desktop_reports();
  return 0;
}

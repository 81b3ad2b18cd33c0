#include "gnome_extension.h"

#include <charconv>
#include <system_error>

#include <nlohmann/json.hpp>

#include "embedded_data.h"
#include "lumenwick/util/file.h"

namespace lumenwick::linux_impl {
namespace {

constexpr int kFirstModuleShell = 45;

std::string replaced(std::string text, std::string_view placeholder, std::string_view value) {
  if (const auto at = text.find(placeholder); at != std::string::npos) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

// The "version" of a metadata.json; none when it cannot be read.
std::optional<long long> version_of(std::string_view metadata) {
  const auto json = nlohmann::json::parse(metadata, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  const auto it = json.find("version");
  if (it == json.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<long long>();
}

}  // namespace

GnomeExtensionFiles gnome_extension_files(int major) {
  const bool module = major >= kFirstModuleShell;
  const std::string versions = module ? R"("45", "46", "47", "48", "49")" : R"("43", "44")";
  GnomeExtensionFiles files;
  files.metadata = replaced(std::string(embedded_data_file("gnome-shell/metadata.json")),
                            "@SHELL_VERSIONS@", versions);
  files.extension = std::string(embedded_data_file(module ? "gnome-shell/module-head.js"
                                                          : "gnome-shell/legacy-head.js")) +
                    std::string(embedded_data_file("gnome-shell/foreground.js")) +
                    std::string(embedded_data_file(module ? "gnome-shell/module-tail.js"
                                                          : "gnome-shell/legacy-tail.js"));
  return files;
}

int gnome_shell_major(std::string_view version) {
  int major = 0;
  const auto [end, error] = std::from_chars(version.data(), version.data() + version.size(), major);
  if (error != std::errc() || major < 0) return 0;
  (void)end;
  return major;
}

std::expected<ExtensionInstall, std::string> install_gnome_extension(
    const std::filesystem::path& extensions_dir, const GnomeExtensionFiles& files) {
  const std::filesystem::path folder = extensions_dir / std::string(kGnomeExtensionUuid);
  const auto metadata_path = folder / "metadata.json";
  const auto extension_path = folder / "extension.js";
  const auto ours = version_of(files.metadata).value_or(0);
  auto installed_metadata = util::read_file(metadata_path);
  ExtensionInstall outcome = ExtensionInstall::installed;
  if (installed_metadata) {
    const auto theirs = version_of(*installed_metadata);
    if (theirs && *theirs > ours) return ExtensionInstall::newer_kept;
    if (theirs && *theirs == ours) {
      auto installed_extension = util::read_file(extension_path);
      if (*installed_metadata == files.metadata && installed_extension &&
          *installed_extension == files.extension) {
        return ExtensionInstall::already_current;
      }
    }
    outcome = ExtensionInstall::updated;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(folder.string() + ": " + error.message());
  // The code first: a shell that reads the folder between the two writes finds the new
  // extension with the old metadata, never the other way round.
  if (auto written = util::write_file_atomic(extension_path, files.extension); !written) {
    return std::unexpected(written.error());
  }
  if (auto written = util::write_file_atomic(metadata_path, files.metadata); !written) {
    return std::unexpected(written.error());
  }
  return outcome;
}

}  // namespace lumenwick::linux_impl

#include <nlohmann/json.hpp>

#include "lumenwick/shell/gtk/seams.h"

namespace lumenwick::shell::gtk {

UpdaterSeam updater_seam(std::shared_ptr<const updater::Updater> updater) {
  UpdaterSeam seam;
  seam.check = [updater]() -> std::expected<std::optional<PendingUpdate>, std::string> {
    auto found = updater->check();
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<PendingUpdate>();
    const updater::Update& release = **found;
    auto raw = nlohmann::ordered_json::parse(release.raw_json, nullptr, false);
    if (raw.is_discarded()) raw = nullptr;
    return PendingUpdate{.current_version = release.current_version,
                         .version = release.version,
                         .date = release.date,
                         .body = release.body,
                         .raw_json = std::move(raw),
                         .release = release};
  };
  seam.download = [updater](const PendingUpdate& update,
                            std::function<void(nlohmann::ordered_json)> progress)
      -> std::expected<DownloadedPackage, std::string> {
    auto bytes = updater->download(update.release, [&](const updater::DownloadEvent& event) {
      auto message = nlohmann::ordered_json::parse(updater::to_json_text(event), nullptr, false);
      if (!message.is_discarded()) progress(std::move(message));
    });
    if (!bytes) return std::unexpected(bytes.error());
    return DownloadedPackage{.bytes = {bytes->begin(), bytes->end()}};
  };
  seam.install = [updater](const PendingUpdate& update,
                           const DownloadedPackage& package) -> std::expected<void, std::string> {
    const std::string_view bytes(reinterpret_cast<const char*>(package.bytes.data()),
                                 package.bytes.size());
    return updater->install(update.release, bytes);
  };
  return seam;
}

}  // namespace lumenwick::shell::gtk

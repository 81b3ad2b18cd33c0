#pragma once
// A window shell that records every event and title in order instead of showing them.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumenwick/platform/shell_port.h"

namespace lumenwick::testing {

// Thread-safe.
class RecordingShellPort final : public platform::ShellPort {
 public:
  struct Emitted {
    std::string event;
    nlohmann::ordered_json payload;
    friend bool operator==(const Emitted&, const Emitted&) = default;
  };
  struct Title {
    std::string tray_id;
    std::string title;
    friend bool operator==(const Title&, const Title&) = default;
  };

  explicit RecordingShellPort(std::filesystem::path data_dir = {});

  std::expected<std::filesystem::path, std::string> app_data_dir() const override;
  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::ordered_json& payload) override;
  std::expected<bool, std::string> set_tray_title(std::string_view tray_id,
                                                  std::string_view title) override;

  // The data directory answered, or, when `error` is set, that error.
  void set_data_dir(std::filesystem::path dir);
  void fail_data_dir(std::string error);
  // Whether the icon "main-tray" exists (it does by default).
  void set_tray_present(bool present);
  // Makes every emit fail (the event is still recorded).
  void fail_emits(bool fail);

  std::vector<Emitted> events() const;
  // The recorded events of one name, in order.
  std::vector<nlohmann::ordered_json> payloads_of(std::string_view event) const;
  std::vector<Title> titles() const;
  // The title last set on the icon, if any.
  std::optional<std::string> last_title() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::filesystem::path data_dir_;
  std::optional<std::string> data_dir_error_;
  bool tray_present_ = true;
  bool fail_emits_ = false;
  std::vector<Emitted> events_;
  std::vector<Title> titles_;
};

}  // namespace lumenwick::testing

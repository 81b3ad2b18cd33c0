#pragma once
// The computer's name on Linux: the pretty host name the user chose (PRETTY_HOSTNAME of
// /etc/machine-info, else `hostnamectl --pretty`), then the kernel's host name, then
// "Unknown device"; made fit by platform::clamp_device_name.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumenwick/platform/device_name.h"

namespace lumenwick::linux_impl {

// Runs `program` (looked up through PATH, no shell) with `args`, standard input empty, standard
// error discarded, and gives its standard output trimmed of white space. None when it cannot be
// started, does not exit with status 0 within `timeout` (it is killed then), prints text that is
// not UTF-8, or prints nothing but white space.
std::optional<std::string> run_command_trimmed(const std::string& program,
                                               const std::vector<std::string>& args,
                                               std::chrono::milliseconds timeout);

// The value of the last PRETTY_HOSTNAME= line of a machine-info text (shell quoting removed),
// trimmed; none when there is none or it is blank.
std::optional<std::string> pretty_hostname_from_machine_info(std::string_view text);

// gethostname(2), trimmed; none when it fails or is blank or not UTF-8.
std::optional<std::string> kernel_host_name();

struct HostNameOptions {
  std::filesystem::path machine_info = "/etc/machine-info";
  std::string hostnamectl = "hostnamectl";
  std::vector<std::string> hostnamectl_args = {"--pretty"};
  std::chrono::milliseconds timeout{2000};
  std::function<std::optional<std::string>()> host_name = kernel_host_name;
};

class HostNameSource final : public platform::DeviceNameSource {
 public:
  HostNameSource() = default;
  explicit HostNameSource(HostNameOptions options) : options_(std::move(options)) {}

  std::string device_name() override;

 private:
  HostNameOptions options_;
};

}  // namespace lumenwick::linux_impl

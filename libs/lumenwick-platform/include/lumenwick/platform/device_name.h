#pragma once
// The name under which the service shows this computer: 1 to 80 characters, never empty.

#include <cstddef>
#include <string>
#include <string_view>

namespace lumenwick::platform {

inline constexpr std::string_view kUnknownDevice = "Unknown device";
// Counted in Unicode scalar values, not bytes.
inline constexpr std::size_t kMaxDeviceNameChars = 80;

// `text` without Unicode white space (line breaks included) at either end. `text` must be valid
// UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// The text made fit for a device name: trimmed; "Unknown device" when nothing is left; the first
// 80 characters when longer (no trimming after the cut). Invalid UTF-8 counts as nothing.
std::string clamp_device_name(std::string_view raw);

// Where the computer's own name comes from.
//
// Threads: any thread that may block, never the main thread: the Linux source may run
// `hostnamectl` and wait for it (two seconds at most). Its caller is start_pairing, which blocks
// on the service anyway and so runs off the main thread.
class DeviceNameSource {
 public:
  virtual ~DeviceNameSource() = default;
  // The name, already made fit by clamp_device_name. Never fails; blocks while it asks the
  // system.
  virtual std::string device_name() = 0;
};

}  // namespace lumenwick::platform

#include "lumenwick/shell/installation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "lumenwick/shell/manifest.h"
#include "lumenwick/util/unique_fd.h"

namespace lumenwick::shell::installation {
namespace {

namespace fs = std::filesystem;

bool is_name(std::string_view line) {
  if (line == "." || line == "..") return false;
  return std::none_of(line.begin(), line.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return ch == '/' || c < 0x20 || c == 0x7F;
  });
}

// The marker's text as the folder holds it: nothing when it is missing, not a regular file of
// its own (a link is not followed) or longer than any marker.
std::optional<std::string> read_marker_file(const fs::path& folder) {
  const fs::path path = folder / kMarkerName;
  // Non-blocking, so that a pipe in its place does not hold the open.
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > kMaxMarkerBytes) return std::nullopt;
  std::string text(kMaxMarkerBytes + 1, '\0');
  std::size_t length = 0;
  while (length < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + length, text.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  text.resize(length);
  return text;
}

}  // namespace

std::expected<Marker, std::string> parse_marker(std::string_view text) {
  if (text.size() > kMaxMarkerBytes) {
    return std::unexpected(fmt::format("it is larger than {} bytes", kMaxMarkerBytes));
  }
  Marker marker;
  marker.entries.insert(std::string(kMarkerName));
  bool first = true;
  while (!text.empty() || first) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (first) {
      first = false;
      if (line != manifest::kIdentifier) {
        return std::unexpected(std::string("it names another application"));
      }
      continue;
    }
    if (line.empty()) continue;
    if (!is_name(line)) return std::unexpected(fmt::format("{} is not a name", line));
    marker.entries.insert(std::string(line));
  }
  return marker;
}

std::expected<void, std::string> check_folder(const fs::path& folder) {
  const auto other_means = [&](std::string_view why) {
    return std::unexpected(
        fmt::format("This installation is updated by other means: {} {}", folder.string(), why));
  };
  const auto text = read_marker_file(folder);
  const auto marker = text ? parse_marker(*text) : std::unexpected(std::string());
  if (!marker) {
    return other_means(
        fmt::format("was not unpacked from a {} release package", manifest::kProductName));
  }

  std::vector<std::string> foreign;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (!marker->entries.contains(name)) foreign.push_back(std::move(name));
  }
  if (ec) return std::unexpected("Failed to read the installation folder: " + ec.message());
  if (foreign.empty()) return {};
  std::sort(foreign.begin(), foreign.end());
  if (foreign.size() == 1) {
    return other_means(fmt::format("also holds {}, which is not part of the release", foreign[0]));
  }
  return other_means(
      fmt::format("also holds {} and {} more entries that are not part of the release", foreign[0],
                  foreign.size() - 1));
}

}  // namespace lumenwick::shell::installation

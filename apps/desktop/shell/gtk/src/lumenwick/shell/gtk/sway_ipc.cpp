#include "sway_ipc.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace lumenwick::shell::gtk {

namespace {

constexpr std::string_view kMagic = "i3-ipc";
constexpr std::uint32_t kRunCommand = 0;
// A reply larger than this is no answer to one command.
constexpr std::uint32_t kMaxReply = 64 * 1024;

// A file descriptor closed when it goes.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool receive_all(int fd, char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

const std::optional<std::filesystem::path>& sway_socket() {
  static const std::optional<std::filesystem::path> socket = []() {
    const char* path = std::getenv("SWAYSOCK");
    return path != nullptr && *path != '\0' ? std::optional<std::filesystem::path>(path)
                                            : std::nullopt;
  }();
  return socket;
}

std::string sway_move_command(unsigned long xid, int x, int y) {
  return fmt::format("[id={}] move absolute position {} {}", xid, x, y);
}

std::expected<void, std::string> sway_run(const std::filesystem::path& socket,
                                          std::string_view command) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket.string();
  if (path.size() >= sizeof address.sun_path)
    return std::unexpected(std::string("socket path too long"));
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(std::string("no socket"));
  // A compositor that does not answer within a second is not waited for.
  const timeval limit{1, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected(std::string("cannot connect to sway"));

  std::string message(kMagic);
  const auto put = [&](std::uint32_t value) {
    message.append(reinterpret_cast<const char*>(&value), sizeof value);
  };
  put(static_cast<std::uint32_t>(command.size()));
  put(kRunCommand);
  message.append(command);
  if (!send_all(fd.get(), message.data(), message.size()))
    return std::unexpected(std::string("sway did not take the command"));

  std::array<char, kMagic.size() + 8> header{};
  if (!receive_all(fd.get(), header.data(), header.size()) ||
      std::string_view(header.data(), kMagic.size()) != kMagic)
    return std::unexpected(std::string("sway gave no answer"));
  std::uint32_t length = 0;
  std::memcpy(&length, header.data() + kMagic.size(), sizeof length);
  if (length > kMaxReply) return std::unexpected(std::string("sway's answer is too long"));
  std::string reply(length, '\0');
  if (!receive_all(fd.get(), reply.data(), reply.size()))
    return std::unexpected(std::string("sway's answer was cut short"));
  const nlohmann::json answer = nlohmann::json::parse(reply, nullptr, false);
  if (!answer.is_array() || answer.empty() || !answer[0].is_object())
    return std::unexpected(std::string("sway's answer is unreadable"));
  if (answer[0].value("success", false)) return {};
  const auto error = answer[0].find("error");
  return std::unexpected(error != answer[0].end() && error->is_string()
                             ? error->get<std::string>()
                             : std::string("sway refused the command"));
}

}  // namespace lumenwick::shell::gtk

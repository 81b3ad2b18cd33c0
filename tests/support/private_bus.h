#pragma once
// A session bus of a test's own: a dbus-daemon listening on a socket in a directory the test
// owns, with a configuration of its own (no service directories, so that nothing installed on
// the machine is started on it), stopped by its process id.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace lumenwick::testing {

class PrivateBus {
 public:
  // Listens in `dir` (which must outlive the bus); waits up to 20 s for the daemon's address.
  explicit PrivateBus(const std::filesystem::path& dir);
  ~PrivateBus() { stop(); }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool missing() const { return missing_; }                // dbus-daemon is not installed
  const std::string& address() const { return address_; }  // empty: it did not come up
  void stop();

 private:
  pid_t pid_ = -1;
  bool missing_ = false;
  std::string address_;
};

}  // namespace lumenwick::testing

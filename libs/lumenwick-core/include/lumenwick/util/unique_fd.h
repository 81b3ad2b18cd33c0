#pragma once
// Ownership of one file descriptor: closed when the holder goes, moved but never copied.

#include <unistd.h>

#include <utility>

namespace lumenwick::util {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes over a descriptor the caller owns (a negative one holds nothing).
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  int release() { return std::exchange(fd_, -1); }
  // Closes now and answers close(2)'s result, which may report an error of a delayed write that
  // only shows here; 0 when nothing was held.
  int close() { return fd_ >= 0 ? ::close(std::exchange(fd_, -1)) : 0; }

 private:
  int fd_ = -1;
};

}  // namespace lumenwick::util

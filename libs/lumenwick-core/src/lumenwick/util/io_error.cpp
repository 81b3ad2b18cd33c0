#include "lumenwick/util/io_error.h"

#include <string.h>

#include <fmt/format.h>

namespace lumenwick::util {

std::string io_error_text(int err) {
  char buf[256];
  // GNU strerror_r: answers a pointer to the message (possibly not into buf).
  const char* message = ::strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", message != nullptr ? message : "Unknown error", err);
}

}  // namespace lumenwick::util

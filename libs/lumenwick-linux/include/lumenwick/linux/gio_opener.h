#pragma once
// Opens URLs with GIO's default handler for their scheme (no shell involved).

#include "lumenwick/platform/opener.h"

namespace lumenwick::linux_impl {

class GioOpener final : public platform::Opener {
 public:
  // Refuses every scheme but http, https, mailto and tel (platform::check_openable), then
  // launches the default application for the URI.
  std::expected<void, std::string> open_url(std::string_view url) override;
};

}  // namespace lumenwick::linux_impl

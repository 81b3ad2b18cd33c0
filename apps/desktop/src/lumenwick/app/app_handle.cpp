#include "lumenwick/app/app_handle.h"

#include "lumenwick/platform/diagnostics.h"

namespace lumenwick::app {

void AppHandle::diagnostic(std::string_view text) const {
  if (diagnostics) diagnostics->line(text);
}

}  // namespace lumenwick::app

#include "lumenwick/shell/gtk/listened_events.h"

namespace lumenwick::shell::gtk {

bool ListenedEvents::listened(std::string_view event) const {
  std::lock_guard lock(mutex_);
  return listeners_.contains(event);
}

void ListenedEvents::add(std::string_view event) {
  std::lock_guard lock(mutex_);
  const auto it = listeners_.find(event);
  if (it == listeners_.end())
    listeners_.emplace(std::string(event), 1);
  else
    ++it->second;
}

void ListenedEvents::remove(std::string_view event) {
  std::lock_guard lock(mutex_);
  const auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  if (--it->second == 0) listeners_.erase(it);
}

}  // namespace lumenwick::shell::gtk

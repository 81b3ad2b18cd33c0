#pragma once
// The names of the events that some page listens to, so that a thread with an event for the
// pages can tell, without waking the main loop, whether anyone would hear it.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace lumenwick::shell::gtk {

// Threads: any thread. The shell adds and removes listeners on the main thread as the pages
// listen, unlisten, load a new document or go away.
class ListenedEvents {
 public:
  bool listened(std::string_view event) const;
  void add(std::string_view event);
  void remove(std::string_view event);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::size_t, std::less<>> listeners_;
};

}  // namespace lumenwick::shell::gtk

#pragma once
// Desktop notifications: a title and a text shown to the user by the desktop's notification
// service. What the user allows is decided before this (notify::send applies the preferences);
// the notifier only shows.

#include <string_view>

namespace lumenwick::platform {

// Threads: any thread, at the same time. The driver thread shows its notices through it and the
// test command of the settings pane runs on a command thread. show() only hands the notification
// over: it never waits for the desktop, so the driver loop is never held up by it.
class Notifier {
 public:
  virtual ~Notifier() = default;

  // Shows one notification. Both texts are plain text and appear as given: a text that looks like
  // markup ("<b>", "&amp;") is shown as typed, never interpreted. Whether the desktop showed it
  // is not reported; a notification that cannot be shown is dropped.
  virtual void show(std::string_view title, std::string_view body) = 0;
};

}  // namespace lumenwick::platform

#pragma once
// Desktop notifications through libnotify (the org.freedesktop.Notifications service of the
// session bus). Every call to libnotify is a blocking D-Bus round trip, so none is made on the
// caller's thread: show() queues the notification and a worker thread of the notifier's own
// shows it.

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "lumenwick/platform/notifier.h"
#include "lumenwick/util/channel.h"

namespace lumenwick::linux_impl {

inline constexpr const char* kNotifyAppName = "Lumenwick";

// One per process: libnotify's state (its application name and its connection to the service) is
// process-wide. The worker initialises libnotify once, before its first notification, and
// releases it when it ends.
class LibnotifyNotifier final : public platform::Notifier {
 public:
  // `app_name`: the application name every notification carries.
  explicit LibnotifyNotifier(std::string app_name = kNotifyAppName);
  LibnotifyNotifier(const LibnotifyNotifier&) = delete;
  LibnotifyNotifier& operator=(const LibnotifyNotifier&) = delete;
  // Waits for the worker to show what is still queued and to end (each notification waits at
  // most for D-Bus's reply time-out).
  ~LibnotifyNotifier() override;

  // Any thread; never waits for the desktop. The body is sent escaped when the service reads
  // markup in bodies (it says so among its capabilities), so that it shows as typed.
  void show(std::string_view title, std::string_view body) override;

  struct Item {
    std::string title;
    std::string body;
  };

 private:
  util::Sender<Item> queue_;
  std::thread worker_;
};

// The body as the service must receive it to show `body` as typed: escaped (&, <, >, ' and ")
// when the service reads markup in bodies, unchanged otherwise.
std::string body_for_service(std::string_view body, bool service_reads_markup);

}  // namespace lumenwick::linux_impl

#pragma once
// A private session for the status-bar item's suite: a dbus-daemon on a socket of the test's own
// (with a configuration of its own, so that nothing installed on the machine is started on it),
// GLib's default main context run on a thread that stands in for the main thread, and a fake
// org.kde.StatusNotifierWatcher that also plays the host: it records the registrations and the
// label signals and reads the item over its own connection.

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/private_bus.h"

namespace lumenwick::testing {

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Runs GLib's default main context on a thread of its own until it goes.
class MainThread {
 public:
  MainThread();
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  // Runs `job` on that thread and waits until it has run.
  void run(const std::function<void()>& job);

 private:
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

struct Registration {
  std::string sender;   // the unique name that called
  std::string service;  // what it registered
};

// Serves org.kde.StatusNotifierWatcher on a connection and a main context of its own.
class FakeWatcher {
 public:
  explicit FakeWatcher(const std::string& address);
  ~FakeWatcher();
  FakeWatcher(const FakeWatcher&) = delete;
  FakeWatcher& operator=(const FakeWatcher&) = delete;

  // Connected, serving, and the owner of the watcher's name.
  bool ready() const { return ready_; }

  // Waits until `count` registrations came in; false after `timeout`.
  bool wait_for_registrations(std::size_t count, std::chrono::seconds timeout);
  std::vector<Registration> registrations() const;

  // Waits until an XAyatanaNewLabel signal carried `label`; false after `timeout`.
  bool wait_for_label(const std::string& label, std::chrono::seconds timeout);
  // The labels of every XAyatanaNewLabel signal so far, in order.
  std::vector<std::string> labels() const;
  // The names of every signal of an item's interface so far, in order; and a wait until there
  // are `count` of them (false after `timeout`).
  std::vector<std::string> item_signals() const;
  bool wait_for_item_signals(std::size_t count, std::chrono::seconds timeout);

  // A method call over this connection, answered or not within 5 s; the reply, or none with
  // the error's text in `error`.
  Variant call(const std::string& service, const char* path, const char* interface,
               const char* method, GVariant* parameters, const char* reply_type,
               std::string* error = nullptr);
  // One property of the item at `service`.
  Variant item_property(const std::string& service, const char* name);
  // Every property of the item at `service`, as an a{sv}.
  Variant item_properties(const std::string& service);

 private:
  struct State;
  struct ContextUnref {
    void operator()(GMainContext* c) const { g_main_context_unref(c); }
  };
  struct LoopUnref {
    void operator()(GMainLoop* l) const { g_main_loop_unref(l); }
  };

  std::shared_ptr<State> state_;
  std::unique_ptr<GMainContext, ContextUnref> context_;
  std::unique_ptr<GMainLoop, LoopUnref> loop_;
  GDBusConnection* connection_ = nullptr;
  bool ready_ = false;
  std::thread thread_;
};

}  // namespace lumenwick::testing

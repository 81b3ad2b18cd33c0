#pragma once
// A stand-in Secret Service (org.freedesktop.secrets, GDBus, in this process) on a private message
// bus: a dbus-daemon that the test starts on a socket of its own and stops by its process id.
//
// It starts as a keyring without a default collection, as on a desktop where none was made yet:
// the first store creates one, and that creation answers with a prompt that stands ("Choose
// password for new keyring") until the test completes it (or for good). Once the collection
// exists, items are stored, searched, read (plain sessions only) and deleted in memory.

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace lumenwick::testing {

// dbus-daemon listening on a socket in a temporary directory.
class PrivateSessionBus {
 public:
  // Empty when the daemon did not start.
  const std::string& address() const { return bus_.address(); }

 private:
  TempDir dir_;
  PrivateBus bus_{dir_.path()};
};

class FakeSecretService {
 public:
  // Serves on the bus at `address`; ready() tells whether it owns the service's name.
  explicit FakeSecretService(const std::string& address);
  ~FakeSecretService();
  FakeSecretService(const FakeSecretService&) = delete;
  FakeSecretService& operator=(const FakeSecretService&) = delete;

  bool ready() const { return ready_; }

  // Waits until a client has been shown the collection's prompt; false on time-out.
  bool wait_prompted(std::chrono::milliseconds timeout) const;
  // The user chose a password: the default collection exists and the prompt completes.
  void complete_prompt();

  // The secrets stored, by the "account" attribute of their items.
  std::map<std::string, std::string> secrets() const;

 private:
  struct Item {
    std::string path;
    std::map<std::string, std::string> attributes;
    std::string secret;
    std::string content_type;
    guint registration = 0;
  };

  static void on_call(GDBusConnection* connection, const gchar* sender, const gchar* path,
                      const gchar* interface, const gchar* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection* connection, const gchar* sender, const gchar* path,
                               const gchar* interface, const gchar* property, GError** error,
                               gpointer self);
  void call(const std::string& path, const std::string& interface, const std::string& method,
            GVariant* parameters, GDBusMethodInvocation* invocation);
  guint register_on(const char* path, int interface);  // on the service's thread
  // Runs `job` on the service's thread and waits for it.
  void on_service_thread(const std::function<void()>& job);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::thread thread_;
  bool ready_ = false;
  std::vector<guint> registrations_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool collection_ = false;
  bool prompted_ = false;
  std::vector<Item> items_;
  std::size_t next_item_ = 1;
};

}  // namespace lumenwick::testing

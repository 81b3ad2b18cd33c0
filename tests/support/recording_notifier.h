#pragma once
// A notifier that records the notifications it is asked to show instead of showing them.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lumenwick/platform/notifier.h"

namespace lumenwick::testing {

// Thread-safe (the test reads while the driver thread or a command shows).
class RecordingNotifier final : public platform::Notifier {
 public:
  struct Shown {
    std::string title;
    std::string body;
    friend bool operator==(const Shown&, const Shown&) = default;
  };

  void show(std::string_view title, std::string_view body) override;

  // Every notification shown, in order.
  std::vector<Shown> shown() const;
  // The titles only, in order.
  std::vector<std::string> titles() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
};

}  // namespace lumenwick::testing

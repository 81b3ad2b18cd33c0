#pragma once
// Diagnostic lines: one line of text per call, on standard error in production.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumenwick::platform {

class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  // Writes `text` followed by a line break.
  virtual void line(std::string_view text) = 0;
};

// Writes each line to standard error in one write.
class StderrDiagnostics final : public Diagnostics {
 public:
  void line(std::string_view text) override;
};

// For tests: keeps the lines. Thread-safe.
class CapturingDiagnostics final : public Diagnostics {
 public:
  void line(std::string_view text) override;
  std::vector<std::string> lines() const;
  bool contains(std::string_view text) const;  // some line equals `text`
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace lumenwick::platform

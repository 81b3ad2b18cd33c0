#pragma once
// Diagnostic lines: one line of text per call, on standard error in production.

#include <string_view>

namespace lumenwick::platform {

// Threads: any thread, several at once: the driver thread, its set-up thread, the pairing thread
// and the command tasks write lines.
class Diagnostics {
 public:
  virtual ~Diagnostics() = default;
  // Writes `text` followed by a line break.
  virtual void line(std::string_view text) = 0;
};

// Writes each line to standard error in one write, so lines of different threads never
// interleave.
class StderrDiagnostics final : public Diagnostics {
 public:
  void line(std::string_view text) override;
};

}  // namespace lumenwick::platform

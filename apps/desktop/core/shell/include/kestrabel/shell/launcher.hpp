#pragma once

// Opening an address or a file in the application the system has for it.
// The real launcher lives with the window (it needs the desktop session);
// FakeLauncher records what it was asked and can refuse.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestrabel/foundation/result.hpp"

namespace kestrabel::shell {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Success once the system has accepted the request; otherwise its error
  // text.
  virtual Result<void> open_uri(const std::string& uri) = 0;
};

class FakeLauncher final : public Launcher {
 public:
  Result<void> open_uri(const std::string& uri) override;

  // Every later request fails with `text` (none: succeeds).
  void refuse_with(std::optional<std::string> text);
  std::vector<std::string> opened() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> refusal_;
};

}  // namespace kestrabel::shell

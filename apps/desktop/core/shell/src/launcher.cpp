/*
 * A scripted launcher that logs addresses instead of opening them; a mutex guards both the log and
 * the refusal.
 */
#include "kestrabel/shell/launcher.hpp"

namespace kestrabel::shell {

Result<void> FakeLauncher::open_uri(const std::string& uri) {
  std::lock_guard lock(mutex_);
  // Logged before the refusal is looked at, so refused addresses appear too.
  opened_.push_back(uri);
  if (refusal_) return fail(*refusal_);
  return {};
}

void FakeLauncher::refuse_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(text);
}

std::vector<std::string> FakeLauncher::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace kestrabel::shell

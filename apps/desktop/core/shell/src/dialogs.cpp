/*
 * Scripted dialogs that show nothing: each call appends what it was asked to a log and, where an
 * answer is due, returns the preset one. A mutex covers the log, so calls may come from several
 * threads.
 */
#include "kestrabel/shell/dialogs.hpp"

namespace kestrabel::shell {

std::optional<std::vector<std::filesystem::path>> FakeDialogs::open(const OpenOptions& options) {
  std::lock_guard lock(mutex_);
  shown_.push_back(Shown{"open", MessageLevel::info, options.title, ""});
  return open_answer;
}

std::optional<std::filesystem::path> FakeDialogs::save(const SaveOptions& options) {
  std::lock_guard lock(mutex_);
  shown_.push_back(Shown{"save", MessageLevel::info, options.title, ""});
  return save_answer;
}

void FakeDialogs::message(MessageLevel level, const std::string& title, const std::string& text) {
  std::lock_guard lock(mutex_);
  shown_.push_back(Shown{"message", level, title, text});
}

bool FakeDialogs::confirm(MessageLevel level, const std::string& title, const std::string& text) {
  std::lock_guard lock(mutex_);
  shown_.push_back(Shown{"confirm", level, title, text});
  return confirm_answer;
}

std::vector<FakeDialogs::Shown> FakeDialogs::shown() const {
  // Returns a copy, so the caller can read it after the lock is gone.
  std::lock_guard lock(mutex_);
  return shown_;
}

}  // namespace kestrabel::shell

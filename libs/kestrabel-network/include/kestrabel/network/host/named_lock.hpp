#pragma once

// The host's named locks ("admissions", "desks", "the pairing code", ...):
// a mutex with a name and a poison flag, usable with std::lock_guard.
//
// Invariant: the flag starts clear, is set only when the lock is released
// while an exception unwinds through its holder, and is never cleared.
// Once set, every lock() releases the mutex again and throws PoisonedLock
// naming the lock: an ask that meets it ends without an answer, and a
// hosting command turns it into its failure text.

#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrabel::network {

// "poisoned lock: {name}"
class PoisonedLock : public std::runtime_error {
 public:
  explicit PoisonedLock(std::string_view name) : std::runtime_error("poisoned lock: " + std::string(name)) {}
};

class NamedLock {
 public:
  explicit NamedLock(std::string_view name) : name_(name) {}
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  void lock() {
    mutex_.lock();
    if (poisoned_.load()) {
      mutex_.unlock();
      throw PoisonedLock(name_);
    }
    unwinding_at_lock_ = std::uncaught_exceptions();
  }
  void unlock() {
    if (std::uncaught_exceptions() > unwinding_at_lock_) poisoned_.store(true);
    mutex_.unlock();
  }

  std::string_view name() const { return name_; }
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::string_view name_;  // static storage
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  int unwinding_at_lock_ = 0;  // written and read by the holder only
};

}  // namespace kestrabel::network

/*
 * Fills buffers with random bytes from the kernel or from a fixed script. process_random hands out
 * the source last set with set_process_random, or the system one when that is null.
 */
#include "kestrabel/foundation/random.hpp"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestrabel/foundation/os_error.hpp"

namespace kestrabel {

void SystemRandom::fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may deliver fewer bytes than asked for, so the loop continues after those already
    // filled.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No fallback: an id or key made from weaker bytes would be worse than
      // stopping.
      std::fprintf(stderr, "the system's secure random source failed: %s\n", os_error_text(errno).c_str());
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

FakeRandom::FakeRandom(std::vector<std::uint8_t> script) : script_(std::move(script)) {}

void FakeRandom::fill(std::span<std::uint8_t> out) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(out.size());
  // Once the script runs out the rest is zero: a script of two bytes asked for three gives both,
  // then 0.
  for (auto& b : out) b = next_ < script_.size() ? script_[next_++] : std::uint8_t{0};
}

std::vector<std::size_t> FakeRandom::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

namespace {
SystemRandom& system_random() {
  static SystemRandom source;
  return source;
}
std::atomic<RandomSource*> replaced{nullptr};
}  // namespace

RandomSource& process_random() {
  RandomSource* r = replaced.load(std::memory_order_acquire);
  return r != nullptr ? *r : system_random();
}

// The pointer is not owned, so the source must outlive its use. Release pairs with the acquire
// load, so readers see a fully built source.
void set_process_random(RandomSource* source) { replaced.store(source, std::memory_order_release); }

}  // namespace kestrabel

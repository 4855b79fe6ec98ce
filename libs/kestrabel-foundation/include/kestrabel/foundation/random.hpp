#pragma once

// The secure random source, behind an interface tests can replace.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace kestrabel {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills `out` with random bytes. Never fails: a real source that cannot
  // deliver aborts the process with a message naming the system error (there
  // is no weaker fallback).
  virtual void fill(std::span<std::uint8_t> out) = 0;
};

// The operating system's cryptographic source (getrandom(2)).
class SystemRandom final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override;
};

// A deterministic source for tests: hands out `script` byte by byte (then
// zeros once it is used up) and records the size of every request.
class FakeRandom final : public RandomSource {
 public:
  explicit FakeRandom(std::vector<std::uint8_t> script = {});
  void fill(std::span<std::uint8_t> out) override;

  std::vector<std::size_t> requests() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> script_;
  std::size_t next_ = 0;
  std::vector<std::size_t> requests_;
};

// The source the process uses (SystemRandom unless replaced).
RandomSource& process_random();
// Replaces the process's source (nullptr restores the system one). Tests
// only; the source must outlive its use.
void set_process_random(RandomSource* source);

// Replaces the process's source for one scope.
class ScopedRandom {
 public:
  explicit ScopedRandom(RandomSource& source) { set_process_random(&source); }
  ~ScopedRandom() { set_process_random(nullptr); }
  ScopedRandom(const ScopedRandom&) = delete;
  ScopedRandom& operator=(const ScopedRandom&) = delete;
};

}  // namespace kestrabel

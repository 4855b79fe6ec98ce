#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "kestrabel/foundation/sha256.hpp"

namespace kestrabel {

// SHA-256 of bytes handed over in order, computed on a thread of its own so
// that whoever produces them goes on meanwhile. Bytes are either moved in or
// lent: lent bytes must stay unchanged until wait() or finish() returns. At
// most kQueued handovers wait at a time; one more waits for room, so memory
// stays bounded however fast bytes come.
class Sha256Behind {
 public:
  static constexpr std::size_t kQueued = 8;

  Sha256Behind();
  // Goes on from a digest already begun.
  explicit Sha256Behind(Sha256 begun);
  ~Sha256Behind();
  Sha256Behind(const Sha256Behind&) = delete;
  Sha256Behind& operator=(const Sha256Behind&) = delete;

  void add(std::vector<std::uint8_t> bytes);
  void lend(std::span<const std::uint8_t> bytes);
  // Returns once every byte handed over so far is in the digest.
  void wait();
  // The digest of everything handed over; once.
  Sha256::Digest finish();

 private:
  struct Handed {
    std::vector<std::uint8_t> owned;
    std::span<const std::uint8_t> bytes;
  };
  void hand(Handed handed);
  void run();

  Sha256 digest_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Handed> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kestrabel

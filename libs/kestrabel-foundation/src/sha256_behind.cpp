/*
 * Hashes bytes on a background thread, in the order they are handed over. add takes the bytes
 * over, while lent bytes must stay valid and unchanged until wait or finish returns. Both block
 * while the queue is full.
 */
#include "kestrabel/foundation/sha256_behind.hpp"

namespace kestrabel {

Sha256Behind::Sha256Behind() : thread_([this] { run(); }) {}

Sha256Behind::Sha256Behind(Sha256 begun) : digest_(std::move(begun)), thread_([this] { run(); }) {}

Sha256Behind::~Sha256Behind() {
  {
    std::lock_guard hold(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void Sha256Behind::add(std::vector<std::uint8_t> bytes) {
  Handed handed{std::move(bytes), {}};
  // Taken from the moved-in vector; later moves of the vector keep its heap buffer, so the view
  // stays valid.
  handed.bytes = handed.owned;
  hand(std::move(handed));
}

void Sha256Behind::lend(std::span<const std::uint8_t> bytes) { hand(Handed{{}, bytes}); }

void Sha256Behind::hand(Handed handed) {
  {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [&] { return queue_.size() < kQueued; });
    queue_.push_back(std::move(handed));
  }
  changed_.notify_all();
}

void Sha256Behind::wait() {
  std::unique_lock hold(mutex_);
  changed_.wait(hold, [&] { return queue_.empty() && !busy_; });
}

Sha256::Digest Sha256Behind::finish() {
  wait();
  return digest_.finish();
}

// The digest is touched only here while bytes are queued or in hand, and by
// finish() once none are.
void Sha256Behind::run() {
  std::unique_lock hold(mutex_);
  for (;;) {
    changed_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
    // Stopping alone does not end the loop: bytes still queued are hashed first.
    if (queue_.empty()) return;
    Handed handed = std::move(queue_.front());
    queue_.pop_front();
    // Set under the same lock as the pop, so wait cannot mistake a piece in hand for finished
    // work.
    busy_ = true;
    hold.unlock();
    changed_.notify_all();
    digest_.update(handed.bytes);
    handed = {};
    hold.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace kestrabel

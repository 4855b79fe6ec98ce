/*
 * A blocking queue of mDNS events: producers push under one mutex and wake the waiters, and
 * consumers take events in arrival order. Closing refuses further pushes but leaves queued events
 * readable, so next returns nothing only once the stream is both closed and drained.
 */
#include "kestrabel/network/mdns/responder.hpp"

namespace kestrabel::network::mdns {

std::optional<MdnsEvent> EventStream::next() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return !events_.empty() || closed_; });
  if (events_.empty()) return std::nullopt;
  MdnsEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

std::optional<MdnsEvent> EventStream::next_for(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, wait, [&] { return !events_.empty() || closed_; });
  // Empty here means that the wait ran out or that the stream closed; ended tells the two apart.
  if (events_.empty()) return std::nullopt;
  MdnsEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

bool EventStream::ended() const {
  std::lock_guard lock(mutex_);
  return closed_ && events_.empty();
}

void EventStream::push(MdnsEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    events_.push_back(std::move(event));
  }
  ready_.notify_all();
}

void EventStream::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

}  // namespace kestrabel::network::mdns

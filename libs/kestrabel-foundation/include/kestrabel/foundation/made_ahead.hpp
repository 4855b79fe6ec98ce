#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kestrabel {

// Items 0..n-1 made in order on a thread of their own while the caller uses
// the ones made before, so that a serial consumer (a run of inserts) never
// makes them itself. At most `ahead` are made and not yet taken: each lives
// in a slot that the one `ahead` places later reuses, so memory stays
// bounded however many there are, and a slot's room is kept from item to
// item. Without a thread to be had, take() makes each item itself.
template <class T>
class MadeAhead {
 public:
  using Make = std::function<void(std::size_t, T&)>;

  MadeAhead(std::size_t n, std::size_t ahead, Make make)
      : n_(n), slots_(std::max<std::size_t>(ahead, 1)), make_(std::move(make)) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // Made by take() instead.
    }
  }
  ~MadeAhead() {
    stopping_.store(true);
    released_.fetch_add(slots_.size());
    released_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  MadeAhead(const MadeAhead&) = delete;
  MadeAhead& operator=(const MadeAhead&) = delete;

  // Item i, taken in order (0, 1, ...); it stays as made until the next take.
  T& take(std::size_t i) {
    T& slot = slots_[i % slots_.size()];
    if (!thread_.joinable()) {
      make_(i, slot);
      return slot;
    }
    // Either side wakes the other only when it waits: a wake per item would
    // cost more than the item.
    released_.store(i);
    if (const std::size_t wanted = wanted_.load(); wanted != 0 && i >= wanted) released_.notify_one();
    if (made_.load() <= i) {
      taking_.store(true);
      for (std::size_t made = made_.load(); made <= i; made = made_.load()) made_.wait(made);
      taking_.store(false);
    }
    return slot;
  }

 private:
  void run() {
    const std::size_t room = slots_.size();
    for (std::size_t i = 0; i < n_; ++i) {
      // Slot i % room is free once the caller has moved past the item before
      // it in the slot. Once full, this waits until half the slots are free.
      if (i >= released_.load() + room) {
        const std::size_t wanted = i + 1 + room / 2 - room;
        wanted_.store(std::max<std::size_t>(wanted, 1));
        for (std::size_t released = released_.load(); released < wanted && !stopping_.load();
             released = released_.load()) {
          released_.wait(released);
        }
        wanted_.store(0);
      }
      if (stopping_.load()) return;
      make_(i, slots_[i % room]);
      made_.store(i + 1);
      if (taking_.load()) made_.notify_one();
    }
  }

  const std::size_t n_;
  std::vector<T> slots_;
  Make make_;
  std::atomic<std::size_t> made_{0};      // items made so far
  std::atomic<std::size_t> released_{0};  // the item the caller takes now: those before it are free
  std::atomic<std::size_t> wanted_{0};    // what released_ must reach for the maker to go on; 0: it goes on
  std::atomic<bool> taking_{false};       // the caller waits for an item
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace kestrabel

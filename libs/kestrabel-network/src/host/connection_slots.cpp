/*
 * Bounds the host's connections in two ways: a SlotTable counts them per address key against a
 * limit and refuses at once, while a ConnectionGate has a fixed number of permits and queues
 * callers until one is free. Slots and permits give back what they hold when destroyed or assigned
 * over.
 */
#include "kestrabel/network/host/connection_slots.hpp"

namespace kestrabel::network {

std::map<AddressKey, std::uint64_t> SlotTable::snapshot() {
  std::lock_guard lock(mutex);
  return counts;
}

ConnectionSlot::ConnectionSlot(std::shared_ptr<SlotTable> table, AddressKey key)
    : table_(std::move(table)), key_(key) {}

ConnectionSlot& ConnectionSlot::operator=(ConnectionSlot&& other) noexcept {
  if (this != &other) {
    give_back();
    table_ = std::move(other.table_);
    key_ = other.key_;
  }
  return *this;
}

ConnectionSlot::~ConnectionSlot() { give_back(); }

void ConnectionSlot::give_back() {
  if (!table_) return;
  {
    std::lock_guard lock(table_->mutex);
    auto it = table_->counts.find(key_);
    if (it != table_->counts.end()) {
      // The last slot removes its entry, so the table does not grow with every address ever seen.
      if (it->second <= 1) {
        table_->counts.erase(it);
      } else {
        --it->second;
      }
    }
  }
  table_.reset();
}

std::optional<ConnectionSlot> connection_slot(const std::shared_ptr<SlotTable>& table, const AddressKey& key,
                                              std::uint64_t limit) {
  std::lock_guard lock(table->mutex);
  auto& count = table->counts[key];
  if (count < limit) {
    ++count;
    return ConnectionSlot(table, key);
  }
  // The lookup above creates a zero count for a new key, which must not stay behind when the limit
  // is 0.
  if (count == 0) table->counts.erase(key);
  return std::nullopt;
}

ConnectionGate::Permit& ConnectionGate::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    if (gate_) gate_->give_back();
    gate_ = std::move(other.gate_);
  }
  return *this;
}

ConnectionGate::Permit::~Permit() {
  if (gate_) gate_->give_back();
}

void ConnectionGate::enqueue(Waiter waiter) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    // Unlocked first, because a waiter may drop its permit at once, and give_back takes this same
    // mutex.
    lock.unlock();
    waiter(Permit{});
    return;
  }
  if (available_ > 0) {
    --available_;
    lock.unlock();
    waiter(Permit{shared_from_this()});
    return;
  }
  waiters_.push_back(std::move(waiter));
}

void ConnectionGate::give_back() {
  std::unique_lock lock(mutex_);
  if (!waiters_.empty() && !closed_) {
    // The longest waiting caller is served first, and available_ stays as it is: at 0 with two
    // waiting, one return leaves 0 and one waiting.
    Waiter next = std::move(waiters_.front());
    waiters_.pop_front();
    lock.unlock();
    next(Permit{shared_from_this()});  // the permit passes straight on
    return;
  }
  ++available_;
}

void ConnectionGate::close() {
  std::deque<Waiter> waiting;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiting.swap(waiters_);
  }
  // Those still queued get an empty permit, which tells them to give up.
  for (auto& w : waiting) w(Permit{});
}

std::uint64_t ConnectionGate::available() {
  std::lock_guard lock(mutex_);
  return available_;
}

}  // namespace kestrabel::network

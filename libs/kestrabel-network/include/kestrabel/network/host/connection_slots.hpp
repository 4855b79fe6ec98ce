#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>

#include "kestrabel/network/host/address_key.hpp"

namespace kestrabel::network {

// Open connections per key. Invariant: an entry exists only while its count
// is at least 1, so the table holds only peers with open connections.
struct SlotTable {
  std::mutex mutex;
  std::map<AddressKey, std::uint64_t> counts;

  std::map<AddressKey, std::uint64_t> snapshot();
};

// One unit of a key's count, given back when dropped. Moved, never copied.
class ConnectionSlot {
 public:
  ConnectionSlot(std::shared_ptr<SlotTable> table, AddressKey key);
  ConnectionSlot(ConnectionSlot&& other) noexcept = default;
  ConnectionSlot& operator=(ConnectionSlot&& other) noexcept;
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;
  ~ConnectionSlot();

 private:
  void give_back();
  std::shared_ptr<SlotTable> table_;
  AddressKey key_;
};

// A slot when the key's count is below `limit` (the count then one higher);
// nothing, and the table unchanged, when it has reached it.
std::optional<ConnectionSlot> connection_slot(const std::shared_ptr<SlotTable>& table, const AddressKey& key,
                                              std::uint64_t limit);

// The connection gate: a counting semaphore of permits, one per open
// connection, that the accept loops wait on. Closing it refuses every
// further acquisition and wakes the waiters with false.
class ConnectionGate : public std::enable_shared_from_this<ConnectionGate> {
 public:
  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<ConnectionGate> gate) : gate_(std::move(gate)) {}
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& other) noexcept;
    ~Permit();
    explicit operator bool() const { return gate_ != nullptr; }

   private:
    std::shared_ptr<ConnectionGate> gate_;
  };

  explicit ConnectionGate(std::uint64_t permits) : available_(permits) {}

  // Completes with a permit (empty once the gate is closed), at once when one
  // is free, else when a permit is given back.
  template <class Token>
  auto async_acquire(boost::asio::any_io_executor executor, Token&& token) {
    return boost::asio::async_initiate<Token, void(Permit)>(
        [self = shared_from_this(), executor](auto handler) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          self->enqueue([shared, executor](Permit permit) mutable {
            auto ex = boost::asio::get_associated_executor(*shared, executor);
            boost::asio::post(
                ex, [shared, p = std::make_shared<Permit>(std::move(permit))]() mutable { (*shared)(std::move(*p)); });
          });
        },
        token);
  }

  void close();
  std::uint64_t available();

 private:
  using Waiter = std::function<void(Permit)>;
  void enqueue(Waiter waiter);
  void give_back();

  std::mutex mutex_;
  std::uint64_t available_;
  bool closed_ = false;
  std::deque<Waiter> waiters_;
};

}  // namespace kestrabel::network

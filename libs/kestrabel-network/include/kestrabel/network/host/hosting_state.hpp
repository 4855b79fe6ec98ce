#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>  // before Asio's awaitable, which uses std::exchange
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/network/ask.hpp"
#include "kestrabel/network/host/admissions.hpp"
#include "kestrabel/network/host/ask_registry.hpp"
#include "kestrabel/network/host/knock_windows.hpp"
#include "kestrabel/network/host/named_lock.hpp"
#include "kestrabel/network/offer.hpp"
#include "kestrabel/network/pairing_code.hpp"
#include "kestrabel/network/reply.hpp"
#include "kestrabel/network/secret.hpp"

namespace kestrabel::network {

struct HostConfig {
  std::uint64_t max_connections = 256;
  std::uint64_t per_address = 64;
  std::uint64_t per_prefix = 128;
  std::chrono::nanoseconds header_read = std::chrono::seconds(15);
  std::chrono::nanoseconds unadmitted_time = std::chrono::seconds(15);
  std::chrono::nanoseconds admitted_time = std::chrono::seconds(600);
  std::chrono::nanoseconds admitted_idle = std::chrono::seconds(30);
  std::uint16_t port = 0;
};

struct DeskQuestion {
  std::string criterion;
  std::uint32_t criterion_version = 0;
};

// Who asks over an admitted connection; none for a peer channel.
struct AskIdentity {
  std::string judge;
  std::string decision;
};

// The hosting part: what the desks offer and how asks are answered. Hosting
// implements it with its own locks ("store", then "desks"); the server calls
// it with none of its own locks held.
class HostingPart {
 public:
  virtual ~HostingPart() = default;
  // The criterion of the open desk of a decision, or nothing.
  virtual std::optional<DeskQuestion> read_desk_question(std::string_view decision) = 0;
  // One offer per open desk, in desk order.
  virtual std::vector<Offer> list_offers() = 0;
  // The reply to one ask; a refusal is a Reply refused. Never fails.
  virtual Reply answer_ask(Ask ask, const std::optional<AskIdentity>& who) = 0;
  // answer_ask for the connection's task, completing on the runtime: a part
  // whose answer blocks (reading files) runs that work elsewhere, e.g. with
  // on_blocking_pool, so the worker thread serves other connections
  // meanwhile. By default answer_ask, inline.
  virtual boost::asio::awaitable<Reply> answer_ask_on(Ask ask, std::optional<AskIdentity> who);
  // Whether the judge holds a lease of the decision (a longer allowance
  // before its quiet admission stops blocking a new one).
  virtual bool holds_lease(std::string_view decision, std::string_view judge) {
    (void)decision;
    (void)judge;
    return false;
  }
};

// The host's blocking pool, one per process: as many threads as the machine
// has processors (4 when it reports none).
boost::asio::thread_pool& host_blocking_pool();

// The task that on_blocking_pool spawns: `work`, kept in its own frame.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_work(F work) {
  co_return work();
}

// Runs `work` on the blocking pool while the calling task waits without
// holding its thread; the task resumes on its own executor. Temporaries stay
// out of the co_await expression: g++ 12 destroys some of them twice.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(F work) {
  using T = std::invoke_result_t<F&>;
  boost::asio::awaitable<T> job = run_work(std::move(work));
  auto spawned = boost::asio::co_spawn(host_blocking_pool().get_executor(), std::move(job), boost::asio::use_awaitable);
  T value = co_await std::move(spawned);
  co_return value;
}

// The host's shared state, one per server, handed to every route. Each
// member that changes sits behind its own lock; a lock is held only for map
// work, never during cryptography, sealing or waiting, and never together
// with another of these locks (peer secrets inside admissions excepted, when
// confirming).
struct HostingState {
  HostingState(std::shared_ptr<HostingPart> part, HostConfig cfg, const Clock& clk);

  const HostConfig config;
  const std::shared_ptr<HostingPart> hosting;
  const Clock& clock;

  NamedLock admissions_lock{"admissions"};
  Admissions admissions;
  NamedLock peer_secrets_lock{"peer secrets"};
  std::map<std::string, Secret32> peer_secrets;
  // The peer secrets a peer step may answer for, by name in key order: a
  // copy taken under "peer secrets".
  std::map<std::string, Secret32> held_peer_secrets();
  NamedLock code_lock{"the pairing code"};
  PairingCode pairing_code;
  NamedLock sources_lock{"sources"};
  KnockWindows knock_windows;
  // Large /ask uploads in flight, by token; its lock is never held with another.
  const std::shared_ptr<AskRegistry> ask_registry = std::make_shared<AskRegistry>();

  Monotonic now() const { return clock.monotonic(); }
};

}  // namespace kestrabel::network

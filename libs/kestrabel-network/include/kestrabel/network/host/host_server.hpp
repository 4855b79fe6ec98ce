#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/foundation/result.hpp"
#include "kestrabel/network/host/connection_slots.hpp"
#include "kestrabel/network/host/hosting_state.hpp"

namespace kestrabel::network {

// The most body the /pair route reads.
inline constexpr std::size_t PAIR_BODY_CAP = 65'536;
// The most a request head may take, and the longest target served.
inline constexpr std::size_t kHeadLimit = 8'192 + 100 * 4'096;
inline constexpr std::size_t kTargetLimit = 65'534;
inline constexpr std::size_t kFieldLimit = 100;

// The connection limits a running server keeps, shared by its accept loops;
// held here only so that they can be looked at.
struct ConnectionLimits {
  std::shared_ptr<ConnectionGate> gate;
  std::shared_ptr<SlotTable> address_slots;
  std::shared_ptr<SlotTable> prefix_slots;
  // Connections being served; each holds one of the gate's permits.
  std::shared_ptr<std::atomic<std::uint64_t>> open;
};

struct HostServer {
  boost::asio::ip::tcp::endpoint address;  // 0.0.0.0 and the port taken
  std::shared_ptr<HostingState> state;
  bool ipv6 = false;  // whether [::] listens on the same port
  ConnectionLimits limits;
};

// Opens the listeners (0.0.0.0, then [::] IPv6-only at the same port when
// that opens) and detaches their accept loops on `executor`. Nothing stops
// the server: it serves until the executor ends. A failure of the IPv4
// listener is the operating system's error; of the IPv6 one, nothing.
Result<HostServer> bind_host_server(boost::asio::any_io_executor executor, std::shared_ptr<HostingPart> hosting,
                                    HostConfig config, const Clock& clock = process_clock());

// The one server of the process: the first successful start binds it; a
// start while it runs, or racing the one that binds it, gets that server's
// address and state. A failed start keeps nothing, so the next one tries
// again.
Result<HostServer> start_host_server(boost::asio::any_io_executor executor, std::shared_ptr<HostingPart> hosting,
                                     HostConfig config, const Clock& clock = process_clock());

}  // namespace kestrabel::network

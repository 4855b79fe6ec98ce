#pragma once

// An mDNS responder and browser (multicast DNS with DNS-SD service
// discovery): register and unregister services, browse a service type as a
// stream of events. Two implementations stand behind MdnsResponder: the one
// of this machine's network interfaces (start_socket_responder) and an
// in-memory one for tools and tests (memory_responder.hpp).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "kestrabel/foundation/result.hpp"

namespace kestrabel::network::mdns {

using IpAddress = boost::asio::ip::address;

// One DNS-SD text property: "key=value", or "key" alone (no value).
struct TxtProperty {
  std::string key;
  std::optional<std::string> value;
  friend bool operator==(const TxtProperty&, const TxtProperty&) = default;
};

// A service to announce. The addresses are the responder's: those of the
// machine's interfaces at registration.
struct AdvertisedService {
  std::string instance;      // "ABCD1234"
  std::string service_type;  // "_kestrabel._tcp.local."
  std::string host_name;     // "ABCD1234.local."
  std::uint16_t port = 0;
  std::vector<TxtProperty> txt;

  // The full service instance name, as browsing reports it: the instance
  // (a "." or "\" in it escaped by "\"), ".", the service type.
  std::string full_name() const;
};

struct MdnsEvent {
  enum class Kind { SearchStarted, ServiceFound, ServiceResolved, ServiceRemoved, SearchStopped };
  Kind kind = Kind::SearchStarted;
  std::string service_type;
  std::string full_name;  // found, resolved, removed
  // Resolved only: every address of the service's host, the port, the TXT.
  std::vector<IpAddress> addresses;
  std::uint16_t port = 0;
  std::vector<TxtProperty> txt;
};

// The events of one browse. Thread-safe; next() blocks until an event
// arrives or the responder ends the stream.
class EventStream {
 public:
  // The next event, or nothing once the stream has ended and is drained.
  std::optional<MdnsEvent> next();
  // As next(), giving up after the wait (nothing, and ended() still false).
  std::optional<MdnsEvent> next_for(std::chrono::milliseconds wait);
  bool ended() const;

  void push(MdnsEvent event);
  void close();

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<MdnsEvent> events_;
  bool closed_ = false;
};

class MdnsResponder {
 public:
  virtual ~MdnsResponder() = default;
  // Starts browsing the type ("_kestrabel._tcp.local."); the stream begins
  // with SearchStarted.
  virtual Result<std::shared_ptr<EventStream>> browse(std::string_view service_type) = 0;
  // Hands the service to the responder, which probes for its names, then
  // announces it and answers for it.
  virtual Result<void> register_service(const AdvertisedService& service) = 0;
  // Withdraws a registered service (goodbye packets); not awaited.
  virtual Result<void> unregister_service(std::string_view full_name) = 0;
  // Ends every stream and the responder's own threads.
  virtual void shutdown() = 0;
};

using ResponderStarter = std::function<Result<std::unique_ptr<MdnsResponder>>()>;

// The responder of this machine: UDP port 5353 on 224.0.0.251 and ff02::fb
// on every interface that is up, multicast and not loopback, with threads of
// its own. Fails when neither an IPv4 nor an IPv6 socket can be set up.
Result<std::unique_ptr<MdnsResponder>> start_socket_responder();

// The addresses of the interfaces that are up, multicast and not loopback.
std::vector<IpAddress> interface_addresses();

}  // namespace kestrabel::network::mdns

// The responder of this machine's interfaces: the engine driven by one
// thread over two UDP sockets on port 5353 (IPv4 and IPv6), each joined to
// the mDNS group on every interface that is up, multicast and not loopback.
// Both sockets share the port with any other responder of the machine
// (SO_REUSEADDR and SO_REUSEPORT).

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "mdns/engine.hpp"
#include "kestrabel/foundation/os_error.hpp"

namespace kestrabel::network::mdns {

namespace {

struct Interface {
  unsigned index = 0;
  std::vector<IpAddress> addresses;
};

// getifaddrs gives one entry per address, so entries are grouped by interface index: one IPv4 and
// two IPv6 addresses on one card become a single Interface with three addresses. A failed listing
// returns an empty vector, just like a machine with no usable interface.
std::vector<Interface> usable_interfaces() {
  std::vector<Interface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    const unsigned flags = i->ifa_flags;
    if ((flags & IFF_UP) == 0 || (flags & IFF_MULTICAST) == 0 || (flags & IFF_LOOPBACK) != 0) continue;
    const unsigned index = if_nametoindex(i->ifa_name);
    // Zero means the name no longer maps to an interface, for instance because it went away after
    // the listing.
    if (index == 0) continue;
    IpAddress address;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      address = boost::asio::ip::address_v4(ntohl(sin->sin_addr.s_addr));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      boost::asio::ip::address_v6::bytes_type b{};
      std::memcpy(b.data(), &sin6->sin6_addr, 16);
      address = boost::asio::ip::address_v6(b);
    } else {
      continue;
    }
    auto it = std::find_if(out.begin(), out.end(), [&](const Interface& x) { return x.index == index; });
    if (it == out.end()) it = out.insert(out.end(), Interface{index, {}});
    it->addresses.push_back(address);
  }
  freeifaddrs(list);
  return out;
}

// Engine deadlines and the loop's waits share this steady clock, so a change of the wall clock
// does not move them.
Millis now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Non-blocking mode lets receive_from read until the socket is drained. The sharing options are
// set here because they must be in place before the callers bind.
int shared_socket(int family) {
  const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  return fd;
}

// Returns -1 if the socket cannot be made or bound. A failed join is ignored, so one unwilling
// interface does not cost the others their socket.
int open_v4(const std::vector<Interface>& interfaces) {
  const int fd = shared_socket(AF_INET);
  if (fd < 0) return -1;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(MDNS_PORT);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    close(fd);
    return -1;
  }
  const int ttl = 255;
  // Looping back lets other mDNS programs on this same machine hear what is sent.
  const unsigned char loop = 1;
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
  for (const auto& i : interfaces) {
    ip_mreqn join{};
    inet_pton(AF_INET, "224.0.0.251", &join.imr_multiaddr);
    join.imr_ifindex = static_cast<int>(i.index);
    setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join);
  }
  return fd;
}

int open_v6(const std::vector<Interface>& interfaces) {
  const int fd = shared_socket(AF_INET6);
  if (fd < 0) return -1;
  const int one = 1;
  // Without this, Linux by default lets a wildcard IPv6 socket cover IPv4 as well, which would
  // overlap with the socket of open_v4.
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_port = htons(MDNS_PORT);
  any.sin6_addr = in6addr_any;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    close(fd);
    return -1;
  }
  const int hops = 255;
  setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
  setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &one, sizeof one);
  for (const auto& i : interfaces) {
    ipv6_mreq join{};
    inet_pton(AF_INET6, "ff02::fb", &join.ipv6mr_multiaddr);
    join.ipv6mr_interface = i.index;
    setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &join, sizeof join);
  }
  return fd;
}

// Callers and the loop thread share the engine under mutex_. A caller changes the engine, releases
// the lock and pokes the thread, which leaves poll and sends what the engine has ready. Only the
// thread sends while it runs, and shutdown sends the rest after joining it, so the sockets have
// one sender at a time.
class SocketResponder final : public MdnsResponder {
 public:
  SocketResponder(int v4, int v6, int wake, std::vector<Interface> interfaces)
      : v4_(v4), v6_(v6), wake_(wake), interfaces_(std::move(interfaces)), engine_(std::random_device{}()) {
    // Started in the body, when the members are initialised, because loop uses the mutex and the
    // engine at once.
    thread_ = std::thread([this] { loop(); });
  }
  ~SocketResponder() override { shutdown(); }

  Result<std::shared_ptr<EventStream>> browse(std::string_view service_type) override {
    auto stream = std::make_shared<EventStream>();
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return fail("the mDNS responder has stopped");
      KESTRABEL_TRY_VOID(parse_dns_name(service_type));
      engine_.add_browse(service_type, stream, now_ms());
    }
    poke();
    return stream;
  }

  Result<void> register_service(const AdvertisedService& service) override {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return fail("the mDNS responder has stopped");
      std::vector<IpAddress> addresses;
      // Listed afresh for each registration, so the service carries the addresses of this moment,
      // while interfaces_ stays as it was at the start.
      for (const auto& i : usable_interfaces()) {
        for (const auto& a : i.addresses) {
          // An address counts only if the socket of its family is open: with v6_ at -1, a machine
          // that has only IPv6 addresses gets the failure below.
          if ((a.is_v4() && v4_ >= 0) || (a.is_v6() && v6_ >= 0)) addresses.push_back(a);
        }
      }
      if (addresses.empty()) return fail("this machine has no network interface to announce on");
      KESTRABEL_TRY_VOID(engine_.add_service(service, addresses, now_ms()));
    }
    poke();
    return {};
  }

  Result<void> unregister_service(std::string_view full_name) override {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return fail("the mDNS responder has stopped");
      if (!engine_.holds(full_name)) return fail("that service is not registered");
      engine_.remove_service(full_name, now_ms());
    }
    poke();
    return {};
  }

  // The order matters: the flag turns new calls away, the join leaves this thread the sole user of
  // the sockets, the last packets go out, and only then are the descriptors closed. The lock is
  // released before the join because the loop needs it to see the flag.
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
    }
    poke();
    if (thread_.joinable()) thread_.join();
    std::vector<Outgoing> last;
    {
      std::lock_guard lock(mutex_);
      engine_.close_streams();
      last = engine_.take_outgoing();  // goodbyes handed in just before the stop
    }
    send_all(std::move(last));
    for (int fd : {v4_, v6_, wake_}) {
      if (fd >= 0) close(fd);
    }
    v4_ = v6_ = wake_ = -1;
  }

 private:
  // Adding to the eventfd makes it readable, which ends the poll. Several pokes before the thread
  // reads it add up and cost one wake-up.
  void poke() {
    const std::uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
      // The counter is full only when the thread is far behind; it wakes anyway.
    }
  }

  // A packet with a destination goes to that peer alone; one without goes to the multicast group
  // on each interface, once per address family the interface has. Send errors are ignored, and a
  // packet for a family without a socket is dropped.
  void send_all(std::vector<Outgoing> packets) {
    for (const auto& p : packets) {
      if (p.to) {
        if (p.to->address.is_v4() && v4_ >= 0) {
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_port = htons(p.to->port);
          to.sin_addr.s_addr = htonl(p.to->address.to_v4().to_uint());
          sendto(v4_, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        } else if (p.to->address.is_v6() && v6_ >= 0) {
          sockaddr_in6 to{};
          to.sin6_family = AF_INET6;
          to.sin6_port = htons(p.to->port);
          const auto b = p.to->address.to_v6().to_bytes();
          std::memcpy(&to.sin6_addr, b.data(), 16);
          // A link-local IPv6 address is ambiguous without its interface, so the scope id has to
          // travel with it; receive_from stores it in the peer.
          to.sin6_scope_id = static_cast<std::uint32_t>(p.to->address.to_v6().scope_id());
          sendto(v6_, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        continue;
      }
      for (const auto& i : interfaces_) {
        const bool has_v4 = std::any_of(i.addresses.begin(), i.addresses.end(), [](const IpAddress& a) { return a.is_v4(); });
        if (v4_ >= 0 && has_v4) {
          ip_mreqn via{};
          via.imr_ifindex = static_cast<int>(i.index);
          // The outgoing interface is a setting of the socket, so it must be chosen before each
          // send, or the packet leaves by the one chosen last.
          setsockopt(v4_, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_port = htons(MDNS_PORT);
          inet_pton(AF_INET, "224.0.0.251", &to.sin_addr);
          sendto(v4_, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
        const bool has_v6 = std::any_of(i.addresses.begin(), i.addresses.end(), [](const IpAddress& a) { return a.is_v6(); });
        if (v6_ >= 0 && has_v6) {
          const unsigned index = i.index;
          setsockopt(v6_, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
          sockaddr_in6 to{};
          to.sin6_family = AF_INET6;
          to.sin6_port = htons(MDNS_PORT);
          inet_pton(AF_INET6, "ff02::fb", &to.sin6_addr);
          to.sin6_scope_id = index;
          sendto(v6_, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
      }
    }
  }

  // Must be called with mutex_ held, as it feeds the engine. It takes at most 64 datagrams per
  // call, so a busy socket cannot keep the lock for good; what is left makes the next poll return
  // at once.
  void receive_from(int fd, Millis now) {
    std::vector<std::uint8_t> buffer(MAX_PACKET);
    for (int n = 0; n < 64; ++n) {
      sockaddr_storage from{};
      socklen_t from_length = sizeof from;
      const ssize_t got =
          recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
      // Normally this means the socket is drained. An empty datagram gives zero instead and is
      // still handed to the engine.
      if (got < 0) return;
      Peer peer;
      if (from.ss_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(&from);
        peer = Peer{boost::asio::ip::address_v4(ntohl(sin->sin_addr.s_addr)), ntohs(sin->sin_port)};
      } else if (from.ss_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&from);
        boost::asio::ip::address_v6::bytes_type b{};
        std::memcpy(b.data(), &sin6->sin6_addr, 16);
        peer = Peer{boost::asio::ip::address_v6(b, sin6->sin6_scope_id), ntohs(sin6->sin6_port)};
      } else {
        continue;
      }
      engine_.receive(std::span(buffer.data(), static_cast<std::size_t>(got)), peer, now);
    }
  }

  // Each round runs the engine, sends what it produced, then sleeps until a deadline, a packet or
  // a poke. Packets are read at the end of a round, so whatever they give rise to is sent in the
  // next one.
  void loop() {
    while (true) {
      Millis wake_at = 0;
      std::vector<Outgoing> packets;
      {
        std::lock_guard lock(mutex_);
        engine_.run(now_ms());
        packets = engine_.take_outgoing();
        wake_at = engine_.next_wake();
      }
      // Sent without the lock, so callers do not wait for the network.
      send_all(std::move(packets));
      {
        std::lock_guard lock(mutex_);
        // Checked after sending, so packets already taken from the engine still go out before the
        // thread ends.
        if (stopped_) return;
      }
      // A deadline already past gives 0, one 250 ms ahead gives 250, and one five minutes ahead is
      // cut to 60,000, after which the round simply repeats. The bounds also keep the value within
      // an int.
      const Millis wait = std::clamp<Millis>(wake_at - now_ms(), 0, 60'000);
      // poll skips negative descriptors and clears their revents, so a socket that did not open
      // can keep its slot.
      pollfd fds[3] = {{wake_, POLLIN, 0}, {v4_, POLLIN, 0}, {v6_, POLLIN, 0}};
      poll(fds, 3, static_cast<int>(wait));
      if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        // Reading resets the counter; left unread, it would keep poll returning at once.
        if (read(wake_, &count, sizeof count) < 0) {
          // Nothing to do: the wake-up only ends the wait.
        }
      }
      std::lock_guard lock(mutex_);
      const Millis now = now_ms();
      if (v4_ >= 0 && (fds[1].revents & POLLIN) != 0) receive_from(v4_, now);
      if (v6_ >= 0 && (fds[2].revents & POLLIN) != 0) receive_from(v6_, now);
    }
  }

  int v4_;
  int v6_;
  int wake_;
  // Not changed after construction, which is why send_all may read it without the lock.
  std::vector<Interface> interfaces_;
  std::mutex mutex_;
  bool stopped_ = false;
  Engine engine_;
  std::thread thread_;
};

}  // namespace

std::vector<IpAddress> interface_addresses() {
  std::vector<IpAddress> out;
  for (const auto& i : usable_interfaces()) out.insert(out.end(), i.addresses.begin(), i.addresses.end());
  return out;
}

Result<std::unique_ptr<MdnsResponder>> start_socket_responder() {
  const auto interfaces = usable_interfaces();
  const int v4 = open_v4(interfaces);
  const int v6 = open_v6(interfaces);
  // One address family is enough to run on; only the loss of both is an error.
  if (v4 < 0 && v6 < 0) return fail(std::string("cannot listen on the mDNS port: ") + os_error_text(errno));
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    // No responder exists yet to own the sockets, so they are closed by hand here.
    for (int fd : {v4, v6}) {
      if (fd >= 0) close(fd);
    }
    return fail("cannot start the mDNS responder's thread");
  }
  return std::unique_ptr<MdnsResponder>(std::make_unique<SocketResponder>(v4, v6, wake, interfaces));
}

}  // namespace kestrabel::network::mdns

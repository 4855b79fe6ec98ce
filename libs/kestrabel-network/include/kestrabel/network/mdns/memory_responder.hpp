#pragma once

// The in-memory stand-in of the mDNS responder: every responder made on one
// MemoryLink hears the others' services at once, with the addresses the
// responder was made with, and nothing reaches a network. The link also
// takes services announced by hand (any addresses, TXT or names), for tests
// of what browsing makes of what others announce.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestrabel/network/mdns/responder.hpp"

namespace kestrabel::network::mdns {

class MemoryLink : public std::enable_shared_from_this<MemoryLink> {
 public:
  // A responder on the link whose registrations carry these addresses.
  std::unique_ptr<MdnsResponder> responder(std::vector<IpAddress> addresses);
  // A starter that gives responder(addresses) each time.
  ResponderStarter starter(std::vector<IpAddress> addresses);

  // Another machine's service resolved (again) or removed, as browsing
  // reports it.
  void announce(const std::string& service_type, const std::string& full_name, std::vector<IpAddress> addresses,
                std::uint16_t port, std::vector<TxtProperty> txt);
  void withdraw(const std::string& service_type, const std::string& full_name);

  // The full names registered on the link now, in byte order.
  std::vector<std::string> registered() const;
  // How many registrations the link has accepted so far.
  std::size_t registrations() const;

 private:
  friend class MemoryResponder;
  struct Held {
    MdnsEvent resolved;
    const void* owner = nullptr;
  };
  struct Browser {
    std::string type;
    std::weak_ptr<EventStream> stream;
    const void* owner = nullptr;
  };
  void publish(const MdnsEvent& event);

  mutable std::mutex mutex_;
  std::map<std::string, Held> services_;
  std::vector<Browser> browsers_;
  std::size_t registrations_ = 0;
};

// A starter that always fails with the text, for a responder that cannot
// start.
ResponderStarter failing_starter(std::string text);

}  // namespace kestrabel::network::mdns

/*
 * Plays an mDNS network inside one process: a shared link holds the services and the browsers, and
 * each responder made from it acts as one machine. A change is made to the service table under the
 * link's mutex, then publish pushes the event to the streams browsing for that type. A service's
 * owner pointer names the responder that registered it, and null marks one put there by announce.
 * Responders guard their own stopped flag and stream list with the link's mutex too.
 */
#include "kestrabel/network/mdns/memory_responder.hpp"

#include "kestrabel/network/mdns/dns_message.hpp"

namespace kestrabel::network::mdns {

namespace {
// Compares parsed names, not raw text; a name that does not parse matches nothing, not even
// itself.
bool same_type(std::string_view a, std::string_view b) {
  auto x = parse_dns_name(a);
  auto y = parse_dns_name(b);
  return x && y && same_name(*x, *y);
}
}  // namespace

class MemoryResponder final : public MdnsResponder {
 public:
  MemoryResponder(std::shared_ptr<MemoryLink> link, std::vector<IpAddress> addresses)
      : link_(std::move(link)), addresses_(std::move(addresses)) {}
  ~MemoryResponder() override { shutdown(); }

  Result<std::shared_ptr<EventStream>> browse(std::string_view service_type) override {
    KESTRABEL_TRY_VOID(parse_dns_name(service_type));
    auto stream = std::make_shared<EventStream>();
    // The replay of known services and the entry in browsers_ share one lock, so a service
    // registered at the same moment is not missed. It can arrive twice, by the replay and by
    // publish.
    std::lock_guard lock(link_->mutex_);
    if (stopped_) return fail("the mDNS responder has stopped");
    stream->push(MdnsEvent{MdnsEvent::Kind::SearchStarted, std::string(service_type), {}, {}, 0, {}});
    for (const auto& [name, held] : link_->services_) {
      if (same_type(held.resolved.service_type, service_type)) stream->push(held.resolved);
    }
    link_->browsers_.push_back(MemoryLink::Browser{std::string(service_type), stream, this});
    // The link's browser entry must be locked before use, so this reference is what keeps the
    // stream alive until shutdown.
    streams_.push_back(stream);
    return stream;
  }

  Result<void> register_service(const AdvertisedService& service) override {
    MdnsEvent resolved{MdnsEvent::Kind::ServiceResolved, service.service_type, service.full_name(), addresses_,
                       service.port, service.txt};
    {
      std::lock_guard lock(link_->mutex_);
      if (stopped_) return fail("the mDNS responder has stopped");
      auto it = link_->services_.find(resolved.full_name);
      // A responder may register its own name again, which replaces the entry and counts once more
      // in registrations_. A name held by another responder or by announce is refused.
      if (it != link_->services_.end() && it->second.owner != this) {
        return fail("another machine on the network answers to that name");
      }
      link_->services_[resolved.full_name] = MemoryLink::Held{resolved, this};
      ++link_->registrations_;
    }
    // publish locks the link's mutex itself, so the block above must have released it.
    link_->publish(resolved);
    return {};
  }

  Result<void> unregister_service(std::string_view full_name) override {
    MdnsEvent removed{MdnsEvent::Kind::ServiceRemoved, {}, std::string(full_name), {}, 0, {}};
    {
      std::lock_guard lock(link_->mutex_);
      auto it = link_->services_.find(removed.full_name);
      if (it == link_->services_.end() || it->second.owner != this) return fail("that service is not registered");
      // Copied out before the erase, because publish picks the browsers by type and the caller
      // gave only a name.
      removed.service_type = it->second.resolved.service_type;
      link_->services_.erase(it);
    }
    link_->publish(removed);
    return {};
  }

  void shutdown() override {
    std::vector<std::shared_ptr<EventStream>> streams;
    {
      std::lock_guard lock(link_->mutex_);
      if (stopped_) return;
      stopped_ = true;
      streams.swap(streams_);
      std::erase_if(link_->browsers_, [&](const MemoryLink::Browser& b) { return b.owner == this; });
    }
    for (auto& s : streams) s->close();
  }

 private:
  std::shared_ptr<MemoryLink> link_;
  std::vector<IpAddress> addresses_;
  std::vector<std::shared_ptr<EventStream>> streams_;
  bool stopped_ = false;
};

// The link must already be owned by a shared_ptr, or shared_from_this throws.
std::unique_ptr<MdnsResponder> MemoryLink::responder(std::vector<IpAddress> addresses) {
  return std::make_unique<MemoryResponder>(shared_from_this(), std::move(addresses));
}

ResponderStarter MemoryLink::starter(std::vector<IpAddress> addresses) {
  auto self = shared_from_this();
  return [self, addresses]() -> Result<std::unique_ptr<MdnsResponder>> { return self->responder(addresses); };
}

void MemoryLink::announce(const std::string& service_type, const std::string& full_name,
                          std::vector<IpAddress> addresses, std::uint16_t port, std::vector<TxtProperty> txt) {
  MdnsEvent resolved{MdnsEvent::Kind::ServiceResolved, service_type, full_name, std::move(addresses), port,
                     std::move(txt)};
  {
    std::lock_guard lock(mutex_);
    // Replaces whatever is held under that name, even a responder's registration. The null owner
    // keeps the entry out of registered().
    services_[full_name] = Held{resolved, nullptr};
  }
  publish(resolved);
}

void MemoryLink::withdraw(const std::string& service_type, const std::string& full_name) {
  {
    std::lock_guard lock(mutex_);
    services_.erase(full_name);
  }
  publish(MdnsEvent{MdnsEvent::Kind::ServiceRemoved, service_type, full_name, {}, 0, {}});
}

std::vector<std::string> MemoryLink::registered() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, held] : services_) {
    if (held.owner != nullptr) out.push_back(name);
  }
  return out;
}

std::size_t MemoryLink::registrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

// Live streams are gathered under the lock and pushed to after its release; a browser whose stream
// is gone fails lock() and is skipped.
void MemoryLink::publish(const MdnsEvent& event) {
  std::vector<std::shared_ptr<EventStream>> to;
  {
    std::lock_guard lock(mutex_);
    for (const auto& b : browsers_) {
      if (!same_type(b.type, event.service_type)) continue;
      if (auto s = b.stream.lock()) to.push_back(std::move(s));
    }
  }
  for (auto& s : to) s->push(event);
}

ResponderStarter failing_starter(std::string text) {
  return [text]() -> Result<std::unique_ptr<MdnsResponder>> { return fail(text); };
}

}  // namespace kestrabel::network::mdns

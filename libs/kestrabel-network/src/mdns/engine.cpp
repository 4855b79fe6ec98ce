/*
 * Drives mDNS registrations and searches by moving records between packets, a cache and timers. An
 * incoming packet goes through receive(), which settles name conflicts, then either answers a
 * query or updates cache_, from which update_browses() works out the events for the listening
 * streams. Timed work such as probes, announcements, delayed answers, cache expiry and repeated
 * queries happens in run(), which the caller invokes once next_wake() is reached. Packets pile up
 * in outgoing_ until take_outgoing() collects them, so it has to be called after the other
 * methods. The caller's times must come from one clock, and calls must not overlap, since nothing
 * here locks.
 */
#include "mdns/engine.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace kestrabel::network::mdns {

namespace {

// Also the upper bound of the random wait before the first probe.
constexpr Millis PROBE_INTERVAL = 250;
constexpr int PROBES = 3;
constexpr int ANNOUNCEMENTS = 2;
constexpr Millis ANNOUNCE_INTERVAL = 1000;
constexpr Millis MAX_QUERY_INTERVAL = 3'600'000;
// Seconds, unlike the Millis values above; caps the lifetimes given to plain DNS resolvers.
constexpr std::uint32_t LEGACY_TTL = 10;

DnsName services_name() { return DnsName{{"_services", "_dns-sd", "_udp", "local"}}; }

// The data is part of the key, so two addresses of one host take two cache entries. Lifetime and
// cache-flush bit are left out, so a repeated announcement overwrites its earlier entry instead of
// adding one.
std::string cache_key(const DnsRecord& r) {
  std::string key = name_key(r.name);
  key += static_cast<char>(r.type >> 8);
  key += static_cast<char>(r.type & 0xFF);
  const auto data = record_data_bytes(r);
  key.append(data.begin(), data.end());
  return key;
}

// Ignores lifetime, class and cache-flush bit. That lets a known answer with a partly spent
// lifetime, or a record sent back without its flush bit, still match ours.
bool same_record(const DnsRecord& a, const DnsRecord& b) {
  return a.type == b.type && same_name(a.name, b.name) && record_data_bytes(a) == record_data_bytes(b);
}

std::vector<TxtProperty> properties_of(const TxtData& txt) {
  std::vector<TxtProperty> out;
  for (const auto& s : txt.strings) {
    // An empty string carries no property; a TXT record with nothing to say may hold just one of
    // these.
    if (s.empty()) continue;
    // Splits at the first equals sign only: "a=b=c" gives key "a" and value "b=c". "a=" has an
    // empty value while "a" has none, and txt_of() keeps that difference when writing.
    const auto eq = s.find('=');
    if (eq == std::string::npos) {
      out.push_back({s, std::nullopt});
    } else {
      out.push_back({s.substr(0, eq), s.substr(eq + 1)});
    }
  }
  return out;
}

TxtData txt_of(const std::vector<TxtProperty>& properties) {
  TxtData t;
  for (const auto& p : properties) t.strings.push_back(p.value ? p.key + "=" + *p.value : p.key);
  return t;
}

DnsRecord address_record(const DnsName& host, const IpAddress& a, std::uint32_t ttl) {
  // Starts as an A record with blank bytes; the branches below fill in the data and switch the
  // type for IPv6.
  DnsRecord r{host, TYPE_A, CLASS_IN, true, ttl, Ipv4Bytes{}};
  if (a.is_v4()) {
    r.data = a.to_v4().to_bytes();
  } else {
    r.type = TYPE_AAAA;
    r.data = a.to_v6().to_bytes();
  }
  return r;
}

// Decides the tie when two hosts probe for one name: true means their records win and we must back
// off. Both lists are taken by value because they get sorted here.
bool lexically_later(std::vector<DnsRecord> theirs, std::vector<DnsRecord> ours) {
  // RFC 6762 8.2: records sorted by class, type and data, compared in turn.
  auto order = [](const DnsRecord& a, const DnsRecord& b) {
    if (a.klass != b.klass) return a.klass < b.klass;
    if (a.type != b.type) return a.type < b.type;
    return record_data_bytes(a) < record_data_bytes(b);
  };
  std::sort(theirs.begin(), theirs.end(), order);
  std::sort(ours.begin(), ours.end(), order);
  for (std::size_t i = 0; i < std::min(theirs.size(), ours.size()); ++i) {
    if (order(theirs[i], ours[i])) return false;
    if (order(ours[i], theirs[i])) return true;
  }
  // With the common part equal, the longer list wins. Identical lists give false, so hearing our
  // own probe come back does not restart probing.
  return theirs.size() > ours.size();
}

}  // namespace

std::string AdvertisedService::full_name() const {
  std::string out;
  for (char c : instance) {
    // Escapes dots and backslashes so the instance stays one label when the text is parsed: "a.b"
    // becomes "a\.b" before the service type is appended.
    if (c == '.' || c == '\\') out += '\\';
    out += c;
  }
  return out + "." + service_type;
}

Engine::Engine(std::uint32_t seed) : random_(seed) {}

// Both ends are included, and low must not exceed high. The generator is seeded once, so the same
// seed and calls repeat the same delays.
Millis Engine::jitter(Millis low, Millis high) {
  return std::uniform_int_distribution<Millis>(low, high)(random_);
}

// Checks everything before touching services_, so a failure leaves the engine unchanged. Success
// sends nothing yet: the first probe comes from run().
Result<void> Engine::add_service(const AdvertisedService& advertised, const std::vector<IpAddress>& addresses, Millis now) {
  Service s;
  s.advertised = advertised;
  s.full_name = advertised.full_name();
  if (services_.contains(s.full_name)) return fail("that service is registered already");
  KESTRABEL_TRY(s.type_name, parse_dns_name(advertised.service_type));
  KESTRABEL_TRY(s.host_name, parse_dns_name(advertised.host_name));
  if (advertised.instance.empty() || advertised.instance.size() > 63) return fail("a service name must be 1 to 63 bytes");
  s.instance_name = s.type_name;
  // Inserted as a single label, so dots in the instance name do not split it.
  s.instance_name.labels.insert(s.instance_name.labels.begin(), advertised.instance);
  // The type and instance may each be acceptable while the joined name is not, so the whole goes
  // through the parser too.
  KESTRABEL_TRY_VOID(parse_dns_name(s.instance_name.text()));
  for (const auto& p : advertised.txt) {
    // A TXT string has a one-byte length, and the equals sign counts. A 5-byte key with a 249-byte
    // value makes exactly 255 and passes; one more byte fails.
    if (p.key.size() + (p.value ? p.value->size() + 1 : 0) > 255) return fail("a text property is longer than 255 bytes");
  }
  s.addresses = addresses;
  s.phase = Phase::Probing;
  // The random start keeps hosts that come up together from probing in step.
  s.next_at = now + jitter(0, PROBE_INTERVAL);
  // The map's pair builds its key before its value, so the name is copied before s is moved from.
  services_.emplace(s.full_name, std::move(s));
  return {};
}

void Engine::remove_service(std::string_view full_name, Millis now) {
  auto it = services_.find(std::string(full_name));
  if (it == services_.end()) return;
  // A service still probing has not announced its records, so there is nothing for others to
  // forget.
  if (it->second.phase != Phase::Probing) {
    DnsMessage bye;
    bye.flags = FLAG_RESPONSE | FLAG_AUTHORITATIVE;
    for (auto r : records_of(it->second, false)) {
      // Lifetime zero is the goodbye. The records are otherwise the ones announced, so that
      // receivers can match them against their caches.
      r.ttl = 0;
      bye.answers.push_back(std::move(r));
    }
    send(std::move(bye));
  }
  services_.erase(it);
  (void)now;
}

bool Engine::holds(std::string_view full_name) const { return services_.contains(std::string(full_name)); }

// Turns true in the run() call that queues the first announcement, not after the last one.
bool Engine::announced(std::string_view full_name) const {
  auto it = services_.find(std::string(full_name));
  return it != services_.end() && it->second.phase != Phase::Probing;
}

std::vector<DnsRecord> Engine::host_records(const Service& s) const {
  std::vector<DnsRecord> out;
  for (const auto& a : s.addresses) out.push_back(address_record(s.host_name, a, HOST_RECORD_TTL));
  return out;
}

// With unique_only, gives the records this host claims for itself: SRV, TXT and addresses, with
// the cache-flush bit set. Those are what probes and conflict checks need. The PTR records are
// shared with other hosts, so they carry no flush bit and are never contested.
std::vector<DnsRecord> Engine::records_of(const Service& s, bool unique_only) const {
  std::vector<DnsRecord> out;
  if (!unique_only) {
    out.push_back(DnsRecord{s.type_name, TYPE_PTR, CLASS_IN, false, OTHER_RECORD_TTL, s.instance_name});
  }
  out.push_back(DnsRecord{s.instance_name, TYPE_SRV, CLASS_IN, true, HOST_RECORD_TTL, SrvData{0, 0, s.advertised.port, s.host_name}});
  out.push_back(DnsRecord{s.instance_name, TYPE_TXT, CLASS_IN, true, OTHER_RECORD_TTL, txt_of(s.advertised.txt)});
  for (auto& r : host_records(s)) out.push_back(std::move(r));
  if (!unique_only) {
    out.push_back(DnsRecord{services_name(), TYPE_PTR, CLASS_IN, false, OTHER_RECORD_TTL, s.type_name});
  }
  return out;
}

// Only queues the packet; without a peer it is meant for multicast.
void Engine::send(DnsMessage message, std::optional<Peer> to) {
  auto bytes = write_dns_message(message);
  if (!bytes) return;  // records were checked at registration
  outgoing_.push_back(Outgoing{std::move(*bytes), std::move(to)});
}

void Engine::add_browse(std::string_view service_type, std::shared_ptr<EventStream> stream, Millis now) {
  auto type = parse_dns_name(service_type);
  if (!type) {
    // A type that does not parse closes the stream without any event.
    stream->close();
    return;
  }
  const std::string key = name_key(*type);
  // One Browse serves every stream of the same type, so a second listener causes no extra queries
  // and does not reset the backoff.
  auto [it, fresh] = browses_.try_emplace(key);
  Browse& b = it->second;
  // Pushed before the replay below and before the stream joins b.streams, so it comes ahead of any
  // result.
  stream->push(MdnsEvent{MdnsEvent::Kind::SearchStarted, std::string(service_type), {}, {}, 0, {}});
  if (fresh) {
    b.type = *type;
    b.type_text = std::string(service_type);
    b.next_query = now + jitter(20, 120);
    b.interval = 1000;
  } else {
    // A later browser of the same type hears what is known already.
    for (const auto& [k, known] : b.known) {
      if (known.removed) continue;
      stream->push(MdnsEvent{MdnsEvent::Kind::ServiceFound, b.type_text, known.full_name, {}, 0, {}});
      if (known.resolved) {
        stream->push(MdnsEvent{MdnsEvent::Kind::ServiceResolved, b.type_text, known.full_name, known.addresses,
                               known.port, known.txt});
      }
    }
  }
  b.streams.push_back(std::move(stream));
}

void Engine::receive(std::span<const std::uint8_t> packet, const Peer& from, Millis now) {
  auto message = read_dns_message(packet);
  if (!message) return;  // anyone on the link can send anything
  if (message->is_response()) {
    // Only answers to our own port count (RFC 6762 6: source port 5353).
    if (from.port != MDNS_PORT) return;
    // update_browses() reads the cache, so it has to follow cache_response(). Conflicts are judged
    // on the message itself and do not depend on the cache.
    check_conflicts(*message, now);
    cache_response(*message, now);
    update_browses(now);
  } else {
    check_conflicts(*message, now);
    answer_query(*message, from, now);
  }
}

// Concerns services still probing; announced ones pass through untouched. A conflicting response
// drops the registration, while a probe that wins the tie-break only delays it. Callers notice a
// drop through holds(), as no event is sent.
void Engine::check_conflicts(const DnsMessage& message, Millis now) {
  for (auto it = services_.begin(); it != services_.end();) {
    Service& s = it->second;
    const auto ours = records_of(s, true);
    bool lost = false;
    if (message.is_response() && s.phase == Phase::Probing) {
      for (const auto* section : {&message.answers, &message.additionals}) {
        for (const auto& r : *section) {
          // A goodbye gives up a record, so it is no claim to the name.
          if (r.ttl == 0) continue;
          if (!same_name(r.name, s.instance_name) && !same_name(r.name, s.host_name)) continue;
          if (r.type != TYPE_SRV && r.type != TYPE_TXT && r.type != TYPE_A && r.type != TYPE_AAAA) continue;
          // The same record with the same data is no conflict. It may be our own packet heard
          // again or another responder speaking for the same host.
          const bool mine = std::any_of(ours.begin(), ours.end(), [&](const DnsRecord& o) { return same_record(o, r); });
          if (!mine) lost = true;
        }
      }
    } else if (!message.is_response() && s.phase == Phase::Probing && !message.authorities.empty()) {
      // Someone probes for one of our names at the same time.
      for (const DnsName* name : {&s.instance_name, &s.host_name}) {
        std::vector<DnsRecord> theirs;
        for (const auto& r : message.authorities) {
          // The tie-break is held per name, comparing just the records both sides propose for it.
          // Instance and host name are tried separately, and losing either one restarts the
          // probes.
          if (same_name(r.name, *name)) theirs.push_back(r);
        }
        if (theirs.empty()) continue;
        std::vector<DnsRecord> mine;
        for (const auto& r : ours) {
          if (same_name(r.name, *name)) mine.push_back(r);
        }
        if (lexically_later(theirs, mine)) {
          s.step = 0;
          s.next_at = now + 1000;
        }
      }
    }
    if (lost) {
      // erase() returns the next element, which is why the loop header has no increment.
      it = services_.erase(it);
    } else {
      ++it;
    }
  }
}

void Engine::answer_query(const DnsMessage& query, const Peer& from, Millis now) {
  const bool legacy = from.port != MDNS_PORT;
  std::vector<DnsRecord> answers;
  std::vector<DnsRecord> additionals;
  bool shared = false;
  // Stays true only if each question that matched a record asked for a unicast reply. Questions
  // that matched nothing have no say.
  bool all_unicast = !query.questions.empty();
  auto known_answer = [&](const DnsRecord& r) {
    return std::any_of(query.answers.begin(), query.answers.end(), [&](const DnsRecord& k) {
      // A known answer suppresses ours while at least half the lifetime remains: for a 4500-second
      // PTR, the asker must list 2250 or more. Below that we answer, so its copy gets renewed.
      return same_record(k, r) && k.ttl >= r.ttl / 2;
    });
  };
  auto listed = [](const std::vector<DnsRecord>& list, const DnsRecord& r) {
    return std::any_of(list.begin(), list.end(), [&](const DnsRecord& o) { return same_record(o, r); });
  };
  for (const auto& q : query.questions) {
    if (q.klass != CLASS_IN && q.klass != TYPE_ANY) continue;
    bool matched = false;
    for (const auto& [name, s] : services_) {
      // Names still being probed are not ours to answer for yet.
      if (s.phase == Phase::Probing) continue;
      for (const auto& r : records_of(s, false)) {
        if (!same_name(q.name, r.name) || (q.type != TYPE_ANY && q.type != r.type)) continue;
        // Set before suppression, so a question whose answers are all known already still counts
        // in the unicast decision below.
        matched = true;
        // Services can yield the same record, such as the shared host's addresses or the
        // service-list PTR for a common type; it is sent once.
        if (known_answer(r) || listed(answers, r)) continue;
        answers.push_back(r);
        if (r.type == TYPE_PTR) shared = true;
        // DNS-SD's additional records: a PTR brings the SRV, TXT and
        // addresses; an SRV brings the addresses.
        if (r.type == TYPE_PTR && same_name(r.name, s.type_name)) {
          // The type check in the condition matters: the PTR that lists service types points to a
          // type, not an instance, and brings no extras.
          for (const auto& extra : records_of(s, true)) additionals.push_back(extra);
        } else if (r.type == TYPE_SRV) {
          for (const auto& extra : host_records(s)) additionals.push_back(extra);
        }
      }
    }
    if (matched && !q.unicast_response) all_unicast = false;
  }
  // Also reached when the asker already knew everything. Extras are never sent alone.
  if (answers.empty()) return;
  std::vector<DnsRecord> extra;
  for (auto& r : additionals) {
    if (!listed(answers, r) && !listed(extra, r)) extra.push_back(std::move(r));
  }
  DnsMessage reply;
  reply.flags = FLAG_RESPONSE | FLAG_AUTHORITATIVE;
  if (legacy) {
    // A plain DNS resolver asked: answer it alone, under its id, with its
    // questions, short lifetimes and no cache-flush bits.
    reply.id = query.id;
    reply.questions = query.questions;
    for (auto* list : {&answers, &extra}) {
      for (auto& r : *list) {
        // Both 4500 and 120 become 10; a lifetime already below that is kept.
        r.ttl = std::min(r.ttl, LEGACY_TTL);
        r.cache_flush = false;
      }
    }
    reply.answers = std::move(answers);
    reply.additionals = std::move(extra);
    send(std::move(reply), from);
    return;
  }
  reply.answers = std::move(answers);
  reply.additionals = std::move(extra);
  if (all_unicast) {
    send(std::move(reply), from);
    return;
  }
  // Unique records have one owner, so no other host's reply can collide with ours and there is no
  // reason to wait.
  if (!shared) {
    send(std::move(reply));
    return;
  }
  // Shared answers wait 20 to 120 ms, gathering later ones into one packet.
  if (!pending_) {
    // The time is set by the first answer and not moved by later ones, so a steady run of queries
    // cannot hold the packet back beyond 120 ms.
    pending_ = Pending{std::move(reply), now + jitter(20, 120)};
    return;
  }
  for (auto& r : reply.answers) {
    if (!listed(pending_->message.answers, r)) pending_->message.answers.push_back(std::move(r));
  }
  for (auto& r : reply.additionals) {
    if (!listed(pending_->message.answers, r) && !listed(pending_->message.additionals, r)) {
      pending_->message.additionals.push_back(std::move(r));
    }
  }
}

void Engine::cache_response(const DnsMessage& message, Millis now) {
  for (const auto* section : {&message.answers, &message.additionals}) {
    for (const auto& r : *section) {
      // Authority records are not read here at all: in a probe they are proposals, not facts.
      if (r.klass != CLASS_IN) continue;
      if (r.type != TYPE_PTR && r.type != TYPE_SRV && r.type != TYPE_TXT && r.type != TYPE_A && r.type != TYPE_AAAA) {
        continue;
      }
      const std::string key = cache_key(r);
      if (r.cache_flush && r.ttl > 0) {
        for (auto& [k, c] : cache_) {
          // Records that arrived within the last second are spared. A host with two addresses
          // sends both flagged in one packet, and without this test the second would flush the
          // first.
          if (k != key && c.record.type == r.type && same_name(c.record.name, r.name) && now - c.received > 1000) {
            c.expires = std::min(c.expires, now + 1000);
            // Four is the refresh limit, so this stops run() from asking again for a record that
            // is on its way out.
            c.refreshes = 4;
            c.flushed = true;
          }
        }
      }
      if (r.ttl == 0) {
        // A goodbye for a record not in the cache is ignored.
        if (auto it = cache_.find(key); it != cache_.end()) {
          it->second.expires = std::min(it->second.expires, now + 1000);
          it->second.refreshes = 4;
          it->second.flushed = true;
        }
        continue;
      }
      Cached c;
      c.record = r;
      c.received = now;
      const Millis life = Millis{r.ttl} * 1000;
      c.expires = now + life;
      c.refreshes = 0;
      // For a lifetime of 120 s, the first refresh falls 96 to 98.4 s after arrival. The random
      // part keeps several hosts from asking at once.
      c.next_refresh = now + life * 80 / 100 + jitter(0, life / 50);
      // Replaces the whole entry, so a renewed record starts with no refreshes counted and is no
      // longer marked as flushed.
      cache_[key] = std::move(c);
    }
  }
}

void Engine::emit(Browse& b, MdnsEvent event) {
  for (const auto& stream : b.streams) stream->push(event);
}

// Compares what the cache says now with what each browse last reported, and emits the differences.
// Running it again with an unchanged cache emits nothing.
void Engine::update_browses(Millis now) {
  for (auto& [type_key, b] : browses_) {
    std::map<std::string, DnsName> instances;
    for (const auto& [k, c] : cache_) {
      // Flushed records count as gone at once, so listeners hear of a goodbye when it arrives and
      // not when the entry expires.
      if (c.flushed || c.record.type != TYPE_PTR || !same_name(c.record.name, b.type)) continue;
      const auto& target = std::get<DnsName>(c.record.data);
      instances.emplace(name_key(target), target);
    }
    for (auto it = b.known.begin(); it != b.known.end();) {
      if (instances.contains(it->first)) {
        ++it;
        continue;
      }
      // A service already reported removed because its SRV went must not be reported a second time
      // when its PTR follows.
      if (!it->second.removed) {
        emit(b, MdnsEvent{MdnsEvent::Kind::ServiceRemoved, b.type_text, it->second.full_name, {}, 0, {}});
      }
      it = b.known.erase(it);
    }
    for (const auto& [key, name] : instances) {
      auto [kit, fresh] = b.known.try_emplace(key);
      Known& known = kit->second;
      if (fresh) {
        known.full_name = name.text();
        // Due immediately, so the next run() asks for the missing records.
        known.next_resolve = now;
        emit(b, MdnsEvent{MdnsEvent::Kind::ServiceFound, b.type_text, known.full_name, {}, 0, {}});
      }
      // These point into cache_, which is not changed while they are in use.
      const Cached* srv = nullptr;
      const Cached* txt = nullptr;
      for (const auto& [k, c] : cache_) {
        if (c.flushed || !same_name(c.record.name, name)) continue;
        if (c.record.type == TYPE_SRV && srv == nullptr) srv = &c;
        if (c.record.type == TYPE_TXT && txt == nullptr) txt = &c;
      }
      if (srv == nullptr) {
        if (known.resolved && !known.removed) {
          emit(b, MdnsEvent{MdnsEvent::Kind::ServiceRemoved, b.type_text, known.full_name, {}, 0, {}});
          // Keeps the name, clears the rest and restarts resolving at one second. The entry stays
          // because the PTR still stands; removed makes a later SRV announce the service as found
          // again.
          known = Known{known.full_name, false, true, {}, 0, {}, now, 1000};
        }
        continue;
      }
      const auto& data = std::get<SrvData>(srv->record.data);
      std::vector<IpAddress> addresses;
      for (const auto& [k, c] : cache_) {
        if (c.flushed || !same_name(c.record.name, data.target)) continue;
        if (const auto* v4 = std::get_if<Ipv4Bytes>(&c.record.data)) addresses.emplace_back(boost::asio::ip::address_v4(*v4));
        if (const auto* v6 = std::get_if<Ipv6Bytes>(&c.record.data)) addresses.emplace_back(boost::asio::ip::address_v6(*v6));
      }
      // Sorted so that the comparison with known.addresses sees a changed set, not a changed
      // order.
      std::sort(addresses.begin(), addresses.end());
      // Without an address nothing is reported: a new service stays unresolved, and one already
      // resolved keeps its last reported state.
      if (addresses.empty()) continue;
      std::vector<TxtProperty> properties;
      // TXT is not waited for. The service resolves with no properties, and is reported again if a
      // TXT arrives that has some.
      if (txt != nullptr) properties = properties_of(std::get<TxtData>(txt->record.data));
      if (known.removed) {
        // Listeners were told it was removed, so they hear of it as found before it is resolved
        // again.
        emit(b, MdnsEvent{MdnsEvent::Kind::ServiceFound, b.type_text, known.full_name, {}, 0, {}});
        known.removed = false;
      }
      if (!known.resolved || known.addresses != addresses || known.port != data.port || known.txt != properties) {
        known.resolved = true;
        known.addresses = addresses;
        known.port = data.port;
        known.txt = properties;
        emit(b, MdnsEvent{MdnsEvent::Kind::ServiceResolved, b.type_text, known.full_name, addresses, data.port, properties});
      }
    }
  }
}

// Does whatever is due at now and may be called early or late. Each timer moves one step per call,
// so a late call does not send a burst to catch up.
void Engine::run(Millis now) {
  // Registrations: probes, then announcements.
  for (auto& [name, s] : services_) {
    // Registered at 0 with a random wait of 100 ms and run on time, a service probes at 100, 350
    // and 600, then announces at 850 and 1850.
    if (s.phase == Phase::Live || s.next_at > now) continue;
    if (s.phase == Phase::Probing && s.step < PROBES) {
      DnsMessage probe;
      probe.questions.push_back(DnsQuestion{s.instance_name, TYPE_ANY, CLASS_IN, true});
      probe.questions.push_back(DnsQuestion{s.host_name, TYPE_ANY, CLASS_IN, true});
      probe.authorities = records_of(s, true);
      // The authority section only proposes these records; a flush bit would wrongly claim them as
      // settled.
      for (auto& r : probe.authorities) r.cache_flush = false;
      send(std::move(probe));
      ++s.step;
      s.next_at = now + PROBE_INTERVAL;
      continue;
    }
    // Reached one interval after the third probe with no conflict. It falls through, so the first
    // announcement goes out in this same pass.
    if (s.phase == Phase::Probing) {
      s.phase = Phase::Announcing;
      s.step = 0;
    }
    DnsMessage announcement;
    announcement.flags = FLAG_RESPONSE | FLAG_AUTHORITATIVE;
    announcement.answers = records_of(s, false);
    send(std::move(announcement));
    ++s.step;
    s.next_at = now + ANNOUNCE_INTERVAL;
    if (s.step >= ANNOUNCEMENTS) s.phase = Phase::Live;
  }

  if (pending_ && pending_->at <= now) {
    send(std::move(pending_->message));
    pending_.reset();
  }

  // The cache: lapsed records go, records near their end are asked again.
  bool changed = false;
  // Keyed by name and type, so a host with several addresses due together is asked about once per
  // type.
  std::map<std::string, DnsQuestion> refresh;
  for (auto it = cache_.begin(); it != cache_.end();) {
    Cached& c = it->second;
    if (c.expires <= now) {
      it = cache_.erase(it);
      changed = true;
      continue;
    }
    if (c.refreshes < 4 && c.next_refresh <= now) {
      DnsQuestion q{c.record.name, c.record.type, CLASS_IN, false};
      refresh.emplace(name_key(q.name) + std::to_string(q.type), q);
      ++c.refreshes;
      const Millis life = Millis{c.record.ttl} * 1000;
      // Measured from arrival, so delays do not add up: with a lifetime of 120 s, the second
      // refresh is due at 102 s plus up to 2.4 s. After the fourth, the count stops further use of
      // this value.
      c.next_refresh = c.received + life * (80 + 5 * c.refreshes) / 100 + jitter(0, life / 50);
    }
    ++it;
  }
  // Expired entries may have held up a known service, so the browses are compared again before
  // their questions are built.
  if (changed) update_browses(now);

  // Browses: the PTR query with its backoff, and the questions that resolve
  // services still missing a record.
  for (auto& [key, b] : browses_) {
    DnsMessage query;
    if (b.next_query <= now) {
      query.questions.push_back(DnsQuestion{b.type, TYPE_PTR, CLASS_IN, false});
      for (const auto& [k, c] : cache_) {
        if (c.record.type != TYPE_PTR || !same_name(c.record.name, b.type)) continue;
        // Known answers with more than half their lifetime left.
        const Millis left = c.expires - now;
        // A 4500-second PTR is listed while more than 2250 s remain. Left out after that, it gets
        // answered and thereby renewed.
        if (left * 2 > Millis{c.record.ttl} * 1000) {
          DnsRecord known = c.record;
          known.ttl = static_cast<std::uint32_t>(left / 1000);
          query.answers.push_back(std::move(known));
        }
      }
      b.next_query = now + b.interval;
      // Waits run 1, 2, 4 seconds and so on; 2048 would double to 4096, which the cap turns into
      // 3600.
      b.interval = std::min(b.interval * 2, MAX_QUERY_INTERVAL);
    }
    for (auto& [ik, known] : b.known) {
      // Skips services that are resolved and present; those depend on the cache refreshes above
      // instead.
      if ((known.resolved && !known.removed) || known.next_resolve > now) continue;
      auto name = parse_dns_name(known.full_name);
      if (!name) continue;
      query.questions.push_back(DnsQuestion{*name, TYPE_SRV, CLASS_IN, false});
      query.questions.push_back(DnsQuestion{*name, TYPE_TXT, CLASS_IN, false});
      for (const auto& [k, c] : cache_) {
        if (c.record.type != TYPE_SRV || !same_name(c.record.name, *name)) continue;
        const auto& target = std::get<SrvData>(c.record.data).target;
        // With an SRV in the cache the host name is known, so its addresses can be asked for in
        // the same packet. Without one, they wait for a later round.
        query.questions.push_back(DnsQuestion{target, TYPE_A, CLASS_IN, false});
        query.questions.push_back(DnsQuestion{target, TYPE_AAAA, CLASS_IN, false});
      }
      known.next_resolve = now + known.resolve_interval;
      // Doubles from one second up to a minute, so an instance that never answers costs little
      // traffic.
      known.resolve_interval = std::min(known.resolve_interval * 2, Millis{60'000});
    }
    if (!query.questions.empty()) send(std::move(query));
  }
  // Refresh questions go out separately from the browse queries, one packet for each name and
  // type.
  for (auto& [k, q] : refresh) {
    DnsMessage query;
    query.questions.push_back(q);
    send(std::move(query));
  }
}

// Uses the same conditions as run(). A timer counted here that run() passes over would stay in the
// past and keep waking the caller for nothing.
Millis Engine::next_wake() const {
  Millis wake = std::numeric_limits<Millis>::max();
  for (const auto& [n, s] : services_) {
    if (s.phase != Phase::Live) wake = std::min(wake, s.next_at);
  }
  if (pending_) wake = std::min(wake, pending_->at);
  for (const auto& [k, c] : cache_) {
    wake = std::min(wake, c.expires);
    // After four refreshes next_refresh is stale, and only the expiry still matters.
    if (c.refreshes < 4) wake = std::min(wake, c.next_refresh);
  }
  for (const auto& [k, b] : browses_) {
    wake = std::min(wake, b.next_query);
    for (const auto& [ik, known] : b.known) {
      if (!known.resolved || known.removed) wake = std::min(wake, known.next_resolve);
    }
  }
  return wake;
}

// Hands over the queue and leaves it empty, so each packet is given out once.
std::vector<Outgoing> Engine::take_outgoing() { return std::exchange(outgoing_, {}); }

// Tells each listener that its search has stopped, then closes its stream. The browses stay in the
// map without listeners, so later events on them reach nobody.
void Engine::close_streams() {
  for (auto& [k, b] : browses_) {
    for (auto& s : b.streams) {
      s->push(MdnsEvent{MdnsEvent::Kind::SearchStopped, b.type_text, {}, {}, 0, {}});
      s->close();
    }
    b.streams.clear();
  }
}

}  // namespace kestrabel::network::mdns

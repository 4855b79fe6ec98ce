// The responder and querier over a simulated link: each node's multicast
// reaches every node (the sender too, as multicast loopback does), unicast
// reaches the node of that address, and time is a number moved by the test.

#include "mdns/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "kestrabel/network/mdns/discovery.hpp"

namespace kestrabel::network::mdns {
namespace {

IpAddress ip(const char* text) { return boost::asio::ip::make_address(text); }

// One machine on the simulated link. Its address serves both as the source of what it sends and as
// the match for unicast.
struct Node {
  std::unique_ptr<Engine> engine;
  IpAddress address;
  // While false, the node's timers do not run and it neither sends nor receives, like a machine
  // unplugged without a goodbye.
  bool online = true;
  std::vector<DnsMessage> unicast_heard;  // answers sent to a non-mDNS port of this node
};

// Joins the engines without sockets or a real clock. Engines only queue packets and report when
// they next want to run; this class carries the packets and moves the time, so a test over minutes
// of link time runs at once and gives the same result each time.
class SimLink {
 public:
  Node& add(const char* address) {
    // Each engine gets a different number, starting at 1. Nodes are held by pointer so that the
    // references handed to tests stay valid when the vector grows.
    nodes_.push_back(std::make_unique<Node>(Node{std::make_unique<Engine>(static_cast<std::uint32_t>(nodes_.size() + 1)), ip(address), true, {}}));
    return *nodes_.back();
  }
  Millis now() const { return now_; }

  // Moves time to `until`, running every timer on the way.
  void advance_to(Millis until) {
    // Time jumps from one timer to the next. Packets are flushed before the wake times are read,
    // since receiving one can set a new timer. A timer due exactly at `until` still runs.
    while (true) {
      flush();
      // With no node online this stays at the maximum, which ends the loop.
      Millis next = std::numeric_limits<Millis>::max();
      for (auto& n : nodes_) {
        if (n->online) next = std::min(next, n->engine->next_wake());
      }
      if (next > until) break;
      // A timer may already be overdue; taking the larger value keeps the clock from going back.
      now_ = std::max(now_, next);
      for (auto& n : nodes_) {
        if (n->online) n->engine->run(now_);
      }
    }
    // The clock ends at `until` even when the last timer was earlier. It is set without a check,
    // so callers must not pass a time before now().
    now_ = until;
  }

  // Delivers a packet as if `from` sent it from `port`.
  void inject(const DnsMessage& m, const IpAddress& from, std::uint16_t port) {
    // A failed assertion leaves only this function; the test that called it goes on.
    auto bytes = write_dns_message(m);
    ASSERT_TRUE(bytes.ok());
    for (auto& n : nodes_) {
      if (n->online) n->engine->receive(*bytes, Peer{from, port}, now_);
    }
    // Answers that need no delay are delivered before inject returns, with the clock unmoved.
    flush();
  }

 private:
  void flush() {
    // Delivering a packet can make the receiver queue another, so rounds repeat until one sends
    // nothing. The limit keeps engines that answer each other endlessly from hanging the test.
    for (int round = 0; round < 100; ++round) {
      bool any = false;
      for (auto& sender : nodes_) {
        if (!sender->online) continue;
        for (auto& out : sender->engine->take_outgoing()) {
          any = true;
          for (auto& n : nodes_) {
            if (!n->online) continue;
            // An empty `to` means multicast, which every online node gets. Otherwise only the node
            // with that address does.
            if (out.to && out.to->address != n->address) continue;
            // A reply to an ordinary port belongs to a plain DNS client, not to the engine, so it
            // is recorded for the test to inspect.
            if (out.to && out.to->port != MDNS_PORT) {
              if (auto m = read_dns_message(out.bytes)) n->unicast_heard.push_back(*m);
              continue;
            }
            n->engine->receive(out.bytes, Peer{sender->address, MDNS_PORT}, now_);
          }
        }
      }
      if (!any) return;
    }
  }

  std::vector<std::unique_ptr<Node>> nodes_;
  Millis now_ = 0;
};

// The zero wait takes what is already queued and never blocks. Draining also empties the stream,
// so a later drain holds only what happened since.
std::vector<MdnsEvent> drain(EventStream& s) {
  std::vector<MdnsEvent> out;
  while (auto e = s.next_for(std::chrono::milliseconds(0))) out.push_back(*e);
  return out;
}

std::vector<MdnsEvent> of_kind(const std::vector<MdnsEvent>& events, MdnsEvent::Kind kind) {
  std::vector<MdnsEvent> out;
  std::copy_if(events.begin(), events.end(), std::back_inserter(out), [&](const MdnsEvent& e) { return e.kind == kind; });
  return out;
}

TEST(MdnsEngine, AnnouncesResolvesAndSaysGoodbye) {
  SimLink link;
  Node& host = link.add("10.0.0.2");
  Node& joiner = link.add("10.0.0.3");
  auto stream = std::make_shared<EventStream>();
  joiner.engine->add_browse(SERVICE_TYPE, stream, link.now());
  const AdvertisedService service = host_service("ABCD1234", 40123);
  ASSERT_TRUE(host.engine->add_service(service, {ip("10.0.0.2"), ip("fe80::1")}, link.now()).ok());
  // Adding a service only starts the process: the name has to be probed for first, and no time has
  // passed yet.
  EXPECT_FALSE(host.engine->announced(service.full_name()));
  link.advance_to(3000);
  EXPECT_TRUE(host.engine->announced(service.full_name()));

  auto events = drain(*stream);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().kind, MdnsEvent::Kind::SearchStarted);
  auto resolved = of_kind(events, MdnsEvent::Kind::ServiceResolved);
  ASSERT_EQ(resolved.size(), 1u);  // the second announcement changes nothing
  EXPECT_EQ(resolved[0].full_name, "ABCD1234._kestrabel._tcp.local.");
  EXPECT_EQ(resolved[0].port, 40123);
  // The link-local address is reported as well. Leaving such addresses out is the choice of the
  // discovery code, not of the engine.
  EXPECT_EQ(resolved[0].addresses, (std::vector<IpAddress>{ip("10.0.0.2"), ip("fe80::1")}));
  EXPECT_EQ(resolved[0].txt, (std::vector<TxtProperty>{{"h", "ABCD1234"}}));

  // A browse started later hears it from the answers to its query.
  Node& late = link.add("10.0.0.4");
  auto late_stream = std::make_shared<EventStream>();
  late.engine->add_browse(SERVICE_TYPE, late_stream, link.now());
  link.advance_to(link.now() + 500);
  EXPECT_EQ(of_kind(drain(*late_stream), MdnsEvent::Kind::ServiceResolved).size(), 1u);

  host.engine->remove_service(service.full_name(), link.now());
  // In mDNS a goodbye leaves a record one more second to live, so the removal is expected after
  // 1000 ms; 1500 ms leaves room for it.
  link.advance_to(link.now() + 1500);
  auto removed = of_kind(drain(*stream), MdnsEvent::Kind::ServiceRemoved);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].full_name, service.full_name());
}

TEST(MdnsEngine, ALostProbeDropsTheRegistration) {
  SimLink link;
  Node& first = link.add("10.0.0.2");
  Node& second = link.add("10.0.0.3");
  const AdvertisedService service = host_service("ABCD1234", 40123);
  ASSERT_TRUE(first.engine->add_service(service, {ip("10.0.0.2")}, link.now()).ok());
  link.advance_to(3000);
  AdvertisedService other = service;
  // The port has to differ, because two nodes offering identical records would not be in conflict.
  other.port = 5000;
  // The call itself succeeds, as the conflict can only show once the first node answers the probe.
  ASSERT_TRUE(second.engine->add_service(other, {ip("10.0.0.3")}, link.now()).ok());
  link.advance_to(6000);
  EXPECT_TRUE(first.engine->announced(service.full_name()));
  // The loser gives the registration up altogether and does not pick another name.
  EXPECT_FALSE(second.engine->holds(service.full_name()));
}

TEST(MdnsEngine, AnswersLegacyQueriesAndHonoursKnownAnswers) {
  SimLink link;
  Node& host = link.add("10.0.0.2");
  // This node registers nothing and browses for nothing. It is here so that replies to its address
  // are caught in unicast_heard.
  Node& asker = link.add("10.0.0.9");
  ASSERT_TRUE(host.engine->add_service(host_service("ABCD1234", 40123), {ip("10.0.0.2")}, link.now()).ok());
  link.advance_to(3000);

  DnsMessage query;
  query.id = 0x1234;
  query.questions.push_back({*parse_dns_name("ABCD1234.local."), TYPE_A, CLASS_IN, false});
  // A source port other than 5353 marks the sender as a plain DNS client, which is answered by
  // unicast.
  link.inject(query, asker.address, 40000);
  ASSERT_EQ(asker.unicast_heard.size(), 1u);
  const DnsMessage& answer = asker.unicast_heard[0];
  // Such a client matches replies by id and question, so both are repeated. The lifetime is held
  // to 10 seconds and the cache-flush bit is clear, since it knows nothing of mDNS caching.
  EXPECT_EQ(answer.id, 0x1234);
  EXPECT_EQ(answer.questions, query.questions);
  ASSERT_EQ(answer.answers.size(), 1u);
  EXPECT_EQ(answer.answers[0].ttl, 10u);
  EXPECT_FALSE(answer.answers[0].cache_flush);
  EXPECT_EQ(std::get<Ipv4Bytes>(answer.answers[0].data), (Ipv4Bytes{10, 0, 0, 2}));

  // A PTR query that lists the answer with its full lifetime gets nothing;
  // one with less than half of it left gets the answer and DNS-SD's extras.
  DnsMessage browse;
  browse.questions.push_back({*parse_dns_name(SERVICE_TYPE), TYPE_PTR, CLASS_IN, false});
  DnsRecord known{*parse_dns_name(SERVICE_TYPE), TYPE_PTR, CLASS_IN, false, 4500,
                  *parse_dns_name("ABCD1234._kestrabel._tcp.local.")};
  browse.answers.push_back(known);
  link.inject(browse, asker.address, 40001);
  EXPECT_EQ(asker.unicast_heard.size(), 1u);
  // Half of 4500 is 2250, so at 2000 the asker's copy counts as running out and the answer is sent
  // again.
  browse.answers[0].ttl = 2000;
  link.inject(browse, asker.address, 40001);
  ASSERT_EQ(asker.unicast_heard.size(), 2u);
  const DnsMessage& full = asker.unicast_heard[1];
  ASSERT_EQ(full.answers.size(), 1u);
  std::vector<std::uint16_t> extra;
  for (const auto& r : full.additionals) extra.push_back(r.type);
  // There is no AAAA record because the service was added with an IPv4 address alone.
  EXPECT_EQ(extra, (std::vector<std::uint16_t>{TYPE_SRV, TYPE_TXT, TYPE_A}));
}

TEST(MdnsEngine, RefreshesTheCacheAndRemovesWhatLapses) {
  SimLink link;
  Node& host = link.add("10.0.0.2");
  Node& joiner = link.add("10.0.0.3");
  auto stream = std::make_shared<EventStream>();
  joiner.engine->add_browse(SERVICE_TYPE, stream, link.now());
  ASSERT_TRUE(host.engine->add_service(host_service("ABCD1234", 40123), {ip("10.0.0.2")}, link.now()).ok());
  link.advance_to(3000);
  ASSERT_EQ(of_kind(drain(*stream), MdnsEvent::Kind::ServiceResolved).size(), 1u);

  // While the host answers, the refresh queries keep the SRV alive.
  link.advance_to(400'000);
  EXPECT_TRUE(of_kind(drain(*stream), MdnsEvent::Kind::ServiceRemoved).empty());

  // A host gone without a goodbye: its SRV lapses within its 120 s.
  host.online = false;
  // One second more than the 120 s lifetime, so even a record refreshed just before the host went
  // offline has lapsed.
  link.advance_to(link.now() + 121'000);
  auto removed = of_kind(drain(*stream), MdnsEvent::Kind::ServiceRemoved);
  ASSERT_EQ(removed.size(), 1u);
}

TEST(MdnsEngine, ResolvesAgainWhenPortOrAddressesChange) {
  SimLink link;
  Node& joiner = link.add("10.0.0.3");
  auto stream = std::make_shared<EventStream>();
  joiner.engine->add_browse(SERVICE_TYPE, stream, link.now());
  const DnsName type = *parse_dns_name(SERVICE_TYPE);
  const DnsName instance = *parse_dns_name("Box._kestrabel._tcp.local.");
  const DnsName host = *parse_dns_name("box.local.");
  DnsMessage m;
  m.flags = FLAG_RESPONSE | FLAG_AUTHORITATIVE;
  // A hand-written response lets the test change one record at a time. It has no TXT record, and
  // the service must resolve without one.
  m.answers = {{type, TYPE_PTR, CLASS_IN, false, 4500, instance},
               {instance, TYPE_SRV, CLASS_IN, true, 120, SrvData{0, 0, 5000, host}},
               {host, TYPE_A, CLASS_IN, true, 120, Ipv4Bytes{10, 0, 0, 7}}};
  link.inject(m, ip("10.0.0.7"), MDNS_PORT);
  link.advance_to(2000);
  m.answers[1].data = SrvData{0, 0, 5001, host};
  link.inject(m, ip("10.0.0.7"), MDNS_PORT);
  link.advance_to(4000);
  // For a moment both addresses are cached. The exact count of three events below shows that this
  // state is not reported as a further one.
  m.answers[2].data = Ipv4Bytes{10, 0, 0, 8};
  link.inject(m, ip("10.0.0.7"), MDNS_PORT);
  link.advance_to(6000);
  auto resolved = of_kind(drain(*stream), MdnsEvent::Kind::ServiceResolved);
  ASSERT_EQ(resolved.size(), 3u);
  EXPECT_EQ(resolved[0].port, 5000);
  EXPECT_TRUE(resolved[0].txt.empty());
  EXPECT_EQ(resolved[1].port, 5001);
  // The cache-flush bit replaced the old address a second later.
  EXPECT_EQ(resolved[2].addresses, (std::vector<IpAddress>{ip("10.0.0.8")}));

  // Answers from another port than 5353 are not believed.
  m.answers[1].data = SrvData{0, 0, 6000, host};
  link.inject(m, ip("10.0.0.7"), 40000);
  link.advance_to(8000);
  EXPECT_TRUE(of_kind(drain(*stream), MdnsEvent::Kind::ServiceResolved).empty());
}

}  // namespace
}  // namespace kestrabel::network::mdns

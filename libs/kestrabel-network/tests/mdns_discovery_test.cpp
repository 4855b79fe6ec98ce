/*
 * Browse events are turned into a table of hosts a joiner could reach, and these tests pin down
 * which address, id and entry survive. Events built by resolved() go through apply_browse_event,
 * which changes a FoundTable in place, or straight to discovered_of for a single entry. The last
 * test leaves the table aside and runs two in-memory responders on one shared link, where what one
 * registers arrives on the other's stream. Its stream is read in order, so each event has to be
 * consumed before the next can be checked.
 */
#include "kestrabel/network/mdns/discovery.hpp"

#include <gtest/gtest.h>

#include "kestrabel/network/mdns/memory_responder.hpp"

namespace kestrabel::network::mdns {
namespace {

IpAddress ip(const char* text) { return boost::asio::ip::make_address(text); }

MdnsEvent resolved(std::string name, std::vector<IpAddress> addresses, std::vector<TxtProperty> txt,
                   std::uint16_t port = 5000) {
  return MdnsEvent{MdnsEvent::Kind::ServiceResolved, std::string(SERVICE_TYPE), std::move(name), std::move(addresses),
                   port, std::move(txt)};
}

TEST(Discovery, ListsAHostAtItsLeastUsableAddress) {
  FoundTable found;
  // The IPv6 address is listed first but the IPv4 one is written out, so the order of the list
  // does not decide.
  apply_browse_event(found, resolved("ABCD1234._kestrabel._tcp.local.", {ip("fd00::5"), ip("192.168.1.20")},
                                     {{"H", "ABCD1234"}}));
  EXPECT_EQ(write_found(Found{true, {found.begin()->second}}),
            R"({"listening":true,"hosts":[{"id":"ABCD1234","at":{"host":"192.168.1.20","port":5000}}]})");
  EXPECT_EQ(write_found(Found{}), R"({"listening":false,"hosts":[]})");

  struct Case {
    std::vector<IpAddress> addresses;
    std::optional<std::string> host;
  };
  const std::vector<Case> cases = {
      {{ip("fe80::1"), ip("fd00::5")}, "fd00::5"},
      {{ip("10.0.0.9"), ip("10.0.0.10"), ip("10.0.0.2")}, "10.0.0.2"},
      {{ip("2001:db8:0:0:0:0:0:1"), ip("fd00::5")}, "2001:db8::1"},
      {{ip("fe80::1"), ip("fe80::2")}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto chosen = choose_address(c.addresses);
    EXPECT_EQ(chosen ? std::optional<std::string>(chosen->to_string()) : std::nullopt, c.host);
  }
}

TEST(Discovery, TakesTheIdFromTxtOrTheLabel) {
  struct Case {
    std::vector<TxtProperty> txt;
    std::string id;
  };
  // Keys match without regard to case, and the first "h" wins over a later one. An "h" with no
  // value, or with bytes that are not UTF-8, does not fall back to the label; only a missing "h"
  // does.
  const std::vector<Case> cases = {
      {{{"x", "1"}, {"h", "ABCD1234"}, {"h", "LATER"}}, "ABCD1234"},
      {{{"H", "CAPITAL1"}}, "CAPITAL1"},
      {{{"h", std::nullopt}}, ""},
      {{{"h", std::string("\xff\xfe")}}, ""},
      {{}, "Box"},
  };
  for (const auto& c : cases) {
    auto d = discovered_of(resolved("Box._kestrabel._tcp.local.", {ip("10.0.0.2")}, c.txt));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->id, c.id);
  }
  // With no dot to end the label, the whole name serves as the id.
  EXPECT_EQ(discovered_of(resolved("NoDot", {ip("10.0.0.2")}, {}))->id, "NoDot");
}

TEST(Discovery, KeepsOneEntryPerNameInByteOrder) {
  FoundTable found;
  apply_browse_event(found, resolved("B._kestrabel._tcp.local.", {ip("10.0.0.2")}, {{"h", "B"}}));
  apply_browse_event(found, resolved("9._kestrabel._tcp.local.", {ip("10.0.0.3")}, {{"h", "9"}}));
  // The same full name as the first event, so this replaces that entry, id and port included, and
  // adds none.
  apply_browse_event(found, resolved("B._kestrabel._tcp.local.", {ip("10.0.0.4")}, {{"h", "B2"}}, 6000));
  // No usable address: the entry held stays as it was.
  apply_browse_event(found, resolved("B._kestrabel._tcp.local.", {ip("fe80::1")}, {{"h", "B3"}}));
  // Removing a name that was never listed has to leave the table alone.
  apply_browse_event(found, MdnsEvent{MdnsEvent::Kind::ServiceRemoved, std::string(SERVICE_TYPE), "Never.resolved", {}, 0, {}});
  ASSERT_EQ(found.size(), 2u);
  // Entries are ordered by the bytes of the full name: "9" is 0x39 and comes before "B" at 0x42,
  // though it was added later.
  EXPECT_EQ(found.begin()->second.id, "9");
  EXPECT_EQ(found.rbegin()->second, (Discovered{"B2", Where{"10.0.0.4", 6000}}));
  apply_browse_event(found, MdnsEvent{MdnsEvent::Kind::ServiceRemoved, std::string(SERVICE_TYPE), "B._kestrabel._tcp.local.", {}, 0, {}});
  EXPECT_EQ(found.size(), 1u);
}

TEST(MemoryResponder, RespondersOnOneLinkHearEachOther) {
  auto link = std::make_shared<MemoryLink>();
  auto host = link->responder({ip("192.168.1.20")});
  auto joiner = link->responder({ip("192.168.1.30")});
  auto stream = joiner->browse(SERVICE_TYPE);
  ASSERT_TRUE(stream.ok());
  // SearchStarted is queued ahead of any service, so it must be read off first.
  EXPECT_EQ((*stream)->next()->kind, MdnsEvent::Kind::SearchStarted);

  const AdvertisedService service = host_service("ABCD1234", 40123);
  ASSERT_TRUE(host->register_service(service).ok());
  auto e = (*stream)->next();
  ASSERT_EQ(e->kind, MdnsEvent::Kind::ServiceResolved);
  EXPECT_EQ(e->full_name, "ABCD1234._kestrabel._tcp.local.");
  EXPECT_EQ(e->addresses, std::vector<IpAddress>{ip("192.168.1.20")});
  // Another responder cannot take the name; the owner can register again.
  EXPECT_FALSE(joiner->register_service(service).ok());
  // This second registration puts another event on the stream; it is read and dropped below so
  // that the removal is the next one seen.
  EXPECT_TRUE(host->register_service(service).ok());
  (void)(*stream)->next();
  // Registering twice still leaves one entry under the name.
  EXPECT_EQ(link->registered(), std::vector<std::string>{service.full_name()});

  ASSERT_TRUE(host->unregister_service(service.full_name()).ok());
  EXPECT_EQ((*stream)->next()->kind, MdnsEvent::Kind::ServiceRemoved);
  EXPECT_FALSE(host->unregister_service(service.full_name()).ok());
  // Shutting the responder down ends its streams, and next() then returns nothing.
  joiner->shutdown();
  EXPECT_FALSE((*stream)->next().has_value());
  EXPECT_FALSE(failing_starter("no network")().ok());
}

}  // namespace
}  // namespace kestrabel::network::mdns

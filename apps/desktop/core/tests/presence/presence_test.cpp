/*
 * Checks that the core lists hosts heard over mDNS and advertises itself, with an in-memory link
 * in place of the network. The link supplies the starter PresenceState makes its responder with,
 * and tests announce, withdraw and inspect services on that same link. What the browse hears is
 * read back through the discover_hosts command. It arrives on another thread, so changed listings
 * are polled for, while the answers of advertise_host are checked at once.
 */
#include "kestrabel/core/presence/presence.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kestrabel/core/presence/commands.hpp"
#include "kestrabel/network/code_alphabet.hpp"
#include "kestrabel/network/mdns/memory_responder.hpp"
#include "kestrabel/testing/eventually.hpp"

namespace kestrabel::core::presence {
namespace {

namespace mdns = network::mdns;

mdns::IpAddress ip(const char* text) { return boost::asio::ip::make_address(text); }

std::string discover(Dispatcher& d) { return d.invoke("discover_hosts", json::Value(json::Object{}))->text; }

// The browse thread applies events on its own; wait, boundedly, until the
// answer shows what the test expects.
std::string discover_until(Dispatcher& d, const std::string& expected) {
  // Holds the latest answer even when the wait runs out, so the caller's comparison shows what was
  // really listed.
  std::string last;
  kestrabel::testing::eventually([&] { return (last = discover(d)) == expected; });
  return last;
}

struct PresenceFixture : ::testing::Test {
  // The order of the members matters: presence calls link while it is being initialised, and
  // dispatcher, which is handed presence, is destroyed before it.
  std::shared_ptr<mdns::MemoryLink> link = std::make_shared<mdns::MemoryLink>();
  PresenceState presence{link->starter({ip("192.168.1.30")})};
  Dispatcher dispatcher{AppStates{}};
  PresenceFixture() {
    dispatcher.states().manage(presence);
    dispatcher.add(presence_rows());
  }
};

TEST_F(PresenceFixture, ListsWhatTheBrowseHears) {
  EXPECT_EQ(discover(dispatcher), R"({"listening":true,"hosts":[]})");
  // Of the two addresses the listing shows the IPv4 one. The property key is a capital H here and
  // a small h further down, and both hosts are listed.
  link->announce(std::string(mdns::SERVICE_TYPE), "ABCD1234._kestrabel._tcp.local.", {ip("192.168.1.20"), ip("fd00::5")},
                 5000, {{"H", "ABCD1234"}});
  const std::string one = R"({"listening":true,"hosts":[{"id":"ABCD1234","at":{"host":"192.168.1.20","port":5000}}]})";
  EXPECT_EQ(discover_until(dispatcher, one), one);
  // A digit sorts before a capital letter.
  link->announce(std::string(mdns::SERVICE_TYPE), "9ZZZ0000._kestrabel._tcp.local.", {ip("fd00::7"), ip("fe80::1")},
                 5001, {{"h", "9ZZZ0000"}});
  // Without an IPv4 address, fd00::7 is preferred to the link-local fe80::1. The host heard last
  // comes first because the list is sorted by id.
  const std::string two =
      R"({"listening":true,"hosts":[{"id":"9ZZZ0000","at":{"host":"fd00::7","port":5001}},)"
      R"({"id":"ABCD1234","at":{"host":"192.168.1.20","port":5000}}]})";
  EXPECT_EQ(discover_until(dispatcher, two), two);
  link->withdraw(std::string(mdns::SERVICE_TYPE), "9ZZZ0000._kestrabel._tcp.local.");
  EXPECT_EQ(discover_until(dispatcher, one), one);
}

TEST_F(PresenceFixture, AdvertisesOnceForAnyNumberOfDesksAndNeverListsItself) {
  const std::string handle = network::discovery_handle("installation-1");
  const Advertised first = advertise_host(presence, true, 40123, "installation-1");
  EXPECT_TRUE(first.advertised);
  EXPECT_EQ(first.handle, handle);
  const Advertised second = advertise_host(presence, true, 40123, "installation-1");
  EXPECT_EQ(second.handle, handle);
  // Two calls leave a single registered service.
  EXPECT_EQ(link->registered(), std::vector<std::string>{handle + "._kestrabel._tcp.local."});

  // The browse hears our own service, but it is not listed; another one is.
  link->announce(std::string(mdns::SERVICE_TYPE), "OTHER123._kestrabel._tcp.local.", {ip("192.168.1.40")}, 6000,
                 {{"h", "OTHER123"}});
  const std::string other = R"({"listening":true,"hosts":[{"id":"OTHER123","at":{"host":"192.168.1.40","port":6000}}]})";
  EXPECT_EQ(discover_until(dispatcher, other), other);
  {
    // The browse thread fills this table, so it is read under its lock. Two entries show that our
    // own service is heard and stored, and is left out only when hosts are listed.
    std::lock_guard hold(presence.mdns->found->lock);
    EXPECT_EQ(presence.mdns->found->table.size(), 2u);
  }

  // One call ends the advertising although two had asked for it, so requests are not counted.
  const Advertised last = advertise_host(presence, false, 40123, "installation-1");
  EXPECT_FALSE(last.advertised);
  EXPECT_FALSE(last.handle);
  EXPECT_TRUE(link->registered().empty());
}

TEST(Presence, AResponderThatCannotStartIsTriedAgain) {
  auto link = std::make_shared<mdns::MemoryLink>();
  int attempts = 0;
  PresenceState presence{[&]() -> Result<std::unique_ptr<mdns::MdnsResponder>> {
    // The first discovery and the advertising each use up one failing attempt, and the second
    // discovery makes the third, which succeeds. The exact count below shows that no call tries
    // twice.
    if (++attempts <= 2) return fail("no network");
    return link->responder({ip("192.168.1.30")});
  }};
  Dispatcher dispatcher{AppStates{}};
  dispatcher.states().manage(presence);
  dispatcher.add(presence_rows());
  EXPECT_EQ(discover(dispatcher), R"({"listening":false,"hosts":[]})");
  const Advertised refused = advertise_host(presence, true, 40123, "installation-1");
  EXPECT_FALSE(refused.advertised);
  EXPECT_FALSE(refused.handle);
  EXPECT_EQ(discover(dispatcher), R"({"listening":true,"hosts":[]})");
  EXPECT_EQ(attempts, 3);
}

TEST(Presence, APoisonedLockAnswersNotListeningAndNotAdvertised) {
  auto link = std::make_shared<mdns::MemoryLink>();
  PresenceState presence{link->starter({ip("192.168.1.30")})};
  try {
    // The exception destroys the guard while unwinding, and that is what poisons this lock. Later
    // calls must then answer no instead of throwing or registering anything.
    std::lock_guard hold(presence.lock);
    throw std::runtime_error("a task failed inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(start_discovery(presence));
  EXPECT_FALSE(advertise_host(presence, true, 40123, "installation-1").advertised);
  EXPECT_TRUE(link->registered().empty());
}

TEST(Presence, LocalAddressIsDottedIpv4WhenKnown) {
  // A machine without a network may have no address, and then there is nothing to check. Otherwise
  // the text must survive parsing and printing unchanged, which proves the plain dotted form.
  if (auto address = local_address()) {
    boost::system::error_code error;
    const auto parsed = boost::asio::ip::make_address_v4(*address, error);
    EXPECT_FALSE(error) << *address;
    EXPECT_EQ(parsed.to_string(), *address);
  }
}

}  // namespace
}  // namespace kestrabel::core::presence

// Advertising driven by the hosting commands: one service while any desk is
// open, withdrawn with the last, and hosting unharmed when no responder
// starts.

#include <gtest/gtest.h>

#include "hosting/hosting_fixture.hpp"
#include "kestrabel/network/code_alphabet.hpp"
#include "kestrabel/network/mdns/memory_responder.hpp"

namespace kestrabel::core {
namespace {

namespace mdns = network::mdns;

// Each test sets `presence_.starter` before its first `start`. `link_` takes the place of the
// local network: the responder started from it registers there, and the test reads the registered
// names back.
class AdvertisingTest : public testing::HostingTest {
 protected:
  std::shared_ptr<mdns::MemoryLink> link_ = std::make_shared<mdns::MemoryLink>();
};

TEST_F(AdvertisingTest, OneServiceWhileAnyDeskIsOpen) {
  presence_.starter = link_->starter({boost::asio::ip::make_address("192.168.1.20")});
  // The handle is derived from the instance id, so this must be the id that the base fixture gives
  // `named_`.
  const std::string handle = network::discovery_handle("inst-host");
  const std::string full = handle + "._kestrabel._tcp.local.";
  const std::string first = decision_with(2);
  const std::string second = decision_with(2);

  const auto one = start(first);
  EXPECT_TRUE(one.advertised);
  EXPECT_EQ(one.handle, handle);
  EXPECT_EQ(link_->registered(), std::vector<std::string>{full});
  const auto two = start(second);
  EXPECT_TRUE(two.advertised);
  // The second desk reports itself advertised too, but the list still holds a single name: both
  // desks share one registration.
  EXPECT_EQ(link_->registered(), std::vector<std::string>{full});

  auto fewer = hosting::stop_hosting(context(), first);
  ASSERT_TRUE(fewer.ok());
  // One desk is still open, so the service stays up under the same handle.
  EXPECT_TRUE(fewer->advertised);
  EXPECT_EQ(fewer->handle, handle);
  auto none = hosting::stop_hosting(context(), second);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->advertised);
  EXPECT_FALSE(none->handle);
  EXPECT_TRUE(link_->registered().empty());
  // In JSON the missing handle is written as null and the key is kept.
  EXPECT_NE(hosting::hosting_status_json(*none).find(R"("advertised":false,"handle":null)"), std::string::npos);
}

TEST_F(AdvertisingTest, HostingWorksWithoutAResponder) {
  presence_.starter = mdns::failing_starter("no network here");
  const auto status = start(decision_with(2));
  // A port and an offer are present even though the responder failed, so a joiner can still
  // connect by address.
  ASSERT_TRUE(status.port);
  EXPECT_EQ(status.offers.size(), 1u);
  EXPECT_FALSE(status.advertised);
  EXPECT_FALSE(status.handle);
}

}  // namespace
}  // namespace kestrabel::core

// A joiner reaching a host by a link-local address, whose zone names the
// interface, on a veth pair in a network namespace of the test's own.

#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

#include "join_test_support.hpp"
#include "kestrabel/network/join/host_client.hpp"
#include "kestrabel/foundation/os_error.hpp"

namespace kestrabel::network {
namespace {

using testing::run;
using testing::TestHost;

TEST(HostUrl, WritesAnIpv6ZoneAsUrlsDo) {
  const std::pair<const char*, const char*> cases[] = {
      {"fe80::1%eth0", "http://[fe80::1%25eth0]:8080"},
      {"fe80::1%3", "http://[fe80::1%253]:8080"},
      {"fe80::1%en p%", "http://[fe80::1%25en%20p%25]:8080"},
  };
  for (const auto& [host, url] : cases) EXPECT_EQ(host_url(std::string_view(host), 8080), url) << host;
  const auto scoped = boost::asio::ip::make_address_v6(boost::asio::ip::address_v6::bytes_type{0xfe, 0x80, 0, 0, 0, 0, 0, 0,
                                                                                                0, 0, 0, 0, 0, 0, 0, 1},
                                                       4'000'000'000u);
  EXPECT_EQ(host_url(boost::asio::ip::address(scoped), 80), "http://[fe80::1%254000000000]:80");
}

// What the test saw inside the namespace, handed back to the test's thread.
struct Seen {
  std::string skipped;  // why the namespace could not be made
  std::string missing_tool;
  std::string base;
  std::optional<Result<Stepped, JoinError>> zoned;
  std::optional<Result<Stepped, JoinError>> bare;
};

TEST(LinkLocal, AJoinerReachesAHostByItsAddressAndZone) {
  Seen seen;
  // Only this thread, and the threads and children it starts, enter the
  // namespace, which goes with its last socket.
  std::thread inside([&seen] {
    if (::unshare(CLONE_NEWNET) != 0) {
      seen.skipped = std::string("cannot make a network namespace here: ") + os_error_text(errno);
      return;
    }
    if (std::system("command -v ip >/dev/null 2>&1") != 0) {
      seen.missing_tool = "ip is not installed (scripts/setup.sh installs iproute2)";
      return;
    }
    const int made = std::system(
        "ip link set lo up && ip link add kb0 type veth peer name kb1 && ip link set kb0 up && ip link set kb1 up && "
        "ip -6 addr add fe80::1/64 dev kb0 nodad");
    if (made != 0) {
      seen.skipped = "cannot make a veth pair with a link-local address here (ip exited " + std::to_string(made) + ")";
      return;
    }
    TestHost host;
    if (!host.ok()) return;
    HostClient client(host.io().get_executor());
    seen.base = host_url(boost::asio::ip::make_address("fe80::1%kb0"), host.port());
    seen.zoned = run(host.io(), post_step(client, seen.base, Step{Step::Await{"x"}}));
    seen.bare = run(host.io(), post_step(client, "http://[fe80::1]:" + std::to_string(host.port()), Step{Step::Await{"x"}}));
  });
  inside.join();
  if (!seen.missing_tool.empty()) {
    const char* ci = std::getenv("CI");
    if (ci != nullptr && std::string_view(ci) == "true") FAIL() << seen.missing_tool;
    GTEST_SKIP() << seen.missing_tool;
  }
  if (!seen.skipped.empty()) GTEST_SKIP() << seen.skipped;
  ASSERT_TRUE(seen.zoned.has_value()) << "the host did not start in the namespace";
  EXPECT_TRUE(seen.base.starts_with("http://[fe80::1%25kb0]:")) << seen.base;
  ASSERT_TRUE(seen.zoned->ok()) << seen.zoned->error().text;
  EXPECT_TRUE(std::holds_alternative<Stepped::Refused>((*seen.zoned)->value));  // no such exchange, from the host
  // Without its zone the address names no interface, so nothing is reached.
  ASSERT_FALSE(seen.bare->ok());
  EXPECT_EQ(seen.bare->error().kind, JoinErrorKind::Unreachable);
}

}  // namespace
}  // namespace kestrabel::network

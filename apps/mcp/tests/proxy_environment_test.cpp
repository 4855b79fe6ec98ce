// The proxy variables as the bridge's HTTP client reads them.

#include <gtest/gtest.h>

#include "kestrabel/mcp/proxy_environment.hpp"

namespace kestrabel::mcp {
namespace {

// Runs a table of settings through read_proxy_environment and proxy_for_host, then compares the
// chosen proxy, flattened to one string, with the expected one. The two variable values go in as
// arguments, so the process environment is not touched.
TEST(ProxyEnvironment, ProxiesAndBypass) {
  struct Case {
    std::string proxy, no_proxy, host;
    std::optional<std::string> via;  // "host:port authorization"
  };
  // dTpw is base64 of u:p, so credentials in the URL become a Basic value, while brackets and path
  // are dropped. A bare name gets port 80, and 99999 is past 65535, which leaves no proxy. A
  // bypass entry matches whole labels: example.org covers a.example.org but not badexample.org.
  const std::vector<Case> cases = {
      {"", "", "127.0.0.1", std::nullopt},
      {"http://127.0.0.1:3128", "", "127.0.0.1", "127.0.0.1:3128 "},
      {"HTTP://proxy:8", "", "h", "proxy:8 "},
      {"proxy.example", "", "h", "proxy.example:80 "},
      {"http://u:p@[::1]:3128/path", "", "h", "::1:3128 Basic dTpw"},
      {"https://proxy:443", "", "h", std::nullopt},
      {"socks5://proxy:1080", "", "h", std::nullopt},
      {"http://proxy:99999", "", "h", std::nullopt},
      {"http://proxy:1", "h", "h", std::nullopt},
      {"http://proxy:1", "H", "h", std::nullopt},
      {"http://proxy:1", " x , example.org", "a.example.org", std::nullopt},
      {"http://proxy:1", ".example.org", "example.org", std::nullopt},
      {"http://proxy:1", "*.example.org", "b.example.org", std::nullopt},
      {"http://proxy:1", "example.org", "badexample.org", "proxy:1 "},
      {"http://proxy:1", "*", "anything", std::nullopt},
      {"http://proxy:1", "[::1]", "::1", std::nullopt},
      {"http://proxy:1", "127.0.0.2", "127.0.0.1", "proxy:1 "},
  };
  for (const auto& c : cases) {
    const auto proxy = proxy_for_host(read_proxy_environment(c.proxy, c.no_proxy), c.host);
    std::optional<std::string> via;
    if (proxy) via = proxy->host + ":" + std::to_string(proxy->port) + " " + proxy->authorization;
    EXPECT_EQ(via, c.via) << c.proxy << " | " << c.no_proxy << " | " << c.host;
  }
}

}  // namespace
}  // namespace kestrabel::mcp

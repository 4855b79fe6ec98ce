#pragma once

// The HTTP client's proxy settings from the environment, as plain-HTTP
// clients read them: the proxy from http_proxy or HTTP_PROXY (the lower-case
// name first) and the hosts that bypass it from no_proxy or NO_PROXY.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrabel::mcp {

struct HttpProxy {
  std::string host;
  std::uint16_t port = 0;
  std::string authorization;  // "Basic …" from the user part, or empty
};

struct ProxyEnvironment {
  std::optional<HttpProxy> proxy;
  // Lower-case host names or addresses, without a leading dot; "*" for all.
  std::vector<std::string> bypass;
};

// `getenv` gives a variable's value or null. A proxy is "[http://][user:password@]host[:port][/…]"
// (port 80 when left out); one of another scheme is not used.
ProxyEnvironment read_proxy_environment(char* (*getenv)(const char*));
ProxyEnvironment read_proxy_environment(std::string_view proxy, std::string_view no_proxy);

// The proxy for a host, or none when there is none or the no-proxy list
// covers it: an entry equal to the host, or a domain that the host ends in.
std::optional<HttpProxy> proxy_for_host(const ProxyEnvironment& environment, std::string_view host);

}  // namespace kestrabel::mcp

/*
 * Turns the proxy variables into a parsed proxy and a list of hosts that bypass it, then answers
 * per host which proxy applies. A proxy text that cannot be read counts as no proxy rather than as
 * an error. Bypass entries are normalised once while reading, so the lookup only needs to lower
 * the host's case and compare.
 */
#include "kestrabel/mcp/proxy_environment.hpp"

#include <algorithm>
#include <cctype>

#include "kestrabel/network/base64.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::mcp {

namespace {

// The casts matter: std::isspace is undefined for negative char values, which bytes above 127 can
// be.
std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::optional<HttpProxy> parse_proxy(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  if (const auto scheme = text.find("://"); scheme != std::string_view::npos) {
    if (ascii_lower(text.substr(0, scheme)) != "http") return std::nullopt;
    text.remove_prefix(scheme + 3);
  }
  text = text.substr(0, text.find_first_of("/?#"));
  HttpProxy proxy;
  // The last "@" divides, so a password may itself contain one.
  if (const auto at = text.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = text.substr(0, at);
    proxy.authorization = "Basic " + network::encode_base64(std::span(
                                         reinterpret_cast<const std::uint8_t*>(user.data()), user.size()));
    text.remove_prefix(at + 1);
  }
  std::string_view port_text;
  // Brackets keep an IPv6 address's own colons apart from the port's; "[h]:81" gives host "h" and
  // port 81. Anything but a colon after the bracket voids the proxy.
  if (text.starts_with("[")) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    proxy.host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (rest.starts_with(":")) port_text = rest.substr(1);
    else if (!rest.empty()) return std::nullopt;
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    proxy.host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  } else {
    proxy.host = std::string(text);
  }
  if (proxy.host.empty()) return std::nullopt;
  proxy.port = 80;
  // An empty port, as in "box:", keeps the default of 80.
  if (!port_text.empty()) {
    std::uint32_t port = 0;
    for (const char c : port_text) {
      // Testing the range before multiplying keeps the sum at 655359 or less, so a long run of
      // digits cannot overflow.
      if (c < '0' || c > '9' || port > 65535) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535) return std::nullopt;
    proxy.port = static_cast<std::uint16_t>(port);
  }
  return proxy;
}

}  // namespace

ProxyEnvironment read_proxy_environment(std::string_view proxy, std::string_view no_proxy) {
  ProxyEnvironment environment;
  environment.proxy = parse_proxy(proxy);
  while (!no_proxy.empty()) {
    const auto comma = no_proxy.find(',');
    std::string_view entry = trim(no_proxy.substr(0, comma));
    // Without a further comma the rest becomes empty, which ends the loop.
    no_proxy = comma == std::string_view::npos ? std::string_view{} : no_proxy.substr(comma + 1);
    // Both "*.lan" and ".lan" become "lan"; a lone "*" is untouched and keeps its meaning of all
    // hosts.
    if (entry.starts_with("*.")) entry.remove_prefix(2);
    if (entry.starts_with(".")) entry.remove_prefix(1);
    if (entry.starts_with("[") && entry.ends_with("]")) entry = entry.substr(1, entry.size() - 2);
    if (!entry.empty()) environment.bypass.push_back(ascii_lower(entry));
  }
  return environment;
}

ProxyEnvironment read_proxy_environment(char* (*getenv)(const char*)) {
  const auto either = [&](const char* lower_name, const char* upper_name) -> std::string_view {
    // A lower-case variable that is set but empty still wins, so the upper-case one is then not
    // consulted.
    if (const char* value = getenv(lower_name)) return value;
    if (const char* value = getenv(upper_name)) return value;
    return {};
  };
  return read_proxy_environment(either("http_proxy", "HTTP_PROXY"), either("no_proxy", "NO_PROXY"));
}

std::optional<HttpProxy> proxy_for_host(const ProxyEnvironment& environment, std::string_view host) {
  if (!environment.proxy) return std::nullopt;
  const std::string name = ascii_lower(host);
  for (const auto& entry : environment.bypass) {
    if (entry == "*" || name == entry) return std::nullopt;
    // The character before the ending must be a dot: "lan" covers "pc.lan" but not "vlan". The
    // size test comes first so that the index cannot wrap below zero.
    if (name.size() > entry.size() && name.ends_with(entry) && name[name.size() - entry.size() - 1] == '.') {
      return std::nullopt;
    }
  }
  return environment.proxy;
}

}  // namespace kestrabel::mcp

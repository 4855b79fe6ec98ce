/*
 * Reads the server's settings from environment variables and runs the server over standard input
 * and output until it ends. sidecar_main calls read_startup first and hands the settings to
 * serve_stdio only if they are complete. Either failure becomes one line on standard error and
 * exit status 1.
 */
#include "kestrabel/mcp/startup.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "kestrabel/foundation/utf8.hpp"
#include "kestrabel/mcp/mcp.hpp"

namespace kestrabel::mcp {

namespace {

// A variable that is unset or not valid Unicode counts as unset.
std::optional<std::string> variable(char* (*getenv)(const char*), const char* name) {
  const char* value = getenv(name);
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  // Copied at once, since the text getenv points to belongs to the environment and may change
  // later.
  return std::string(value);
}

std::string not_set(std::string_view name) {
  return std::string(name) +
         " is not set. This server is launched by a model's client with its address and pairing code in the "
         "environment; see the Settings step that registers it.";
}

void fatal(const std::string& text) {
  const std::string line = "kestrabel-mcp: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

// One leading plus is accepted and the rest must be decimal digits: "+8080" gives 8080, while "+",
// "" and "80a" give nothing.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with("+")) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit so the sum cannot overflow: port is at most 65535 before a step, so
    // it reaches at most 655359. "70000" fails on its fifth digit.
    if (port > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

Result<Startup> read_startup(char* (*getenv)(const char*)) {
  Startup startup;
  startup.host = variable(getenv, "KESTRABEL_MCP_HOST").value_or("127.0.0.1");
  const auto port_text = variable(getenv, "KESTRABEL_MCP_PORT");
  if (!port_text) return fail(not_set("KESTRABEL_MCP_PORT"));
  const auto port = parse_port(*port_text);
  if (!port) return fail("KESTRABEL_MCP_PORT must be a port number");
  startup.port = *port;
  auto code = variable(getenv, "KESTRABEL_MCP_CODE");
  if (!code) return fail(not_set("KESTRABEL_MCP_CODE"));
  startup.code = std::move(*code);
  // An empty decision counts as none, so join then has to name one itself.
  if (auto decision = variable(getenv, "KESTRABEL_MCP_DECISION"); decision && !decision->empty()) {
    startup.decision = std::move(*decision);
  }
  return startup;
}

int sidecar_main() {
  auto startup = read_startup(std::getenv);
  if (!startup) {
    fatal(startup.error());
    return 1;
  }
  // A closed standard output is a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  auto served = serve_stdio(std::move(startup->host), startup->port, std::move(startup->code),
                            std::move(startup->decision));
  if (!served) {
    fatal("the pipe closed unexpectedly: " + served.error());
    return 1;
  }
  return 0;
}

}  // namespace kestrabel::mcp

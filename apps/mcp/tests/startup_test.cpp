// Start-up: the three variables, the port rule and the fatal lines.

#include <map>

#include <gtest/gtest.h>

#include "child.hpp"
#include "kestrabel/mcp/startup.hpp"

namespace kestrabel::mcp {
namespace {

using testing::Child;

// Checks how environment variables become a Startup, first in this process with a made-up
// environment and then by running the program. The lookup handed to read_startup takes only a
// name, so it finds its map through this shared pointer, which startup_from sets for the length of
// one call. The process tests then check that a failed start-up ends as a line on the error stream
// and exit status 1.
std::map<std::string, std::string>* fake_environment = nullptr;
// A missing name gives null, as getenv does, while an empty value gives an empty string, so tests
// can tell unset from empty. Call it only while the pointer is set.
char* fake_getenv(const char* name) {
  auto it = fake_environment->find(name);
  return it == fake_environment->end() ? nullptr : it->second.data();
}

Result<Startup> startup_from(std::map<std::string, std::string> environment) {
  // The pointer refers to this call's own parameter, so it is cleared again before that map goes
  // away.
  fake_environment = &environment;
  auto startup = read_startup(fake_getenv);
  fake_environment = nullptr;
  return startup;
}

const std::string kPortNotSet =
    "KESTRABEL_MCP_PORT is not set. This server is launched by a model's client with its address and pairing code in "
    "the environment; see the Settings step that registers it.";

TEST(Startup, PortRule) {
  // One leading plus and leading zeros are allowed; signs alone, spaces and letters are not. 65535
  // is the largest 16-bit value, and the last entry is too big even for 64 bits, so overflow
  // during reading has to be refused as well.
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
      {"+8080", 8080}, {"08080", 8080}, {"0", 0},       {"65535", 65535}, {"65536", std::nullopt},
      {"-1", std::nullopt}, {"+", std::nullopt},  {"-", std::nullopt}, {"", std::nullopt},
      {" 8080", std::nullopt}, {"8080 ", std::nullopt}, {"80a", std::nullopt}, {"++1", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, port] : cases) {
    EXPECT_EQ(parse_port(text), port) << text;
    // The code is supplied, so the port alone decides whether this succeeds.
    auto startup = startup_from({{"KESTRABEL_MCP_PORT", text}, {"KESTRABEL_MCP_CODE", "x"}});
    if (port) {
      ASSERT_TRUE(startup.ok()) << text;
      EXPECT_EQ(startup->port, *port);
    } else {
      ASSERT_FALSE(startup.ok()) << text;
      EXPECT_EQ(startup.error(), "KESTRABEL_MCP_PORT must be a port number") << text;
    }
  }
}

TEST(Startup, VariablesInOrder) {
  // Both variables are missing, yet the port is the one reported, so it is checked before the
  // code.
  EXPECT_EQ(startup_from({}).error(), kPortNotSet);
  // A lone \xff is not valid UTF-8, so the port counts as not set and not as a bad number.
  EXPECT_EQ(startup_from({{"KESTRABEL_MCP_PORT", "\xff"}}).error(), kPortNotSet);
  EXPECT_EQ(startup_from({{"KESTRABEL_MCP_PORT", "1"}}).error(),
            "KESTRABEL_MCP_CODE is not set. This server is launched by a model's client with its address and pairing "
            "code in the environment; see the Settings step that registers it.");
  // An empty code counts as set; only a missing one is an error.
  auto defaults = startup_from({{"KESTRABEL_MCP_PORT", "1"}, {"KESTRABEL_MCP_CODE", ""}});
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->host, "127.0.0.1");
  EXPECT_EQ(defaults->code, "");
  auto empty_host = startup_from({{"KESTRABEL_MCP_HOST", ""}, {"KESTRABEL_MCP_PORT", "1"}, {"KESTRABEL_MCP_CODE", " a"}});
  ASSERT_TRUE(empty_host.ok());
  EXPECT_EQ(empty_host->host, "");
  EXPECT_EQ(empty_host->code, " a");
  // \xc3 opens a two-byte UTF-8 sequence that never ends, so the host counts as unset and gets the
  // default.
  EXPECT_EQ(startup_from({{"KESTRABEL_MCP_HOST", "\xc3"}, {"KESTRABEL_MCP_PORT", "1"}, {"KESTRABEL_MCP_CODE", "x"}})
                ->host,
            "127.0.0.1");
  // The decision of the host's set-up is optional: unset, empty or not
  // Unicode is none.
  EXPECT_EQ(defaults->decision, std::nullopt);
  for (const auto& [value, decision] : std::vector<std::pair<std::string, std::optional<std::string>>>{
           {"dec-1", "dec-1"}, {"", std::nullopt}, {"\xff", std::nullopt}}) {
    auto read = startup_from({{"KESTRABEL_MCP_PORT", "1"}, {"KESTRABEL_MCP_CODE", "x"}, {"KESTRABEL_MCP_DECISION", value}});
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->decision, decision) << value;
  }
}

TEST(Startup, ProcessExitsAndFatalLines) {
  {
    // No host is started for this test, so initialize has to be answered without one.
    Child mcp({KESTRABEL_MCP}, {"KESTRABEL_MCP_PORT=1", "KESTRABEL_MCP_CODE=x"});
    mcp.send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\n");
    mcp.close_input();
    EXPECT_EQ(mcp.rest(),
              "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\":{\"tools\":{}},\"protocolVersion\":\"2024-11-"
              "05\",\"serverInfo\":{\"name\":\"kestrabel\",\"version\":\"0.1.0\"}}}\n");
    EXPECT_EQ(mcp.exit_status(), 0);
    EXPECT_EQ(mcp.errors(), "");
  }
  {
    Child mcp({KESTRABEL_MCP}, {"KESTRABEL_MCP_PORT=1", "KESTRABEL_MCP_CODE=x"});
    // Input that ends before any request is a normal exit with nothing written.
    mcp.close_input();
    EXPECT_EQ(mcp.rest(), "");
    EXPECT_EQ(mcp.exit_status(), 0);
  }
  {
    Child mcp({KESTRABEL_MCP}, {});
    EXPECT_EQ(mcp.exit_status(), 1);
    EXPECT_EQ(mcp.rest(), "");
    // The fatal line goes to the error stream, since standard output carries only protocol
    // messages.
    EXPECT_EQ(mcp.errors(), "kestrabel-mcp: " + kPortNotSet + "\n");
  }
  {
    Child mcp({KESTRABEL_MCP}, {"KESTRABEL_MCP_PORT=80a", "KESTRABEL_MCP_CODE=x"});
    EXPECT_EQ(mcp.exit_status(), 1);
    EXPECT_EQ(mcp.errors(), "kestrabel-mcp: KESTRABEL_MCP_PORT must be a port number\n");
  }
}

}  // namespace
}  // namespace kestrabel::mcp

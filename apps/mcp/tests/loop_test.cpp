// The JSON-RPC loop: which lines are answered, and how.

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "child.hpp"
#include "kestrabel/mcp/mcp.hpp"

namespace kestrabel::mcp {
namespace {

using testing::Child;

// An answer of nullopt means that the loop must stay silent on that line.
struct Case {
  std::string line;
  std::optional<std::string> answer;
};

TEST(Loop, LinesAndAnswers) {
  boost::asio::thread_pool pool(1);
  RelayContext context;
  context.executor = pool.get_executor();
  context.host = "127.0.0.1";
  // A placeholder address: every call in the table is turned away before the relay is used, so
  // nothing connects.
  context.port = 1;
  RequestLoop loop(context);
  // 128 brackets opened and then closed: well-formed JSON, but one level too deep. The expected
  // error points at column 128, the last opening bracket.
  std::string nested(128, '[');
  nested += std::string(128, ']');
  // Unknown methods get code -32601 and the request's id, while text that is not JSON gets -32700
  // and a null id. Blank lines, values that are not objects and objects without an id get no
  // answer, yet an id that is present and null does. Unicode spaces around a line are trimmed. An
  // id may be any JSON value and comes back in the writer's form: keys sorted, 1e3 as 1000.0.
  // Trouble inside a tool call arrives as a result with isError set, not as a JSON-RPC error.
  const std::vector<Case> cases = {
      {R"({"id":7,"method":"ping"})", R"({"error":{"code":-32601,"message":"no method `ping`"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":3})", R"({"error":{"code":-32601,"message":"no method ``"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":5})", R"({"error":{"code":-32601,"message":"no method ``"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":"Initialize"})",
       R"({"error":{"code":-32601,"message":"no method `Initialize`"},"id":3,"jsonrpc":"2.0"})"},
      {"{}{}",
       R"({"error":{"code":-32700,"message":"not JSON: trailing characters at line 1 column 3"},"id":null,"jsonrpc":"2.0"})"},
      {nested,
       R"({"error":{"code":-32700,"message":"not JSON: recursion limit exceeded at line 1 column 128"},"id":null,"jsonrpc":"2.0"})"},
      {"", std::nullopt},
      {"   \t ", std::nullopt},
      {"\xe2\x80\x83\xc2\xa0\r\n", std::nullopt},
      {R"([{"id":1,"method":"initialize"}])", std::nullopt},
      {"5", std::nullopt},
      {"{}", std::nullopt},
      {R"({"method":"initialize"})", std::nullopt},
      {R"({"method":"tools/call","params":{"name":"x"}})", std::nullopt},
      {R"({"id":{"b":[1e3],"a":"x"},"method":"q"})",
       R"({"error":{"code":-32601,"message":"no method `q`"},"id":{"a":"x","b":[1000.0]},"jsonrpc":"2.0"})"},
      {R"({"id":null,"method":"q"})", R"({"error":{"code":-32601,"message":"no method `q`"},"id":null,"jsonrpc":"2.0"})"},
      {"\xe2\x80\x83{\"id\":\"s\",\"method\":\"q\"}\r\n",
       R"({"error":{"code":-32601,"message":"no method `q`"},"id":"s","jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"tools/call"})",
       R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"no tool called ``","type":"text"}],"isError":true}})"},
      {R"({"id":1,"method":"tools/call","params":"judge"})",
       R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"no tool called ``","type":"text"}],"isError":true}})"},
      {R"({"id":1,"method":"tools/call","params":{"name":"judge","arguments":{}}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"`verdict` is required","type":"text"}],"isError":true}})"},
      {R"({"id":1,"method":"tools/call","params":{"name":"the_question","arguments":{"decision":"d"}}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Refused: join first: this pipe has not said who is judging","type":"text"}],"isError":true,"structuredContent":{"because":"join first: this pipe has not said who is judging","reply":"refused"}}})"},
      {R"({"id":1,"method":"tools/call","params":{"name":"x"}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"no tool called `x`","type":"text"}],"isError":true}})"},
      {R"({"id":1,"method":"tools/call","params":{"name":"join","arguments":{"decision":"d","identity":"m","senses":["TEXT","SMELL"]}}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"`senses` must be a list of senses: unknown variant `SMELL`, expected one of `TEXT`, `IMAGE`, `AUDIO`, `VIDEO`, `FIGURES`, `FILES`","type":"text"}],"isError":true}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(loop.answer_line(c.line), c.answer) << c.line;
  // Listing the tools twice must give the same line, so answering leaves nothing behind that
  // changes the list.
  const auto first = loop.answer_line(R"({"id":1,"method":"tools/list"})");
  EXPECT_EQ(first, loop.answer_line(R"({"id":1,"method":"tools/list"})"));
}

// Runs the real program over its pipes: line endings, a very long line, a last line without a
// newline, and a normal exit.
TEST(Loop, PipeOfLines) {
  // Port and code are the two variables that startup insists on. No request here joins, so their
  // values are not put to use.
  Child mcp({KESTRABEL_MCP}, {"KESTRABEL_MCP_PORT=1", "KESTRABEL_MCP_CODE=x"});
  // A 64 MiB line: an id of that length.
  const std::string big(64u << 20, 'a');
  // Sent in one write: a line ending in CRLF, an empty line, then the long one. The empty line
  // must produce no output, or it would be read below in place of the long answer.
  mcp.send("{\"id\":7,\"method\":\"ping\"}\r\n\n{\"id\":\"" + big + "\",\"method\":\"m\"}\n");
  EXPECT_EQ(mcp.line(), R"({"error":{"code":-32601,"message":"no method `ping`"},"id":7,"jsonrpc":"2.0"})");
  // A minute is allowed because 67,108,864 characters have to be read, parsed and written back.
  const auto answer = mcp.line(std::chrono::milliseconds(60000));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, R"({"error":{"code":-32601,"message":"no method `m`"},"id":")" + big + R"(","jsonrpc":"2.0"})");
  // No newline follows, so closing the input is what ends this request. It must still be answered.
  mcp.send("{\"id\":8,\"method\":\"initialize\"}");
  mcp.close_input();
  // Compares everything left on the output, so a stray extra line would fail as well.
  EXPECT_EQ(mcp.rest(),
            "{\"id\":8,\"jsonrpc\":\"2.0\",\"result\":{\"capabilities\":{\"tools\":{}},\"protocolVersion\":\"2024-11-"
            "05\",\"serverInfo\":{\"name\":\"kestrabel\",\"version\":\"0.1.0\"}}}\n");
  EXPECT_EQ(mcp.exit_status(), 0);
}

TEST(Loop, InvalidUtf8EndsAfterEarlierAnswers) {
  Child mcp({KESTRABEL_MCP}, {"KESTRABEL_MCP_PORT=1", "KESTRABEL_MCP_CODE=x"});
  // The byte C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and cannot continue it.
  // Request 1 is answered, and neither request 2 nor the valid request 3 after it is.
  mcp.send("{\"id\":1,\"method\":\"a\"}\n{\"id\":2,\"method\":\"\xc3\x28\"}\n{\"id\":3,\"method\":\"b\"}\n");
  EXPECT_EQ(mcp.rest(), "{\"error\":{\"code\":-32601,\"message\":\"no method `a`\"},\"id\":1,\"jsonrpc\":\"2.0\"}\n");
  // The read error comes back from serve_stdio, which sidecar_main reports on standard error and
  // turns into status 1.
  EXPECT_EQ(mcp.exit_status(), 1);
  const std::string errors = mcp.errors();
  EXPECT_TRUE(errors.starts_with("kestrabel-mcp: the pipe closed unexpectedly: ")) << errors;
  // Longer than the bare prefix and newline, so some reason must be given without fixing its
  // wording.
  EXPECT_GT(errors.size(), std::string("kestrabel-mcp: the pipe closed unexpectedly: \n").size());
  EXPECT_TRUE(errors.ends_with("\n"));
}

}  // namespace
}  // namespace kestrabel::mcp

// kestrabel-mcp-echo: the benchmark's anchor. A bare JSON-RPC server on
// standard input and output that answers initialize and tools/list with
// empty results and every tools/call with one fixed result: the cost of the
// pipe, the JSON and the client, with no bridge behind it.

#include <unistd.h>

#include <string>

#include "kestrabel/foundation/json.hpp"

using namespace kestrabel;

int main() {
  std::string held;
  char chunk[65536];
  for (;;) {
    const auto feed = held.find('\n');
    if (feed == std::string::npos) {
      const ssize_t n = ::read(0, chunk, sizeof chunk);
      if (n <= 0) return 0;
      held.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    auto request = json::parse(std::string_view(held).substr(0, feed));
    held.erase(0, feed + 1);
    if (!request || request->find("id") == nullptr) continue;
    const json::Value* method = request->find("method");
    const std::string name = method != nullptr && method->is_string() ? method->as_string() : "";
    json::Value result = json::Object{};
    if (name == "initialize") {
      result = json::Object{{"capabilities", json::Object{{"tools", json::Object{}}}},
                            {"protocolVersion", "2024-11-05"},
                            {"serverInfo", json::Object{{"name", "echo"}, {"version", "0.1.0"}}}};
    } else if (name == "tools/list") {
      result = json::Object{{"tools", json::Array{}}};
    } else if (name == "tools/call") {
      result = json::Object{{"content", json::Array{json::Object{{"text", "echo"}, {"type", "text"}}}},
                            {"isError", false}};
    }
    json::Writer w;
    w.value(json::Object{{"id", *request->find("id")}, {"jsonrpc", "2.0"}, {"result", std::move(result)}});
    std::string line = w.take() + "\n";
    for (std::string_view rest = line; !rest.empty();) {
      const ssize_t n = ::write(1, rest.data(), rest.size());
      if (n <= 0) return 1;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }
}

#pragma once

// The bridge in process: a relay context on a worker pool and the request
// loop, called one tool at a time as the model's client would.

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "child.hpp"
#include "kestrabel/mcp/mcp.hpp"

namespace kestrabel::mcp::testing {

class Bridge {
 public:
  Bridge(std::string host, std::uint16_t port, std::string code, RelayTimings timings = {}) {
    context_.executor = boost::asio::make_strand(pool_.get_executor());
    context_.host = std::move(host);
    context_.port = port;
    context_.code = std::move(code);
    context_.timings = timings;
  }
  ~Bridge() {
    pool_.stop();
    pool_.join();
  }

  RelayContext& context() { return context_; }

  // The tool result of one call.
  json::Value call(const std::string& tool, const std::string& arguments) {
    auto answer = loop_.answer_line(R"({"id":1,"method":"tools/call","params":{"name":")" + tool +
                                    R"(","arguments":)" + arguments + "}}");
    EXPECT_TRUE(answer.has_value());
    auto value = json::parse(answer.value_or(""));
    EXPECT_TRUE(value.ok());
    return value ? *value->find("result") : json::Value();
  }
  std::string text(const std::string& tool, const std::string& arguments) {
    return call(tool, arguments).find("content")->as_array()[0].find("text")->as_string();
  }
  // A join that the stand-in host confirms meanwhile.
  json::Value join_confirmed(StandInHost& host, const std::string& arguments) {
    bool confirmed = false;
    std::thread person([&] { confirmed = host.confirm_next(); });
    json::Value result = call("join", arguments);
    person.join();
    EXPECT_TRUE(confirmed);
    return result;
  }

 private:
  boost::asio::thread_pool pool_{4};
  RelayContext context_;
  RequestLoop loop_{context_};
};

}  // namespace kestrabel::mcp::testing

// libFuzzer target: any bytes as kestrabel-mcp's standard input, line by
// line as the loop reads it. Must never crash; every answer is one line of
// JSON that reads back. The relay's host is unreachable by construction
// (port 0), so a join fails before anything is sent.

#include <cstdlib>
#include <string_view>

#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "kestrabel/foundation/json_source.hpp"
#include "kestrabel/foundation/utf8.hpp"
#include "kestrabel/mcp/mcp.hpp"

using namespace kestrabel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A runtime per input, joined at its end as the program's is: a worker left
  // running past exit keeps the per-thread state of the libraries it used.
  boost::asio::thread_pool pool(1);
  {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    mcp::RelayContext context;
    context.executor = boost::asio::make_strand(pool.get_executor());
    context.host = "127.0.0.1";
    context.port = 0;
    mcp::RequestLoop loop(context);
    while (!input.empty()) {
      const auto feed = input.find('\n');
      const std::string_view line = input.substr(0, feed == std::string_view::npos ? input.size() : feed + 1);
      input.remove_prefix(line.size());
      if (!is_valid_utf8(line)) break;
      const auto answer = loop.answer_line(line);
      if (!answer) continue;
      if (answer->find('\n') != std::string::npos || !json::parse(*answer).ok()) std::abort();
    }
  }
  pool.stop();
  pool.join();
  return 0;
}

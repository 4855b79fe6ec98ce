// libFuzzer target: any bytes as the start of a request on the host's
// connection, passed through AuthorizationBytes (in two pieces split where
// the first byte says, as they may arrive) and then Beast's head parser.
// Must never crash; the screen may change only control bytes and DEL inside
// the head, only to 0xFF, and never a line's end; both splits agree.

#include <cstdlib>
#include <string>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "host/request_head.hpp"

using namespace kestrabel::network;
namespace http = boost::beast::http;

namespace {

std::string screened(std::string bytes, std::size_t split) {
  AuthorizationBytes screen;
  screen.pass(std::span(bytes.data(), split));
  screen.pass(std::span(bytes.data() + split, bytes.size() - split));
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t split = data[0] % size;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string whole = screened(input, 0);
  if (screened(input, std::min(split, input.size())) != whole) std::abort();
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (whole[i] == input[i]) continue;
    const auto before = static_cast<unsigned char>(input[i]);
    const bool control = (before < 0x20 && before != '\t' && before != '\r' && before != '\n') || before == 0x7F;
    if (!control || whole[i] != static_cast<char>(0xFF)) std::abort();
  }
  http::request_parser<http::empty_body> parser;
  parser.header_limit(8'192 + 100 * 4'096);
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(whole), ec);
  return 0;
}

#pragma once

#include <string>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http_names.hpp"
#include "kestrabel/network/host/ask_registry.hpp"

namespace kestrabel::network {

struct UploadCollected {
  std::string body;
};
struct UploadTooLarge {};
struct UploadTooSlow {};
using UploadOutcome = std::variant<UploadCollected, UploadTooLarge, UploadTooSlow>;

// Collects the body of the request whose head `parser` holds, frame by
// frame, under the limits' cap, its whole, idle and rate deadlines and the
// place's displacement signal. Runs on the stream's loop (ConnectionLoops).
asio::awaitable<UploadOutcome> read_upload(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                           http::request_parser<http::empty_body>& parser, const UploadLimits& limits);

}  // namespace kestrabel::network

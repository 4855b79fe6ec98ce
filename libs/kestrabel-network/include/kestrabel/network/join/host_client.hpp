#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>  // before Asio's awaitable, which uses std::exchange
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/network/join_error.hpp"
#include "kestrabel/network/step.hpp"
#include "kestrabel/network/stepped.hpp"

namespace kestrabel::network {

// The largest /pair answer body that is read.
inline constexpr std::size_t PAIR_ANSWER_CAP = 1'048'576;

// A joiner's HTTP/1.1 client for the machines it talks to, with a small
// keep-alive pool per base address. Connections may leave from a chosen
// local address. Safe to use from several tasks at once.
class HostClient {
 public:
  explicit HostClient(boost::asio::any_io_executor executor,
                      std::optional<boost::asio::ip::address> bind = std::nullopt);

  std::chrono::nanoseconds short_allowance = std::chrono::seconds(30);
  std::chrono::nanoseconds long_allowance = std::chrono::seconds(600);

  // A plain-HTTP proxy: requests then go to it with the absolute target,
  // and `authorization` (when not empty) as "proxy-authorization".
  struct Proxy {
    std::string host;
    std::uint16_t port = 0;
    std::string authorization;
  };
  // The proxy for a host (its text as in the base address, without
  // brackets), or none to go straight to it. Unset: always straight.
  std::function<std::optional<Proxy>(std::string_view host)> proxy_for;

  boost::asio::any_io_executor executor() const { return executor_; }
  const std::optional<boost::asio::ip::address>& bind() const { return bind_; }

  // A kept connection with its read buffer, whose room is kept for the
  // next answer.
  struct Idle {
    std::unique_ptr<boost::beast::tcp_stream> stream;
    std::unique_ptr<boost::beast::flat_buffer> buffer;
    std::chrono::steady_clock::time_point since;
  };
  // A kept connection to `base`, if one has been idle only briefly.
  std::optional<Idle> take_idle(const std::string& base);
  void keep_idle(const std::string& base, std::unique_ptr<boost::beast::tcp_stream> stream,
                 std::unique_ptr<boost::beast::flat_buffer> buffer);

 private:
  boost::asio::any_io_executor executor_;
  std::optional<boost::asio::ip::address> bind_;
  std::mutex mutex_;
  std::map<std::string, std::vector<Idle>> idle_;
};

// An answer whose head has arrived; its body is still to be read.
struct Answer {
  unsigned status = 0;
  std::optional<std::uint64_t> content_length;
  std::string base;
  std::unique_ptr<boost::beast::tcp_stream> stream;
  std::unique_ptr<boost::beast::flat_buffer> buffer;
  std::unique_ptr<boost::beast::http::response_parser<boost::beast::http::empty_body>> parser;
};

// POSTs `body` to base + target and waits for the head within `deadline`
// (connecting, sending and waiting): Unreachable with the client's
// description, or "no answer within {} seconds". A non-empty
// `authorization` goes out as that header.
boost::asio::awaitable<Result<Answer, JoinError>> read_answer(HostClient& client, std::string base, std::string target,
                                                              std::string body, std::chrono::nanoseconds deadline,
                                                              std::string authorization = {});

// The whole body under an idle limit restarted by every piece, at most `cap`
// bytes ("that answer is longer than {} bytes", kept apart as TooLong).
boost::asio::awaitable<Result<std::string, JoinError>> read_answer_body(HostClient& client, Answer& answer,
                                                                        std::chrono::nanoseconds idle, std::size_t cap);
// What a body read straight into its text tells as it arrives: the text's
// first bytes and how many are in place, after each read (the text does not
// move, and once whole it is the body given back); once with nothing when
// the text is given up, after which it is not to be read.
using BodyArriving = std::function<void(const char* text, std::size_t in_place)>;
boost::asio::awaitable<Result<std::string, JoinError>> read_answer_body(HostClient& client, Answer& answer,
                                                                        std::chrono::nanoseconds idle, std::size_t cap,
                                                                        const BodyArriving& arriving);

// One pairing step to base + "/pair": whichever Stepped comes back, refused
// included. 422 is the version sentence, refused.
boost::asio::awaitable<Result<Stepped, JoinError>> post_step(HostClient& client, std::string base, Step step);

// "http://" + address (IPv6 in brackets, a zone after "%25" as URLs write
// it: [fe80::1%25eth0]) + ":" + port. read_answer reads that form back.
std::string host_url(const boost::asio::ip::address& address, std::uint16_t port);
// The same for a host's text: in brackets when the whole text is an IPv6
// address (with or without a zone), else as it stands (a name or an IPv4
// address).
std::string host_url(std::string_view host, std::uint16_t port);

// A host's refusal as a Refused join error: its sentence when it is one the
// host is known to say, else the generic one.
JoinError refusal_kind_text(std::string_view because);

}  // namespace kestrabel::network

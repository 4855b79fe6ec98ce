#include "kestrabel/network/join/host_client.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <limits>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

#include "kestrabel/foundation/present_memory.hpp"
#include "kestrabel/network/refusals.hpp"
#include "http_head.hpp"
#include "http_names.hpp"

// g++ 12 mistakes Asio's recycled coroutine frames for a mismatched
// new/delete pair here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace kestrabel::network {

namespace {

// A kept connection older than this may already be closed by the host's
// idle timer, so it is not reused.
constexpr auto kReuseWithin = std::chrono::seconds(5);

// The receive buffer of a connection to the host: a piece's answer is
// under 512 KiB.
constexpr int kReceiveRoom = 1 << 20;

struct Target {
  std::string host;  // an address (its zone after "%") or a name, without brackets
  std::uint16_t port = 0;
  std::string authority;  // for the host header: the base's, less any zone
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A zone as URLs write it, percent-encoded after "%25" (RFC 6874), back to
// its own text. A zone written with a bare "%" is taken as it stands.
std::string zone_text(std::string_view written) {
  std::string out;
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i] == '%' && i + 2 < written.size() && hex_digit(written[i + 1]) >= 0 &&
        hex_digit(written[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(written[i + 1]) * 16 + hex_digit(written[i + 2])));
      i += 2;
    } else {
      out.push_back(written[i]);
    }
  }
  return out;
}

Result<Target, JoinError> parse_base(std::string_view base) {
  const auto bad = [&] {
    return JoinError::unreachable("not an address this program can reach: " + std::string(base));
  };
  if (!base.starts_with("http://")) return fail(bad());
  std::string_view rest = base.substr(7);
  std::string_view host;
  std::string zone;
  if (rest.starts_with("[")) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return fail(bad());
    host = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (const auto percent = host.find('%'); percent != std::string_view::npos) {
      zone = zone_text(host.substr(percent).starts_with("%25") ? host.substr(percent + 3) : host.substr(percent + 1));
      host = host.substr(0, percent);
      if (zone.empty()) return fail(bad());
    }
  } else {
    const auto colon = rest.find(':');
    if (colon == std::string_view::npos) return fail(bad());
    host = rest.substr(0, colon);
    rest = rest.substr(colon);
  }
  if (!rest.starts_with(":") || rest.size() < 2 || rest.size() > 6) return fail(bad());
  std::uint32_t port = 0;
  for (char c : rest.substr(1)) {
    if (c < '0' || c > '9') return fail(bad());
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (port == 0 || port > 65535) return fail(bad());
  if (host.empty()) return fail(bad());
  if (zone.empty()) return Target{std::string(host), static_cast<std::uint16_t>(port), std::string(base.substr(7))};
  return Target{std::string(host) + "%" + zone, static_cast<std::uint16_t>(port),
                "[" + std::string(host) + "]" + std::string(rest)};
}

// The endpoint of an address, or of a name through the resolver (its first
// answer).
asio::awaitable<Result<tcp::endpoint, JoinError>> endpoint_of(asio::any_io_executor executor, const std::string& host,
                                                              std::uint16_t port) {
  error_code ec;
  const auto address = asio::ip::make_address(host, ec);
  if (!ec) co_return tcp::endpoint(address, port);
  tcp::resolver resolver(executor);
  std::string service = std::to_string(port);
  auto found = co_await resolver.async_resolve(host, service, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return fail(JoinError::unreachable(ec.message()));
  if (found.empty()) co_return fail(JoinError::unreachable("no address for " + host));
  co_return found.begin()->endpoint();
}

std::string no_answer_within(std::chrono::nanoseconds deadline) {
  return "no answer within " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(deadline).count()) +
         " seconds";
}

JoinError too_long(std::size_t cap) {
  return JoinError::too_long("that answer is longer than " + std::to_string(cap) + " bytes");
}

// One attempt on one connection: send, then wait for the head. `sent` is
// how many of the request's bytes left.
asio::awaitable<error_code> exchange_head(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                          std::unique_ptr<http::response_parser<http::empty_body>>& parser,
                                          http::request<http::string_body>& request, std::size_t& sent) {
  error_code ec;
  const std::string head = request_head(request);
  const std::array<asio::const_buffer, 2> message{asio::buffer(head), asio::buffer(request.body())};
  sent = co_await asio::async_write(stream, message, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return ec;
  // A 100 Continue is not the head.
  for (;;) {
    co_await http::async_read_header(stream, buffer, *parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || parser->get().result_int() != 100) co_return ec;
    parser = std::make_unique<http::response_parser<http::empty_body>>();
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  }
}

}  // namespace

HostClient::HostClient(asio::any_io_executor executor, std::optional<asio::ip::address> bind)
    : executor_(std::move(executor)), bind_(std::move(bind)) {}

namespace {

// Whether a kept connection is still open with nothing unread: the peer
// has neither closed it nor sent anything since its last answer.
bool still_open(beast::tcp_stream& stream) {
  char byte = 0;
  const auto n = ::recv(stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

std::optional<HostClient::Idle> HostClient::take_idle(const std::string& base) {
  std::lock_guard lock(mutex_);
  auto it = idle_.find(base);
  if (it == idle_.end()) return std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  while (!it->second.empty()) {
    Idle idle = std::move(it->second.back());
    it->second.pop_back();
    if (now - idle.since < kReuseWithin && still_open(*idle.stream)) return idle;
  }
  return std::nullopt;
}

void HostClient::keep_idle(const std::string& base, std::unique_ptr<beast::tcp_stream> stream,
                           std::unique_ptr<beast::flat_buffer> buffer) {
  buffer->clear();  // what is left belongs to no answer; the room stays
  std::lock_guard lock(mutex_);
  auto& kept = idle_[base];
  if (kept.size() < 4) kept.push_back(Idle{std::move(stream), std::move(buffer), std::chrono::steady_clock::now()});
}

asio::awaitable<Result<Answer, JoinError>> read_answer(HostClient& client, std::string base, std::string target,
                                                       std::string body, std::chrono::nanoseconds deadline,
                                                       std::string authorization) {
  auto where = parse_base(base);
  if (!where) co_return fail(where.error());
  std::optional<HostClient::Proxy> proxy;
  if (client.proxy_for) proxy = client.proxy_for(where->host);
  // Through a proxy the target is absolute. A zone means something only on
  // this machine, so neither the target nor the host header carries it.
  http::request<http::string_body> request{http::verb::post, proxy ? "http://" + where->authority + target : target,
                                           11};
  request.set(http::field::host, where->authority);
  request.set(http::field::content_type, "application/json");
  if (!authorization.empty()) request.set(http::field::authorization, authorization);
  if (proxy && !proxy->authorization.empty()) request.set(http::field::proxy_authorization, proxy->authorization);
  request.keep_alive(true);
  request.body() = std::move(body);
  request.prepare_payload();

  const auto started = std::chrono::steady_clock::now();
  for (int attempt = 0; attempt < 2; ++attempt) {
    Answer answer;
    answer.base = base;
    answer.parser = std::make_unique<http::response_parser<http::empty_body>>();
    // The body's cap is read_answer_body's; Beast's own would fail the head.
    answer.parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    auto idle = client.take_idle(base);
    const bool reused = idle.has_value();
    if (reused) {
      answer.stream = std::move(idle->stream);
      answer.buffer = std::move(idle->buffer);
    } else {
      answer.buffer = std::make_unique<beast::flat_buffer>();
    }
    error_code ec;
    const auto left = deadline - (std::chrono::steady_clock::now() - started);
    if (!reused) {
      answer.stream = std::make_unique<beast::tcp_stream>(client.executor());
      auto& socket = answer.stream->socket();
      // Named locals: g++ 12 destroys some temporaries of co_await twice.
      asio::any_io_executor executor = client.executor();
      const std::string to_host = proxy ? proxy->host : where->host;
      const std::uint16_t to_port = proxy ? proxy->port : where->port;
      auto found = co_await endpoint_of(executor, to_host, to_port);
      if (!found) co_return fail(found.error());
      const tcp::endpoint remote = *found;
      socket.open(remote.protocol(), ec);
      // Room for a whole large answer, so that the host sends it without
      // waiting for this side to read part of it first. Set before
      // connecting, so that the window is offered from the start.
      if (!ec) socket.set_option(asio::socket_base::receive_buffer_size(kReceiveRoom), ec);
      if (!ec && client.bind()) socket.bind(tcp::endpoint(*client.bind(), 0), ec);
      if (ec) co_return fail(JoinError::unreachable(ec.message()));
      answer.stream->expires_after(left);
      co_await answer.stream->async_connect(remote, asio::redirect_error(asio::use_awaitable, ec));
      // Each request leaves in one write; Nagle would hold its last segment
      // back until the host's delayed acknowledgement.
      if (!ec) socket.set_option(tcp::no_delay(true), ec);
    } else {
      answer.stream->expires_after(left);
    }
    std::size_t sent = 0;
    if (!ec) ec = co_await exchange_head(*answer.stream, *answer.buffer, answer.parser, request, sent);
    if (ec == beast::error::timeout) co_return fail(JoinError::unreachable(no_answer_within(deadline)));
    // A kept connection found closed before a byte of the request left is
    // replaced. Once any of it was sent the host may have read it and acted
    // on it, so it is not sent again: a second copy of a sealed ask would be
    // refused as a replay, and one of a judgement recorded twice.
    if (ec && reused && attempt == 0 && sent == 0) continue;
    if (ec) co_return fail(JoinError::unreachable(ec.message()));
    answer.stream->expires_never();
    answer.status = answer.parser->get().result_int();
    if (const auto length = answer.parser->content_length()) answer.content_length = *length;
    co_return answer;
  }
  co_return fail(JoinError::unreachable("the connection failed"));
}

namespace {

// Bodies of at least this many bytes with a known length are read straight
// into their text.
constexpr std::uint64_t kReadStraight = 65'536;

// The rest of a body of `length` bytes, read into the text it becomes
// rather than through the parser's buffer a piece at a time; the idle
// allowance applies to each read, and a connection that ends early is a
// partial message, as the parser calls it.
asio::awaitable<Result<std::string, JoinError>> read_body_straight(Answer& answer, std::size_t length,
                                                                   std::chrono::nanoseconds idle,
                                                                   const BodyArriving* arriving) {
  std::string body = present_zeros(length);
  // Declared after the text, so that a text given up is told before it goes.
  struct GivenUp {
    const BodyArriving* arriving;
    bool whole = false;
    ~GivenUp() {
      if (arriving != nullptr && !whole) (*arriving)(nullptr, 0);
    }
  } given_up{arriving};
  const std::size_t buffered = std::min(answer.buffer->size(), length);
  asio::buffer_copy(asio::buffer(body.data(), buffered), answer.buffer->data());
  answer.buffer->consume(buffered);
  if (arriving != nullptr) (*arriving)(body.data(), buffered);
  error_code ec;
  for (std::size_t have = buffered; have < length;) {
    answer.stream->expires_after(idle);
    const std::size_t n = co_await answer.stream->async_read_some(asio::buffer(body.data() + have, length - have),
                                                                  asio::redirect_error(asio::use_awaitable, ec));
    have += n;
    if (arriving != nullptr && n > 0) (*arriving)(body.data(), have);
    if (ec == beast::error::timeout) co_return fail(JoinError::unreachable("the answer stopped arriving"));
    if (ec == asio::error::eof) ec = http::error::partial_message;
    if (ec) co_return fail(JoinError::unreachable(ec.message()));
  }
  answer.stream->expires_never();
  given_up.whole = true;
  co_return body;
}

}  // namespace

asio::awaitable<Result<std::string, JoinError>> read_answer_body(HostClient& client, Answer& answer,
                                                                 std::chrono::nanoseconds idle, std::size_t cap) {
  const BodyArriving untold;
  auto body = co_await read_answer_body(client, answer, idle, cap, untold);
  co_return body;
}

asio::awaitable<Result<std::string, JoinError>> read_answer_body(HostClient& client, Answer& answer,
                                                                 std::chrono::nanoseconds idle, std::size_t cap,
                                                                 const BodyArriving& arriving) {
  if (answer.content_length && *answer.content_length > cap) co_return fail(too_long(cap));
  if (answer.content_length && *answer.content_length >= kReadStraight && !answer.parser->chunked() &&
      !answer.parser->is_done()) {
    const bool keep = answer.parser->keep_alive();
    auto body = co_await read_body_straight(answer, static_cast<std::size_t>(*answer.content_length), idle,
                                            arriving ? &arriving : nullptr);
    if (body && keep) client.keep_idle(answer.base, std::move(answer.stream), std::move(answer.buffer));
    co_return body;
  }
  http::response_parser<http::string_body> parser(std::move(*answer.parser));
  parser.body_limit(cap);
  // Beast reads no more than the buffer's free room (at least 512 bytes).
  answer.buffer->reserve(65'536);
  error_code ec;
  while (!parser.is_done()) {
    answer.stream->expires_after(idle);
    co_await http::async_read_some(*answer.stream, *answer.buffer, parser,
                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec == beast::error::timeout) co_return fail(JoinError::unreachable("the answer stopped arriving"));
    if (ec == http::error::body_limit) co_return fail(too_long(cap));
    // A connection that closes or fails part way is a host that could not
    // be reached, as one that fails before the head is; only bytes that do
    // not read as HTTP are unexpected.
    if (ec && (ec == http::error::partial_message || ec == http::error::end_of_stream ||
               ec.category() == asio::error::get_system_category() ||
               ec.category() == asio::error::get_misc_category()))
      co_return fail(JoinError::unreachable(ec.message()));
    if (ec) co_return fail(JoinError::unexpected(ec.message()));
    if (parser.get().body().size() > cap) co_return fail(too_long(cap));
  }
  answer.stream->expires_never();
  const bool keep = parser.keep_alive();
  std::string body = std::move(parser.get().body());
  if (keep) client.keep_idle(answer.base, std::move(answer.stream), std::move(answer.buffer));
  co_return body;
}

asio::awaitable<Result<Stepped, JoinError>> post_step(HostClient& client, std::string base, Step step) {
  // Temporaries stay out of co_await expressions: g++ 12 destroys some of
  // them twice.
  std::string target = "/pair";
  std::string body_text = write_step(step);
  auto answer = co_await read_answer(client, base, std::move(target), std::move(body_text), client.short_allowance);
  if (!answer) co_return fail(answer.error());
  if (answer->status == 422) co_return fail(JoinError::refused(std::string(refusals::version)));
  auto body = co_await read_answer_body(client, *answer, client.short_allowance, PAIR_ANSWER_CAP);
  if (!body) co_return fail(body.error());
  auto stepped = read_stepped(*body);
  if (!stepped) co_return fail(JoinError::unexpected(stepped.error().message()));
  co_return std::move(*stepped);
}

namespace {

// An IPv6 address's text in brackets, its zone after "%25" with every byte
// outside RFC 3986's unreserved set percent-encoded (RFC 6874).
std::string bracketed(std::string_view address) {
  const auto percent = address.find('%');
  std::string out = "[" + std::string(address.substr(0, percent));
  if (percent != std::string_view::npos) {
    out += "%25";
    for (const char c : address.substr(percent + 1)) {
      const auto byte = static_cast<unsigned char>(c);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
          c == '_' || c == '~') {
        out.push_back(c);
      } else {
        constexpr char kHex[] = "0123456789ABCDEF";
        out += {'%', kHex[byte >> 4], kHex[byte & 0xF]};
      }
    }
  }
  return out + "]";
}

}  // namespace

std::string host_url(const asio::ip::address& address, std::uint16_t port) {
  const std::string text = address.is_v6() ? bracketed(address.to_string()) : address.to_string();
  return "http://" + text + ":" + std::to_string(port);
}

std::string host_url(std::string_view host, std::uint16_t port) {
  error_code ec;
  asio::ip::make_address_v6(std::string(host), ec);
  const std::string text = ec ? std::string(host) : bracketed(host);
  return "http://" + text + ":" + std::to_string(port);
}

JoinError refusal_kind_text(std::string_view because) {
  for (const auto known : refusals::known) {
    if (known == because) return JoinError::refused(std::string(because));
  }
  return JoinError::refused(
      "whatever answered at that address turned the request down. Check the address, and that Kestrabel is "
      "hosting there");
}

}  // namespace kestrabel::network

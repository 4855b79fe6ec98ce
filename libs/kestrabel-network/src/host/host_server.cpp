#include "kestrabel/network/host/host_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "kestrabel/network/host/ask_route.hpp"
#include "kestrabel/network/host/pairing_step.hpp"
#include "kestrabel/network/refusals.hpp"
#include "kestrabel/network/step.hpp"
#include "kestrabel/network/stepped.hpp"
#include "host/connection_loops.hpp"
#include "host/read_upload.hpp"
#include "host/request_head.hpp"
#include "http_head.hpp"
#include "http_names.hpp"
#include "kestrabel/foundation/ascii.hpp"

namespace kestrabel::network {

namespace {

using Response = http::response<http::string_body>;

beast::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }
std::string_view ssv(beast::string_view s) { return {s.data(), s.size()}; }

// Beast's parse errors: a malformed message, as against a failed socket.
const boost::system::error_category& http_category() {
  static const error_code probe = http::error::end_of_stream;
  return probe.category();
}

// What the router hands back: an answer, or nothing when the connection is
// to end without one. `keep` is false when the request's body was left
// unread, so the connection cannot go on.
struct Routed {
  std::optional<Response> response;
  bool keep = true;
  // Bytes that follow the response's body on the wire, counted in its
  // length: a large sealed answer goes out from where it was sealed.
  std::string after{};
  std::string_view tail{};
  // Or a sealed text given out as it is sealed, between the body and the
  // tail.
  std::shared_ptr<SealingPieces> sealing{};
};

// A sealing answer's text a piece at a time, each piece sealed on a thread
// of its own while the one before it is written. The pieces are those
// SealingPieces::next gives, in two buffers that take turns; the loop
// waits only when the writing outruns the sealing.
class SealedAhead {
 public:
  SealedAhead(SealingPieces& pieces, std::size_t most) : pieces_(pieces) {
    const std::size_t room = most + kRoomOver;
    for (auto& slot : slots_) slot.text.resize(room);
    thread_ = std::thread([this] { run(); });
  }
  ~SealedAhead() {
    {
      std::lock_guard hold(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  SealedAhead(const SealedAhead&) = delete;
  SealedAhead& operator=(const SealedAhead&) = delete;

  // The next piece, held until the following call, and whether it is the
  // last.
  std::pair<std::string_view, bool> next() {
    std::unique_lock hold(lock_);
    if (taken_ > 0) slots_[(taken_ - 1) % 2].ready = false;  // written: free to seal into
    changed_.notify_all();
    Slot& slot = slots_[taken_ % 2];
    changed_.wait(hold, [&] { return slot.ready; });
    ++taken_;
    return {std::string_view(slot.text.data(), slot.size), slot.last};
  }

 private:
  // SealingPieces::next's own spare: a whole piece past the room asked.
  static constexpr std::size_t kRoomOver = 65'536;

  struct Slot {
    std::string text;
    std::size_t size = 0;
    bool ready = false;
    bool last = false;
  };

  void run() {
    for (std::size_t at = 0;; ++at) {
      Slot& slot = slots_[at % 2];
      {
        std::unique_lock hold(lock_);
        changed_.wait(hold, [&] { return stopping_ || !slot.ready; });
        if (stopping_) return;
      }
      // The slot is this thread's alone until it is marked ready.
      slot.size = pieces_.write_next(slot.text.data(), slot.text.size());
      slot.last = pieces_.done();
      {
        std::lock_guard hold(lock_);
        slot.ready = true;
      }
      changed_.notify_all();
      if (slot.last) return;
    }
  }

  SealingPieces& pieces_;
  std::array<Slot, 2> slots_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t taken_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

// The Date header's text (RFC 9110 IMF-fixdate), made once a second on
// each thread.
std::string http_date() {
  thread_local std::time_t made = -1;
  thread_local std::string text;
  const std::time_t now = std::time(nullptr);
  if (now != made) {
    std::tm tm{};
    gmtime_r(&now, &tm);
    char written[40];
    std::strftime(written, sizeof written, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    text = written;
    made = now;
  }
  return text;
}

// Header names go out in lower case as stored, so every field is set by its
// text rather than by Beast's field enumeration (which writes them
// capitalised).
Response answer(http::status status, std::string_view content_type = {}, std::string body = {}) {
  Response res;
  res.result(status);
  if (!content_type.empty()) res.set(beast::string_view("content-type"), bsv(content_type));
  res.body() = std::move(body);
  return res;
}

Response plain(http::status status, std::string text) {
  return answer(status, "text/plain; charset=utf-8", std::move(text));
}

bool is_json_media_type(std::string_view value) {
  std::string type = ascii_lower(value.substr(0, value.find(';')));
  const auto blank = [](unsigned char c) { return c == ' ' || c == '\t'; };
  while (!type.empty() && blank(static_cast<unsigned char>(type.back()))) type.pop_back();
  while (!type.empty() && blank(static_cast<unsigned char>(type.front()))) type.erase(type.begin());
  const auto slash = type.find('/');
  if (slash == std::string::npos || type.substr(0, slash) != "application") return false;
  const std::string subtype = type.substr(slash + 1);
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

bool asks_to_continue(const http::request_parser<http::empty_body>& parser) {
  const auto& req = parser.get();
  auto it = req.find("expect");
  if (it == req.end() || req.version() < 11) return false;
  return ascii_equal_folded(std::string_view(it->value().data(), it->value().size()), "100-continue");
}

// Whether the peer has ended its sending side with nothing left to read.
bool peer_half_closed(tcp::socket& socket) {
  char byte = 0;
  const auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0;
}

struct DeadlineFlag {
  bool running = true;
  bool expired = false;
};

class Connection {
 public:
  Connection(beast::tcp_stream stream, std::shared_ptr<HostingState> state, tcp::endpoint peer)
      : stream_(std::move(stream)), state_(std::move(state)), peer_(std::move(peer)) {}

  asio::awaitable<void> serve(std::chrono::nanoseconds header_read) {
    for (;;) {
      http::request_parser<http::empty_body> parser;
      parser.header_limit(static_cast<std::uint32_t>(kHeadLimit));
      // Each route bounds its own body. (Beast 1.74 compares a Content-Length
      // with an unset limit as over it, so the limit is the largest value.)
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      error_code ec;
      // One deadline for the whole head: partial bytes do not restart it.
      stream_.expires_after(header_read);
      ec = co_await read_head(parser);
      stream_.expires_never();
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        co_await finish_with(http::status::request_header_fields_too_large, 11);
        co_return;
      }
      if (ec && buffer_starts_with("PRI * HTTP/2.0")) co_return;  // the HTTP/2 preface: no answer
      if (ec && ec.category() == http_category() && ec != http::error::end_of_stream &&
          ec != http::error::partial_message) {
        co_await finish_with(http::status::bad_request, 11);  // a malformed head
        co_return;
      }
      if (ec) co_return;  // closed, timed out or failed: no answer
      auto& req = parser.get();
      const unsigned version = req.version();
      if (version != 10 && version != 11) {
        co_await finish_with(http::status::bad_request, 11);
        co_return;
      }
      if (std::distance(req.begin(), req.end()) > static_cast<std::ptrdiff_t>(kFieldLimit)) {
        co_await finish_with(http::status::request_header_fields_too_large, version);
        co_return;
      }
      if (req.target().size() > kTargetLimit) {
        co_await finish_with(http::status::uri_too_long, version);
        co_return;
      }
      const bool wants_keep_alive = req.keep_alive();
      Routed routed = co_await route(parser);
      if (!routed.response || !stream_.socket().is_open()) co_return;
      if (peer_half_closed(stream_.socket())) co_return;
      const bool keep = wants_keep_alive && routed.keep;
      if (!keep) {
        co_await finish(std::move(*routed.response), version, routed.after, routed.tail, routed.sealing.get());
        co_return;
      }
      if (!co_await write(std::move(*routed.response), version, true, routed.after, routed.tail,
                          routed.sealing.get())) {
        co_return;
      }
    }
  }

 private:
  // Beast's async_read_header, with the head's bytes passed through
  // AuthorizationBytes before the parser sees them.
  asio::awaitable<error_code> read_head(http::request_parser<http::empty_body>& parser) {
    AuthorizationBytes screen;
    std::size_t screened = 0;  // of the buffer's bytes, from its front
    for (;;) {
      error_code ec;
      if (buffer_.size() > 0) {
        const auto data = buffer_.data();
        screen.pass(std::span(static_cast<char*>(data.data()) + screened, data.size() - screened));
        screened = data.size();
        const std::size_t used = parser.put(data, ec);
        buffer_.consume(used);
        screened -= used;
        if (ec != http::error::need_more) co_return ec;
        ec = {};
      }
      const std::size_t room = beast::read_size(buffer_, 65'536);
      if (room == 0) co_return http::error::buffer_overflow;
      const std::size_t n =
          co_await stream_.async_read_some(buffer_.prepare(room), asio::redirect_error(asio::use_awaitable, ec));
      buffer_.commit(n);
      if (ec == asio::error::eof) {
        if (!parser.got_some()) co_return http::error::end_of_stream;
        parser.put_eof(ec);
        co_return ec;
      }
      if (ec) co_return ec;
    }
  }

  bool buffer_starts_with(std::string_view prefix) const {
    const auto data = buffer_.cdata();
    const std::string_view held(static_cast<const char*>(data.data()), data.size());
    return held.starts_with(prefix);
  }

  asio::awaitable<Routed> route(http::request_parser<http::empty_body>& parser) {
    const auto& req = parser.get();
    std::string_view target(req.target().data(), req.target().size());
    const std::string_view path = target.substr(0, target.find('?'));
    const bool pair = path == "/pair";
    // A request whose body is left unread ends its connection.
    if (!pair && path != "/ask") co_return Routed{answer(http::status::not_found), parser.is_done()};
    if (req.method() != http::verb::post) {
      Response res = answer(http::status::method_not_allowed);
      res.set(beast::string_view("allow"), "POST");
      co_return Routed{std::move(res), parser.is_done()};
    }
    if (pair) co_return co_await pair_route(parser);
    co_return co_await ask_route(parser);
  }

  // POST /ask: the token, the body under the limits it earns, then the
  // collected body's answer. A body left unread (too large or too slow) ends
  // the connection.
  asio::awaitable<Routed> ask_route(http::request_parser<http::empty_body>& parser) {
    const auto& req = parser.get();
    std::optional<std::string_view> authorization;
    if (auto it = req.find("authorization"); it != req.end()) authorization = ssv(it->value());
    const std::string token = ask_token(authorization);
    const AddressKey address = address_key(peer_.address());
    std::optional<Admission> admission;
    {
      std::lock_guard lock(state_->admissions_lock);
      expire_exchanges(state_->admissions, state_->now());
      admission = find_admission(state_->admissions, token);
    }
    std::optional<std::uint64_t> announced;
    if (!req.chunked()) announced = parser.content_length().value_or(0);
    UploadLimits limits = choose_upload_limits(*state_, token, admission, address, announced);
    const bool admitted_before = admission.has_value();
    admission.reset();
    if (asks_to_continue(parser) && !(announced && *announced > limits.cap)) {
      static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
      error_code ec;
      co_await asio::async_write(stream_, asio::buffer(interim.data(), interim.size()),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return Routed{};
    }
    UploadOutcome upload = co_await read_upload(stream_, buffer_, parser, limits);
    if (std::holds_alternative<UploadTooLarge>(upload)) co_return ask_answer(plain_refusal(413, refusals::too_large), false);
    if (std::holds_alternative<UploadTooSlow>(upload)) co_return ask_answer(plain_refusal(408, refusals::too_slow), false);
    std::string body = std::move(std::get<UploadCollected>(upload).body);
    if (body.size() <= SMALL_BODY_CAP) limits.place.reset();
    auto answering = answer_collected_ask(*state_, address, token, body, admitted_before);
    AskOutcome outcome = co_await std::move(answering);
    limits.place.reset();
    co_return ask_answer(std::move(outcome), true);
  }

  static AskOutcome plain_refusal(std::uint16_t status, std::string_view because) {
    return AskOutcome{status, Reply{Reply::Refused{std::string(because)}}};
  }

  // A sealed answer is written as write_sealed writes it, without copying
  // its body: the nonce and the body are base64, which JSON takes as is.
  static Routed ask_answer(AskOutcome outcome, bool keep) {
    const auto status = static_cast<http::status>(outcome.status);
    if (auto* sealed = std::get_if<Sealed>(&outcome.body)) {
      std::string front = "{\"nonce\":\"" + sealed->nonce + "\",\"body\":\"";
      return Routed{answer(status, "application/json", std::move(front)), keep, std::move(sealed->body), "\"}"};
    }
    if (auto* sealing = std::get_if<std::shared_ptr<SealingPieces>>(&outcome.body)) {
      std::string front = "{\"nonce\":\"" + (*sealing)->nonce() + "\",\"body\":\"";
      return Routed{answer(status, "application/json", std::move(front)), keep, {}, "\"}", std::move(*sealing)};
    }
    return Routed{answer(status, "application/json", write_ask_outcome(outcome)), keep};
  }

  // POST /pair under its request deadline: the content type, the body up to
  // PAIR_BODY_CAP, the Step, then pairing_step. The deadline can only
  // interrupt the body read: once the body is in nothing waits, so an
  // expired request never reaches the pairing step.
  asio::awaitable<Routed> pair_route(http::request_parser<http::empty_body>& parser) {
    auto content_type = parser.get().find("content-type");
    if (content_type == parser.get().end() || !is_json_media_type(ssv(content_type->value()))) {
      co_return Routed{
          plain(http::status::unsupported_media_type, "Expected request with `Content-Type: application/json`"), false};
    }
    auto flag = std::make_shared<DeadlineFlag>();
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(state_->config.unadmitted_time);
    timer.async_wait([flag, stream = &stream_](error_code ec) {
      if (ec || !flag->running) return;
      flag->expired = true;
      error_code ignored;
      stream->socket().cancel(ignored);
    });
    const auto stop = [&] {
      flag->running = false;
      timer.cancel();
    };

    if (asks_to_continue(parser)) {
      static constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
      error_code ec;
      co_await asio::async_write(stream_, asio::buffer(interim.data(), interim.size()),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        stop();
        co_return Routed{answer_for_expiry(*flag), false};
      }
    }
    if (const auto length = parser.content_length(); length && *length > PAIR_BODY_CAP) {
      stop();
      co_return Routed{too_large(), false};
    }
    http::request_parser<http::string_body> body_parser(std::move(parser));
    body_parser.body_limit(PAIR_BODY_CAP);
    error_code ec;
    co_await http::async_read(stream_, buffer_, body_parser, asio::redirect_error(asio::use_awaitable, ec));
    stop();
    if (flag->expired) co_return Routed{answer(http::status::request_timeout), false};
    if (ec == http::error::body_limit) co_return Routed{too_large(), false};
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        (ec && ec.category() != http_category())) {
      co_return Routed{};  // the peer went away while sending
    }
    if (ec) {
      co_return Routed{plain(http::status::bad_request, "Failed to buffer the request body: " + ec.message()), false};
    }
    auto step = read_step(body_parser.get().body());
    if (!step) {
      const auto& refusal = step.error();
      if (!refusal.well_formed) {
        co_return Routed{
            plain(http::status::bad_request, "Failed to parse the request body as JSON: " + refusal.error.message())};
      }
      co_return Routed{plain(http::status::unprocessable_entity,
                             "Failed to deserialize the JSON body into the target type: " + refusal.error.message())};
    }
    Stepped stepped = pairing_step(*state_, peer_.address(), std::move(*step));
    co_return Routed{answer(http::status::ok, "application/json", write_stepped(stepped))};
  }

  static Response too_large() {
    return plain(http::status::payload_too_large, "Failed to buffer the request body: length limit exceeded");
  }

  static std::optional<Response> answer_for_expiry(const DeadlineFlag& flag) {
    if (flag.expired) return answer(http::status::request_timeout);
    return std::nullopt;
  }

  // An answer leaves in as few sends as the socket takes: Asio's own
  // transfer_all cuts every send at 64 KiB, and on loopback each send
  // delivers and wakes the reader on its own.
  struct WholeSends {
    std::size_t operator()(const error_code& ec, std::size_t) const {
      return ec ? 0 : std::numeric_limits<std::size_t>::max();
    }
  };

  // A sealing answer's text goes out this much at a time, each sealed while
  // the one before it is on its way.
  static constexpr std::size_t kSealedSend = 1 << 20;

  asio::awaitable<bool> write(Response res, unsigned version, bool keep, std::string_view after = {},
                              std::string_view tail = {}, SealingPieces* sealing = nullptr) {
    res.version(version);
    const std::size_t sealed_size = sealing != nullptr ? sealing->body_size() : 0;
    res.set(beast::string_view("content-length"),
            std::to_string(res.body().size() + after.size() + sealed_size + tail.size()));
    res.set(beast::string_view("date"), http_date());
    if (version == 10 && keep) res.set(beast::string_view("connection"), "keep-alive");
    if (version == 11 && !keep) res.set(beast::string_view("connection"), "close");
    const std::string head = response_head(res);
    error_code ec;
    stream_.expires_after(std::chrono::seconds(30));
    if (sealing == nullptr) {
      const std::array<asio::const_buffer, 4> message{asio::buffer(head), asio::buffer(res.body()),
                                                      asio::buffer(after.data(), after.size()),
                                                      asio::buffer(tail.data(), tail.size())};
      co_await asio::async_write(stream_, message, WholeSends{}, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      // The head leaves with the first piece; the tail with the last. Each
      // piece is sealed beside the writing of the one before it, or here
      // when no thread can be had.
      std::optional<SealedAhead> ahead;
      try {
        ahead.emplace(*sealing, kSealedSend);
      } catch (const std::system_error&) {
        ahead.reset();
      }
      const auto next_piece = [&]() -> std::pair<std::string_view, bool> {
        if (ahead) return ahead->next();
        const std::string_view text = sealing->next(kSealedSend);
        return {text, sealing->done()};
      };
      auto [piece, last] = next_piece();
      std::array<asio::const_buffer, 4> message{asio::buffer(head), asio::buffer(res.body()),
                                                asio::buffer(piece.data(), piece.size()), asio::const_buffer()};
      for (;;) {
        if (last) message[3] = asio::buffer(tail.data(), tail.size());
        co_await asio::async_write(stream_, message, WholeSends{}, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || last) break;
        std::tie(piece, last) = next_piece();
        message = {asio::buffer(piece.data(), piece.size()), asio::const_buffer(), asio::const_buffer(),
                   asio::const_buffer()};
      }
    }
    stream_.expires_never();
    co_return !ec;
  }

  // Temporaries stay out of co_await expressions: g++ 12 destroys some of
  // them twice.
  asio::awaitable<void> finish_with(http::status status, unsigned version) {
    Response res = answer(status);
    co_await finish(std::move(res), version);
  }

  // The last answer of a connection whose request may still be arriving:
  // written, then the sending side shut and what the peer still sends read
  // and dropped for a moment, so that closing does not reset the answer
  // away before the peer has read it.
  asio::awaitable<void> finish(Response res, unsigned version, std::string_view after = {},
                               std::string_view tail = {}, SealingPieces* sealing = nullptr) {
    if (!co_await write(std::move(res), version, false, after, tail, sealing)) co_return;
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(std::chrono::seconds(2));
    std::array<char, 4096> sink{};
    std::size_t drained = 0;
    while (!ec && drained < (1u << 20)) {
      drained += co_await stream_.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<HostingState> state_;
  tcp::endpoint peer_;
};

// What a connection holds until it ends, given back in reverse order of
// declaration: the connection itself, the prefix slot, the address slot,
// the permit.
struct OpenCount {
  explicit OpenCount(std::shared_ptr<std::atomic<std::uint64_t>> n) : count(std::move(n)) { ++*count; }
  OpenCount(OpenCount&& other) noexcept = default;
  ~OpenCount() {
    if (count) --*count;
  }
  std::shared_ptr<std::atomic<std::uint64_t>> count;
};

struct ConnectionHold {
  OpenCount open;
  ConnectionGate::Permit permit;
  ConnectionSlot address_slot;
  std::optional<ConnectionSlot> prefix_slot;
  std::unique_ptr<Connection> connection;
};

asio::awaitable<void> serve_connection(std::shared_ptr<ConnectionHold> hold, std::chrono::nanoseconds header_read) {
  try {
    co_await hold->connection->serve(header_read);
  } catch (...) {
    // A failed handler ends its connection only; nothing is reported.
  }
  hold->connection.reset();
  hold->prefix_slot.reset();
}

// A failed wait or accept costs a pause, so that a lasting failure does not
// spin.
asio::awaitable<void> pause_after_failure() {
  error_code ignored;
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// A listener holds no permit while it is idle: it waits for a connection to
// be ready, then for a permit, then takes the connection. Every permit thus
// stands for a connection, whatever the number of listeners; with all of
// them held, ready connections stay in the listen backlog.
asio::awaitable<void> accept_loop(tcp::acceptor acceptor, std::shared_ptr<HostingState> state, HostConfig config,
                                  ConnectionLimits limits) {
  const auto executor = co_await asio::this_coro::executor;
  auto& loops = asio::use_service<ConnectionLoops>(asio::query(executor, asio::execution::context));
  error_code ec;
  acceptor.non_blocking(true, ec);
  for (;;) {
    co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      co_await pause_after_failure();
      continue;
    }
    ConnectionGate::Permit permit = co_await limits.gate->async_acquire(executor, asio::use_awaitable);
    if (!permit) co_return;
    tcp::socket socket = acceptor.accept(loops.next(), ec);
    // Gone again before it was taken (the peer reset it): wait for the next.
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec) {
      co_await pause_after_failure();
      continue;
    }
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) continue;
    // Each answer leaves in one write; Nagle would hold its last segment
    // back until the peer's delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ec);
    const AddressKey key = address_key(peer.address());
    auto address_slot = connection_slot(limits.address_slots, key, config.per_address);
    if (!address_slot) continue;  // the socket closes without a byte, then the permit goes back
    std::optional<ConnectionSlot> prefix_slot;
    if (const auto prefix = prefix_key(key)) {
      prefix_slot = connection_slot(limits.prefix_slots, *prefix, config.per_prefix);
      if (!prefix_slot) {
        socket.close(ec);
        continue;
      }
    }
    auto connection_executor = socket.get_executor();
    auto hold = std::make_shared<ConnectionHold>(
        ConnectionHold{OpenCount(limits.open), std::move(permit), std::move(*address_slot), std::move(prefix_slot),
                       std::make_unique<Connection>(beast::tcp_stream(std::move(socket)), state, peer)});
    asio::co_spawn(connection_executor, serve_connection(std::move(hold), config.header_read), asio::detached);
  }
}

}  // namespace

Result<HostServer> bind_host_server(asio::any_io_executor executor, std::shared_ptr<HostingPart> hosting,
                                    HostConfig config, const Clock& clock) {
  auto state = std::make_shared<HostingState>(std::move(hosting), config, clock);
  error_code ec;
  tcp::acceptor v4(executor);
  const tcp::endpoint wanted(asio::ip::address_v4::any(), config.port);
  if (v4.open(wanted.protocol(), ec); ec) return fail(ec.message());
  v4.set_option(asio::socket_base::reuse_address(true), ec);
  if (v4.bind(wanted, ec); ec) return fail(ec.message());
  if (v4.listen(128, ec); ec) return fail(ec.message());
  const tcp::endpoint bound = v4.local_endpoint(ec);
  if (ec) return fail(ec.message());

  std::optional<tcp::acceptor> v6;
  {
    tcp::acceptor a(executor);
    error_code e6;
    a.open(tcp::v6(), e6);
    if (!e6) a.set_option(asio::ip::v6_only(true), e6);
    if (!e6) a.bind(tcp::endpoint(asio::ip::address_v6::any(), bound.port()), e6);
    if (!e6) a.listen(1024, e6);
    if (!e6) v6.emplace(std::move(a));
  }

  ConnectionLimits limits{std::make_shared<ConnectionGate>(config.max_connections), std::make_shared<SlotTable>(),
                          std::make_shared<SlotTable>(), std::make_shared<std::atomic<std::uint64_t>>(0)};
  HostServer server{bound, state, v6.has_value(), limits};
  asio::co_spawn(executor, accept_loop(std::move(v4), state, config, limits), asio::detached);
  if (v6) asio::co_spawn(executor, accept_loop(std::move(*v6), state, config, limits), asio::detached);
  return server;
}

Result<HostServer> start_host_server(asio::any_io_executor executor, std::shared_ptr<HostingPart> hosting,
                                     HostConfig config, const Clock& clock) {
  // Held while binding, which never waits, so a racing start waits here and
  // then gets the server the first one bound.
  static std::mutex guard;
  static std::optional<HostServer> running;
  std::lock_guard lock(guard);
  if (running) return *running;
  auto server = bind_host_server(std::move(executor), std::move(hosting), config, clock);
  if (server) running = *server;
  return server;
}

}  // namespace kestrabel::network

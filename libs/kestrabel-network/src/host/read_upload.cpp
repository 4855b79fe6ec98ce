#include "host/read_upload.hpp"

#include <limits>
#include <memory>
#include <optional>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kestrabel::network {

namespace {

using Steady = std::chrono::steady_clock;

constexpr std::size_t kFrame = 65'536;

// What interrupted a wait; the wake-ups run on the stream's loop and test
// `round` so that one left over from an earlier wait changes nothing.
struct Interrupt {
  std::uint64_t round = 0;
  bool expired = false;
  bool displaced = false;
  bool reading = true;
};

}  // namespace

asio::awaitable<UploadOutcome> read_upload(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                           http::request_parser<http::empty_body>& parser, const UploadLimits& limits) {
  if (const auto length = parser.content_length(); length && *length > limits.cap) co_return UploadTooLarge{};
  http::request_parser<http::buffer_body> body_parser(std::move(parser));
  body_parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // the cap below is the limit

  const auto executor = co_await asio::this_coro::executor;
  auto interrupt = std::make_shared<Interrupt>();
  asio::steady_timer timer(executor);
  // Ends the wake-ups' hold on the stream on every way out.
  struct Done {
    std::shared_ptr<Interrupt> interrupt;
    UploadPlace* place;
    ~Done() {
      interrupt->reading = false;
      if (place != nullptr) place->signal().disarm();
    }
  } done{interrupt, limits.place.get()};

  // The body is read straight into its string, a frame at most at a time,
  // and an announced length (within the cap, checked above) is reserved at
  // once.
  std::string body;
  std::optional<std::uint64_t> announced;
  if (const auto length = body_parser.content_length()) announced = *length;
  if (announced) body.reserve(static_cast<std::size_t>(*announced));
  // Beast reads no more than the buffer's free room (at least 512 bytes).
  buffer.reserve(kFrame);
  const auto start = Steady::now();
  auto last = start;
  std::uint64_t received = 0;
  while (!body_parser.is_done()) {
    const auto rate_grace = std::chrono::duration_cast<Steady::duration>(
        std::chrono::duration<double>(static_cast<double>(received) / UPLOAD_RATE));
    const auto deadline = std::min({start + limits.whole_time, last + limits.idle_time,
                                    start + limits.idle_time + rate_grace});
    const std::uint64_t round = ++interrupt->round;
    interrupt->expired = false;
    if (Steady::now() >= deadline) co_return UploadTooSlow{};
    if (limits.place) {
      const bool armed = limits.place->signal().arm([interrupt, round, &stream] {
        asio::post(stream.get_executor(), [interrupt, round, &stream] {
          if (!interrupt->reading || interrupt->round != round) return;
          interrupt->displaced = true;
          error_code ignored;
          stream.socket().cancel(ignored);
        });
      });
      if (!armed) co_return UploadTooLarge{};
    }
    timer.expires_at(deadline);
    timer.async_wait([interrupt, round, &stream](error_code ec) {
      if (ec || !interrupt->reading || interrupt->round != round) return;
      interrupt->expired = true;
      error_code ignored;
      stream.socket().cancel(ignored);
    });

    const std::size_t room =
        announced && *announced > received ? std::min<std::size_t>(kFrame, static_cast<std::size_t>(*announced - received))
                                           : kFrame;
    const std::size_t at = body.size();
    body.resize(at + room);
    auto& frame_body = body_parser.get().body();
    frame_body.data = body.data() + at;
    frame_body.size = room;
    error_code ec;
    co_await http::async_read_some(stream, buffer, body_parser, asio::redirect_error(asio::use_awaitable, ec));
    timer.cancel();
    if (limits.place) limits.place->signal().disarm();
    const std::size_t n = room - body_parser.get().body().size;
    body.resize(at + n);
    if (ec == http::error::need_buffer) ec = {};
    if (interrupt->displaced || (limits.place && limits.place->signal().notified())) co_return UploadTooLarge{};
    if (n > 0) {
      if (received + n > limits.cap) co_return UploadTooLarge{};
      received += n;
      last = Steady::now();
    }
    if (ec == asio::error::operation_aborted) {
      if (interrupt->expired) co_return UploadTooSlow{};
      continue;  // a wake-up of no interest: wait again
    }
    if (ec) co_return UploadTooLarge{};  // a broken connection or a malformed chunk
  }
  co_return UploadCollected{std::move(body)};
}

}  // namespace kestrabel::network

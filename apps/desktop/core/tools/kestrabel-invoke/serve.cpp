/*
 * Runs an HTTP server on the loopback address that passes command requests to an assembled core
 * and streams the core's events back to clients. Each accepted connection gets its own thread,
 * which reads requests in a loop, lets route() decide what is allowed and writes one answer per
 * request; an event stream instead keeps its connection until the client leaves. The threads share
 * the event hub, whose mutex guards the queues, and the token and port, which are set before the
 * first thread starts. The core must be built after the hub, because it is given the hub's
 * address.
 */
#include "serve.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "kestrabel/core/dispatcher.hpp"
#include "kestrabel/core/invoke_session.hpp"
#include "kestrabel/foundation/json.hpp"
#include "kestrabel/foundation/random.hpp"
#include "kestrabel/shell/asset_channel.hpp"
#include "serve_rules.hpp"

namespace kestrabel::invoke {

namespace {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// The most bytes one range answer carries; the page asks again for more.
constexpr std::uint64_t kRangeChunk = 4 * 1024 * 1024;

// Events fan out to every open event stream; each stream has its own queue.
class EventHub final : public core::EventSink {
 public:
  // Owned jointly by the hub's list and the thread that writes it out. Its lines are read and
  // changed only under the hub's mutex_.
  struct Stream {
    std::deque<std::string> lines;
  };

  // The line is formatted before the lock is taken, to keep the lock short. Every open stream gets
  // its own copy, so one reader takes nothing from another. With no stream open the event is
  // dropped; a stream opened later does not get it.
  void emit(std::string_view event, std::string payload_json) override {
    std::string line = core::event_line(event, payload_json);
    std::lock_guard<std::mutex> hold(mutex_);
    for (auto& stream : streams_) stream->lines.push_back(line);
    // The waiters share one condition variable, so all are woken and each checks its own queue.
    ready_.notify_all();
  }
  std::shared_ptr<Stream> open() {
    std::lock_guard<std::mutex> hold(mutex_);
    streams_.push_back(std::make_shared<Stream>());
    return streams_.back();
  }
  // Finds the stream by pointer, not by content; lines still waiting in it are not sent.
  void close(const std::shared_ptr<Stream>& stream) {
    std::lock_guard<std::mutex> hold(mutex_);
    streams_.remove(stream);
  }
  // The stream's waiting lines, after at most `wait`; empty when none came.
  std::deque<std::string> take(const std::shared_ptr<Stream>& stream, std::chrono::seconds wait) {
    std::unique_lock<std::mutex> hold(mutex_);
    // Waiting releases the mutex, so emit can add lines meanwhile. The condition is tested first,
    // so lines queued between two calls come back at once, and a wake-up meant for another stream
    // just resumes the wait.
    ready_.wait_for(hold, wait, [&] { return !stream->lines.empty(); });
    // Emptied under the lock that found the lines, so each line is handed out once and none is
    // lost between reading and clearing.
    return std::exchange(stream->lines, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::list<std::shared_ptr<Stream>> streams_;
};

// Turns 16 random bytes into 32 lowercase hex digits, high half first: 0x3f gives 3 from the shift
// and 15 from the mask, so "3f". Hex digits need no escaping in the printed address.
std::string new_token() {
  std::array<std::uint8_t, 16> bytes{};
  process_random().fill(bytes);
  static const char* hex = "0123456789abcdef";
  std::string token;
  for (auto b : bytes) {
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 15]);
  }
  return token;
}

// Goes by the extension alone. The type matters because the answer is sent with nosniff: a browser
// refuses a script whose type is not a JavaScript one instead of guessing from its content.
std::string_view content_type(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".wasm") return "application/wasm";
  return "application/octet-stream";
}

class Server {
 public:
  Server(assembly::CoreOptions options, const std::filesystem::path& data, std::optional<std::filesystem::path> assets)
      : assets_(std::move(assets)), data_(data), token_(new_token()),
        core_(assembly::assemble_core(with_events(std::move(options), hub_))) {}

  // Returns 1 when the port cannot be opened; once listening, it stays in the accept loop.
  int run() {
    boost::asio::io_context io;
    boost::system::error_code error;
    tcp::acceptor acceptor(io);
    // Port 0 lets the system pick a free port, so the real number is known only after bind.
    tcp::endpoint where(boost::asio::ip::address_v4::loopback(), 0);
    acceptor.open(where.protocol(), error);
    // Each step runs only if the one before it worked, so error still holds the first failure when
    // it is reported.
    if (!error) acceptor.bind(where, error);
    if (!error) acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
    if (error) {
      std::fprintf(stderr, "kestrabel-invoke: cannot listen on 127.0.0.1: %s\n", error.message().c_str());
      return 1;
    }
    // Set before any session thread exists and not changed again, so the threads read it without a
    // lock. route() compares Host and Origin with it.
    port_ = acceptor.local_endpoint().port();
    std::printf("http://127.0.0.1:%u/?token=%s\n", static_cast<unsigned>(port_), token_.c_str());
    // Output to a pipe is usually buffered in full, and the loop below does not end, so without
    // the flush a program waiting for the address might never see it.
    std::fflush(stdout);
    while (true) {
      tcp::socket socket(io);
      acceptor.accept(socket, error);
      if (error) continue;
      // A blocking read or a long event stream holds up only its own thread. The detached thread
      // goes on using this, which stays alive because the loop never leaves run().
      std::thread([this, s = std::move(socket)]() mutable { session(std::move(s)); }).detach();
    }
  }

 private:
  using Request = http::request<http::string_body>;
  using Response = http::response<http::string_body>;

  // Builds the whole answer in memory and leaves the sending to the caller. It repeats the
  // request's HTTP version and keep-alive wish, which session() later reads to decide whether to
  // go on.
  Response plain(const Request& request, http::status status, std::string body,
                 std::string_view type = "text/plain; charset=utf-8") const {
    Response response{status, request.version()};
    response.set(http::field::content_type, std::string(type));
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    // Computes Content-Length from the body, so it has to come after the body is set.
    response.prepare_payload();
    return response;
  }

  Response asset(const Request& request, std::string_view path) const {
    if (!assets_) return plain(request, http::status::not_found, "no assets are served\n");
    auto file = asset_file(*assets_, path);
    std::error_code error;
    // With an error code a missing file gives false instead of an exception, and a folder is
    // answered like a missing file.
    if (!file || !std::filesystem::is_regular_file(*file, error)) {
      return plain(request, http::status::not_found, "not found\n");
    }
    std::ifstream in(*file, std::ios::binary);
    std::ostringstream body;
    body << in.rdbuf();
    return plain(request, http::status::ok, body.str(), content_type(*file));
  }

  // Answers a GET or HEAD of /asset/...: a local file by the asset channel's
  // rules (regular files only), whole or one byte range. Answers whether
  // the connection stays open.
  bool local_file(tcp::socket& socket, const Request& request, std::string_view path,
                  boost::system::error_code& error) const {
    // Generic because the answers below have different body types. The response is taken by
    // non-const reference since a file body is read while it is being written.
    auto send = [&](auto& response) {
      http::write(socket, response, error);
      return response.keep_alive();
    };
    auto refuse = [&](http::status status, std::string text) {
      Response response = plain(request, status, std::move(text));
      return send(response);
    };
    const auto file = local_file_path(path);
    // Asked before the file is looked at, so a path outside the rules gets 403 whether or not it
    // exists.
    if (!file || !shell::asset_allowed(*file, data_)) return refuse(http::status::forbidden, "not served\n");
    struct stat info {};
    // stat follows symbolic links, so the check is on what the link points to. Folders, pipes and
    // devices stop here; opening a pipe could block the thread.
    if (::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return refuse(http::status::not_found, "not found\n");
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    auto found = request.find(http::field::range);
    const shell::ByteRange range = shell::parse_byte_range(
        found == request.end() ? std::nullopt
                               : std::optional<std::string_view>(std::string_view(found->value().data(),
                                                                                  found->value().size())),
        size);
    auto headers = [&](auto& response, std::string_view type) {
      response.set(http::field::content_type, std::string(type));
      response.set(http::field::accept_ranges, "bytes");
      response.set(http::field::cache_control, "no-store");
      response.set("X-Content-Type-Options", "nosniff");
      response.keep_alive(request.keep_alive());
    };
    const std::string_view type = shell::mime_type_of(*file);
    const bool head = request.method() == http::verb::head;
    if (range.kind == shell::ByteRange::Kind::unsatisfiable) {
      http::response<http::empty_body> response{http::status::range_not_satisfiable, request.version()};
      headers(response, type);
      response.set(http::field::content_range, "bytes */" + std::to_string(size));
      response.content_length(0);
      return send(response);
    }
    if (range.kind == shell::ByteRange::Kind::whole) {
      // A HEAD answer has no body but must state the length a GET would have, so it is set by hand
      // from the stat size.
      if (head) {
        http::response<http::empty_body> response{http::status::ok, request.version()};
        headers(response, type);
        response.content_length(size);
        return send(response);
      }
      // The file body is read from disk piece by piece during the write, so a large file is not
      // held in memory as a range is. It must be open before prepare_payload, which takes the
      // length from it.
      http::file_body::value_type body;
      boost::system::error_code opened;
      body.open(file->c_str(), boost::beast::file_mode::scan, opened);
      if (opened) return refuse(http::status::not_found, "not found\n");
      http::response<http::file_body> response{std::piecewise_construct, std::make_tuple(std::move(body)),
                                               std::make_tuple(http::status::ok, request.version())};
      headers(response, type);
      response.prepare_payload();
      return send(response);
    }
    // Both ends are inclusive, hence the -1 here and the +1 below. For a 10 MiB file with first 0
    // and last 10485759, this gives 4194303, so 4194304 bytes are sent as "bytes
    // 0-4194303/10485760".
    const std::uint64_t last = std::min(range.last, range.first + kRangeChunk - 1);
    std::string bytes(static_cast<std::size_t>(last - range.first + 1), '\0');
    std::ifstream in(*file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(range.first));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank after stat, or cannot be read, gives fewer bytes than the headers would
    // promise, so it is refused before any header goes out.
    if (!in || static_cast<std::size_t>(in.gcount()) != bytes.size()) {
      return refuse(http::status::not_found, "not found\n");
    }
    Response response{http::status::partial_content, request.version()};
    headers(response, type);
    response.set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" + std::to_string(last) +
                                                 "/" + std::to_string(size));
    // HEAD gets the same headers as the GET, with the length set by hand because the body stays
    // empty.
    if (head) {
      response.content_length(bytes.size());
    } else {
      response.body() = std::move(bytes);
      response.prepare_payload();
    }
    return send(response);
  }

  // POST /emit {"event": name, "payload": value}: sends that event to every
  // open event stream, as if the core had sent it.
  Response emitted(const Request& request) {
    // Gives the error as {"err":"..."}; the text goes through the JSON writer so that quotes in a
    // parser message cannot break the answer.
    auto fail = [&](std::string text) {
      std::string body = "{\"err\":";
      json::append_json_string(body, text);
      return plain(request, http::status::bad_request, body + "}", "application/json");
    };
    auto parsed = json::parse(request.body());
    if (!parsed) return fail("the request could not be read: " + parsed.error().message());
    const json::Value* event = parsed.value().find("event");
    if (event == nullptr || !event->is_string()) return fail("the request names no event: it needs an \"event\" string");
    const json::Value* payload = parsed.value().find("payload");
    // A missing payload is sent as null, so {"event":"x"} is enough. The "ok" answer does not tell
    // whether any stream was open.
    hub_.emit(event->as_string(), payload == nullptr ? "null" : json::to_json(*payload));
    return plain(request, http::status::ok, "{\"ok\":null}", "application/json");
  }

  // Writes the event stream until the client goes away.
  void events(tcp::socket& socket) {
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    boost::system::error_code error;
    // Opened before the head goes out: a client that has read the head
    // misses no event sent after it.
    auto stream = hub_.open();
    boost::asio::write(socket, boost::asio::buffer(head), error);
    while (!error) {
      std::string chunk;
      // Each line becomes one message, ended by its blank line; lines that piled up go out in a
      // single write.
      for (const auto& line : hub_.take(stream, std::chrono::seconds(15))) chunk += "data: " + line + "\n\n";
      // A line starting with a colon is a comment that event stream readers ignore. Sending one
      // after 15 quiet seconds gives the write a chance to fail, which is how a departed client is
      // noticed.
      if (chunk.empty()) chunk = ": still here\n\n";
      boost::asio::write(socket, boost::asio::buffer(chunk), error);
    }
    hub_.close(stream);
  }

  void session(tcp::socket socket) {
    // Kept across requests because a read may already have taken in bytes of the next one.
    boost::beast::flat_buffer buffer;
    boost::system::error_code error;
    while (true) {
      // A parser handles a single message, so each round needs a new one. A body over 64 MiB makes
      // the read fail, which ends the connection without an answer.
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      http::read(socket, buffer, parser, error);
      if (error) return;
      Request request = parser.release();
      auto header = [&](auto field) -> std::optional<std::string_view> {
        auto found = request.find(field);
        if (found == request.end()) return std::nullopt;
        return std::string_view(found->value().data(), found->value().size());
      };
      std::string_view target(request.target().data(), request.target().size());
      // These are views into request, so request must outlive incoming and must not be changed
      // while they are in use.
      Incoming incoming{std::string_view(request.method_string().data(), request.method_string().size()), target,
                        header(http::field::host), header(http::field::origin), header("X-Kestrabel-Token")};
      Response response;
      switch (route(incoming, port_, token_)) {
        case Route::wrong_host:
          response = plain(request, http::status::misdirected_request, "wrong host\n");
          break;
        case Route::wrong_origin:
          response = plain(request, http::status::forbidden, "wrong origin\n");
          break;
        case Route::wrong_token:
          response = plain(request, http::status::forbidden, "wrong token\n");
          break;
        case Route::wrong_method:
          response = plain(request, http::status::method_not_allowed, "method not allowed\n");
          break;
        case Route::events:
          events(socket);
          // The event stream has used up the connection, which it announced with "Connection:
          // close", so no further request is read.
          return;
        case Route::invoke:
          // The status is 200 whatever the command's outcome; the client has to look in the body.
          response = plain(request, http::status::ok, core::answer_line(core::run_request(core_->dispatcher(), request.body())),
                           "application/json");
          break;
        case Route::dialog:
          // Nothing is chosen here; a browser test answers these itself.
          response = plain(request, http::status::ok, "{\"ok\":null}", "application/json");
          break;
        case Route::emit:
          response = emitted(request);
          break;
        case Route::asset:
          response = asset(request, target.substr(0, target.find('?')));
          break;
        case Route::local_file:
          // local_file writes its own answer, so this case skips the shared write below: it either
          // reads the next request or ends the connection.
          if (local_file(socket, request, target.substr(0, target.find('?')), error) && !error) continue;
          socket.shutdown(tcp::socket::shutdown_send, error);
          return;
      }
      http::write(socket, response, error);
      if (error || !response.keep_alive()) break;
    }
    socket.shutdown(tcp::socket::shutdown_send, error);
  }

  // Runs while core_ is being initialized. It replaces any event sink already in the options with
  // the hub.
  static assembly::CoreOptions with_events(assembly::CoreOptions options, EventHub& hub) {
    options.events = &hub;
    return options;
  }

  std::optional<std::filesystem::path> assets_;
  std::filesystem::path data_;  // the application data folder: its JSON files are not served
  std::string token_;
  // Must stay declared before core_: members are built in this order and destroyed in reverse, so
  // the core never holds the address of a hub that does not exist.
  EventHub hub_;
  std::unique_ptr<assembly::Core> core_;
  unsigned short port_ = 0;
};

}  // namespace

int serve(assembly::CoreOptions options, const std::filesystem::path& data,
          const std::optional<std::filesystem::path>& assets) {
  Server server(std::move(options), data, assets);
  return server.run();
}

}  // namespace kestrabel::invoke

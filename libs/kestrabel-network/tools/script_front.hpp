/*
 * Stands between joiners and a host server as an HTTP front: each connection has its own thread,
 * which answers one request before reading the next. Offers and asks are first opened with session
 * keys looked up in the HostingState and recorded; then the script or the server behind supplies
 * the answer. What was recorded and the script share one mutex, so seen() can run while
 * connections are served. read_script makes the queue that a Front is built with, and listen
 * starts the threads.
 */
#pragma once

// kestrabel-host-cli --script FILE: a front on the announced port that
// forwards every request to the host server behind it, remembers the opened
// offers and asks (with each request's target as sent, so a proxy's absolute
// form shows), and answers the asks of admitted joiners from the script in
// turn. Each script line is one of
//   {"sealed":Reply}                      sealed for the ask as usual
//   {"sealed":Reply,"to":N,"kind":K}      sealed as if for another ask
//   {"plain":Reply}                       unsealed
//   {"stall_after":BYTES,"seconds":S}     the host's own answer, pausing S s after BYTES
//   {"body_bytes":N}                      the host's own answer, cut or padded with spaces to N bytes
// and once the script is used up the host's own answers follow.

#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/network/host/admissions.hpp"
#include "kestrabel/network/host/ask_route.hpp"
#include "kestrabel/network/host/hosting_state.hpp"
#include "kestrabel/network/request.hpp"
#include "kestrabel/network/sealed.hpp"
#include "kestrabel/network/step.hpp"

namespace kestrabel::network::script_front {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// Kept only for an ask that opened and parsed, so `counted` is valid JSON and seen() can insert it
// raw.
struct SeenAsk {
  std::string target;
  std::optional<std::string> authorization;
  std::string counted;  // the opened plaintext as sent
};

class Front {
 public:
  Front(std::shared_ptr<HostingState> state, std::uint16_t inner_port, std::deque<json::Value> script)
      : state_(std::move(state)), inner_port_(inner_port), script_(std::move(script)) {}

  // Listens on 0.0.0.0 (and [::] when it opens) at `port`; the port taken
  // and whether IPv6 listens.
  std::pair<std::uint16_t, bool> listen(std::uint16_t port) {
    // IPv4 uses the throwing calls, so a port that cannot be taken ends listen with an exception.
    // IPv6 gathers its errors in `ec` and is merely left out.
    v4_.open(tcp::v4());
    v4_.set_option(asio::socket_base::reuse_address(true));
    v4_.bind(tcp::endpoint(asio::ip::address_v4::any(), port));
    v4_.listen();
    // Port 0 lets the system choose, so the number taken is read back and IPv6 binds the same one.
    const std::uint16_t taken = v4_.local_endpoint().port();
    boost::system::error_code ec;
    v6_.open(tcp::v6(), ec);
    // Without this option a [::] socket may claim IPv4 as well and clash with the listener already
    // bound to the port.
    if (!ec) v6_.set_option(asio::ip::v6_only(true), ec);
    if (!ec) v6_.bind(tcp::endpoint(asio::ip::address_v6::any(), taken), ec);
    if (!ec) v6_.listen(asio::socket_base::max_listen_connections, ec);
    const bool ipv6 = !ec;
    // The accept threads hold a bare `this` and loop without end, so the Front must stay alive as
    // long as they run.
    std::thread([this] { accept_loop(v4_); }).detach();
    if (ipv6) std::thread([this] { accept_loop(v6_); }).detach();
    return {taken, ipv6};
  }

  // {"requests":[Request…],"asks":[{"target","authorization","counted"}…]}
  std::string seen() {
    std::lock_guard lock(mutex_);
    json::Writer w;
    w.begin_object();
    w.key("requests");
    w.begin_array();
    for (const auto& r : requests_) w.raw(write_request(r));
    w.end_array();
    w.key("asks");
    w.begin_array();
    for (const auto& a : asks_) {
      w.begin_object();
      w.member("target", a.target);
      w.member("authorization", a.authorization);
      w.key("counted");
      w.raw(a.counted);
      w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.take();
  }

 private:
  struct Forwarded {
    unsigned status = 200;
    std::string body;
  };

  void accept_loop(tcp::acceptor& acceptor) {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io_);
      boost::system::error_code ec;
      acceptor.accept(*socket, ec);
      if (ec) {
        // The pause keeps an accept that fails repeatedly, as when descriptors run out, from
        // spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        continue;
      }
      std::thread([this, socket] { serve(*socket); }).detach();
    }
  }

  void serve(tcp::socket& socket) {
    // Lives across requests, because a read may already take in bytes of the next one on a kept
    // connection.
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // Headers may take 1 MiB and bodies 1 GiB; Beast's own limits are much lower and would
      // refuse large requests.
      parser.header_limit(1 << 20);
      parser.body_limit(std::uint64_t{1} << 30);
      boost::system::error_code ec;
      http::read(socket, buffer, parser, ec);
      if (ec) return;
      auto request = parser.release();
      const std::string target(request.target());
      std::string path = target;
      if (path.starts_with("http://")) {
        const auto slash = path.find('/', 7);
        path = slash == std::string::npos ? "/" : path.substr(slash);
      }
      std::optional<std::string> authorization;
      if (auto it = request.find(http::field::authorization); it != request.end()) {
        authorization = std::string(it->value());
      }
      const std::string& body = request.body();
      // Noted before forwarding, so the exchange's keys are looked up as they stood before the
      // server handles this offer.
      if (path == "/pair") note_offer(body);
      std::optional<json::Value> entry;
      std::optional<Admission> admission;
      std::optional<std::pair<std::uint64_t, std::string>> asked;  // counter and kind
      if (path == "/ask") {
        admission = admission_of(authorization);
        if (admission) asked = note_ask(*admission, target, authorization, body);
        // A script line is used up only by an ask that was admitted, opened and had a counter and
        // a kind; other requests leave the script where it is.
        if (asked) entry = next_entry();
      }
      const bool keep = request.keep_alive();
      if (!answer(socket, path, request, entry, admission, asked) || !keep) return;
    }
  }

  // "sealed" and "plain" are answered without the server behind ever seeing the ask; the other
  // cases forward first. An entry with none of the known keys is spent and gives the server's own
  // answer. False makes serve close the connection.
  bool answer(tcp::socket& socket, const std::string& path, const http::request<http::string_body>& request,
              const std::optional<json::Value>& entry, const std::optional<Admission>& admission,
              const std::optional<std::pair<std::uint64_t, std::string>>& asked) {
    // An entry implies `admission` and `asked`, since serve takes one only after both were found;
    // the dereferences below rest on that.
    if (entry && entry->find("sealed") != nullptr) {
      const json::Value* to = entry->find("to");
      const json::Value* kind = entry->find("kind");
      json::Writer w;
      w.begin_object();
      w.key("to");
      // The ask's own counter and kind are the defaults. With "to":7 in the entry, an ask with
      // counter 3 gets an answer marked 7; a "to" that is not an unsigned number is ignored.
      w.unsigned_integer(to != nullptr && to->kind() == json::Kind::unsigned_integer ? to->as_unsigned()
                                                                                     : asked->first);
      w.member("kind", kind != nullptr && kind->is_string() ? kind->as_string() : asked->second);
      w.key("message");
      w.value(*entry->find("sealed"));
      w.end_object();
      auto sealed = seal(admission->session, w.text());
      return sealed && write_answer(socket, 200, write_sealed(*sealed));
    }
    if (entry && entry->find("plain") != nullptr) {
      json::Writer w;
      w.value(*entry->find("plain"));
      return write_answer(socket, 200, w.text());
    }
    const Forwarded forwarded = forward(path, request);
    if (entry && entry->find("stall_after") != nullptr) {
      // Held to the body's length, because substr throws beyond it. For a 300-byte body, 10000
      // becomes 300: the whole body goes out, then the pause, then nothing more.
      const auto after = std::min<std::size_t>(number(*entry, "stall_after"), forwarded.body.size());
      const std::string head = answer_head(forwarded.status, forwarded.body.size());
      if (!write_bytes(socket, head + forwarded.body.substr(0, after))) return false;
      std::this_thread::sleep_for(std::chrono::seconds(number(*entry, "seconds")));
      return write_bytes(socket, forwarded.body.substr(after));
    }
    if (entry && entry->find("body_bytes") != nullptr) {
      const std::size_t total = number(*entry, "body_bytes");
      const std::string_view start = std::string_view(forwarded.body).substr(0, total);
      // The head announces `total` bytes and exactly that many follow. A 100-byte body with N 40
      // is cut to 40 and needs no padding; with N 250 it goes out whole and 150 spaces follow.
      if (!write_bytes(socket, answer_head(forwarded.status, total)) || !write_bytes(socket, start)) return false;
      const std::string spaces(1 << 20, ' ');
      for (std::size_t left = total - start.size(); left > 0;) {
        // Padding goes out in pieces of at most 1 MiB, so a huge N does not need a buffer of its
        // size.
        const std::size_t n = std::min(left, spaces.size());
        if (!write_bytes(socket, std::string_view(spaces).substr(0, n))) return false;
        left -= n;
      }
      return true;
    }
    return write_answer(socket, forwarded.status, forwarded.body);
  }

  // A missing member, or one that is not an unsigned number, counts as 0; without "seconds" there
  // is no pause.
  static std::size_t number(const json::Value& entry, std::string_view key) {
    const json::Value* v = entry.find(key);
    return v != nullptr && v->kind() == json::Kind::unsigned_integer ? static_cast<std::size_t>(v->as_unsigned()) : 0;
  }

  // The length must match the bytes written afterwards, or the client misreads where the next
  // answer on a kept connection begins.
  static std::string answer_head(unsigned status, std::size_t length) {
    return "HTTP/1.1 " + std::to_string(status) + " Scripted\r\ncontent-type: application/json\r\ncontent-length: " +
           std::to_string(length) + "\r\n\r\n";
  }

  static bool write_bytes(tcp::socket& socket, std::string_view bytes) {
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }

  static bool write_answer(tcp::socket& socket, unsigned status, const std::string& body) {
    return write_bytes(socket, answer_head(status, body.size()) + body);
  }

  // The request again, in origin form, to the server behind the front.
  Forwarded forward(const std::string& path, const http::request<http::string_body>& original) {
    // Stands as the answer, with an empty body, whenever the server cannot be reached or the
    // exchange with it fails.
    Forwarded out{502, ""};
    boost::system::error_code ec;
    tcp::socket inner(io_);
    inner.connect(tcp::endpoint(asio::ip::address_v4::loopback(), inner_port_), ec);
    if (ec) return out;
    http::request<http::string_body> request = original;
    request.target(path);
    request.erase(http::field::proxy_authorization);
    // Each request gets a connection of its own to the server behind, so it is told not to keep it
    // open. The client's connection follows the original request, which is left unchanged.
    request.keep_alive(false);
    http::write(inner, request, ec);
    if (ec) return out;
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::uint64_t{1} << 30);
    http::read(inner, buffer, parser, ec);
    if (ec && ec != http::error::end_of_stream) return out;
    out.status = parser.get().result_int();
    out.body = parser.get().body();
    return out;
  }

  std::optional<Admission> admission_of(const std::optional<std::string>& authorization) {
    const std::string token = ask_token(authorization ? std::optional<std::string_view>(*authorization) : std::nullopt);
    if (token.empty()) return std::nullopt;
    // The admission is returned by value, so its session can be used after the lock is released.
    std::lock_guard lock(state_->admissions_lock);
    return find_admission(state_->admissions, token);
  }

  // The counter and kind of an ask that opens with the admission's keys.
  std::optional<std::pair<std::uint64_t, std::string>> note_ask(const Admission& admission, const std::string& target,
                                                                const std::optional<std::string>& authorization,
                                                                const std::string& body) {
    auto sealed = read_sealed(body);
    if (!sealed) return std::nullopt;
    auto plaintext = open_sealed(admission.session, *sealed);
    if (!plaintext) return std::nullopt;
    std::string text(plaintext->begin(), plaintext->end());
    auto counted = json::parse(text);
    if (!counted) return std::nullopt;
    const json::Value* counter = counted->find("counter");
    const json::Value* message = counted->find("message");
    const json::Value* tag = message != nullptr ? message->find("ask") : nullptr;
    // All checks come before the push, so an ask that lacks a counter or a kind is neither
    // recorded nor answered from the script.
    if (counter == nullptr || counter->kind() != json::Kind::unsigned_integer || tag == nullptr || !tag->is_string()) {
      return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    asks_.push_back(SeenAsk{target, authorization, text});
    return std::make_pair(counter->as_unsigned(), tag->as_string());
  }

  void note_offer(const std::string& body) {
    auto step = read_step(body);
    if (!step) return;
    const auto* offer = std::get_if<Step::Offer>(&step->value);
    if (offer == nullptr) return;
    std::optional<SessionKeys> keys;
    {
      // The block ends this lock before the keys are used and before mutex_ is taken, so the two
      // locks are not held together.
      std::lock_guard lock(state_->admissions_lock);
      if (auto it = state_->admissions.exchanges.find(offer->exchange); it != state_->admissions.exchanges.end()) {
        keys = it->second.session;
      }
    }
    if (!keys) return;
    auto plaintext = open_sealed(*keys, offer->sealed);
    if (!plaintext) return;
    auto request = read_request(std::string_view(reinterpret_cast<const char*>(plaintext->data()), plaintext->size()));
    if (!request) return;
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(*request));
  }

  std::optional<json::Value> next_entry() {
    std::lock_guard lock(mutex_);
    if (script_.empty()) return std::nullopt;
    json::Value entry = std::move(script_.front());
    script_.pop_front();
    return entry;
  }

  // Declared first because the acceptors are built from it. The sockets use blocking calls only,
  // so the context is never run.
  asio::io_context io_;
  tcp::acceptor v4_{io_};
  tcp::acceptor v6_{io_};
  std::shared_ptr<HostingState> state_;
  std::uint16_t inner_port_;
  std::mutex mutex_;  // the script and what was seen
  std::deque<json::Value> script_;
  std::vector<Request> requests_;
  std::vector<SeenAsk> asks_;
};

// The script's lines, or the first line that is not a JSON object.
inline Result<std::deque<json::Value>> read_script(const std::string& path) {
  std::ifstream file(path);
  if (!file) return fail("cannot read " + path);
  std::deque<json::Value> script;
  std::string line;
  while (std::getline(file, line)) {
    // Blank lines are skipped, also those holding just the carriage return of a CRLF file.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto entry = json::parse(line);
    if (!entry || !entry->is_object()) return fail("not a script line: " + line);
    script.push_back(std::move(*entry));
  }
  return script;
}

}  // namespace kestrabel::network::script_front

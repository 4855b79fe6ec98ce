/*
 * Runs a real host server inside the test process, with a scripted desk behind it, and takes a
 * joiner through pairing. A test starts JoiningHost, checks ok(), calls admit, and then sets a
 * script that decides the answers to later asks. Those asks arrive on the host's own threads, so
 * the desk keeps its script and its record of asks under one mutex. PiecedFile supplies
 * predictable content together with the matching hashes, holding and piece replies that such a
 * script can serve.
 */
#pragma once

// An in-process host for the joining tests: the real host server on
// 127.0.0.1 with a hosting part whose answers the test scripts (and can
// spoil), and a joiner admitted through the real pairing steps.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "kestrabel/core/joining/gathered_link.hpp"
#include "kestrabel/core/joining/joining.hpp"
#include "kestrabel/core/joining/session.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/host/host_server.hpp"
#include "kestrabel/network/host/hosting_commands.hpp"

namespace kestrabel::core::joining::testing {

inline constexpr std::string_view kDecision = "dec-1";

// Lower-case hex, the form in which file and piece hashes are written in these tests.
inline std::string sha(std::span<const std::uint8_t> bytes) { return hex_lower(Sha256::of(bytes)); }

// A hosting part that offers one decision, seats every join and answers the
// other asks through `script`; every ask is kept.
class ScriptedDesk final : public network::HostingPart {
 public:
  using Script = std::function<network::Reply(const network::Ask&)>;

  std::optional<network::DeskQuestion> read_desk_question(std::string_view decision) override {
    // Any other decision has no question. The text and version 1 given here come back as criterion
    // and criterion_version once a joiner is in.
    if (decision != kDecision) return std::nullopt;
    return network::DeskQuestion{"which is better?", 1};
  }
  std::vector<network::Offer> list_offers() override { return {network::Offer{std::string(kDecision), "Decision", 2}}; }
  network::Reply answer_ask(network::Ask ask, const std::optional<network::AskIdentity>&) override {
    Script script;
    {
      std::lock_guard hold(mutex_);
      // Recorded before it is answered, so asks that the script refuses count as well.
      asks_.push_back(ask);
      // The script is copied under the lock and called after it is released. It can therefore use
      // the desk's own methods without deadlocking, and set_script need not wait for a running
      // answer.
      script = script_;
    }
    // Joins bypass the script, so a script that refuses everything cannot block an admission. With
    // no script set, the other asks get the same Recorded reply.
    if (std::holds_alternative<network::Ask::Join>(ask.value) || !script) {
      return network::Reply{network::Reply::Recorded{false}};
    }
    return script(ask);
  }

  void set_script(Script script) {
    std::lock_guard hold(mutex_);
    script_ = std::move(script);
  }
  std::vector<network::Ask> asks() {
    std::lock_guard hold(mutex_);
    // Hands out a copy, so the caller can walk it while the host's threads add more.
    return asks_;
  }
  void forget_asks() {
    std::lock_guard hold(mutex_);
    asks_.clear();
  }
  // The asks of one kind.
  template <class T>
  std::vector<T> asks_of() {
    std::vector<T> out;
    // Works on that copy and keeps the order of arrival, so front() is the earliest ask of the
    // kind.
    for (const auto& ask : asks()) {
      if (const auto* a = std::get_if<T>(&ask.value)) out.push_back(*a);
    }
    return out;
  }

 private:
  // Guards asks_ and script_, which the host's threads and the test's thread both use.
  std::mutex mutex_;
  std::vector<network::Ask> asks_;
  Script script_;
};

class JoiningHost {
 public:
  // The work guard keeps io_.run() from returning while the server has nothing to do.
  JoiningHost() : desk_(std::make_shared<ScriptedDesk>()), work_(boost::asio::make_work_guard(io_)) {
    auto bound = network::bind_host_server(io_.get_executor(), desk_, network::HostConfig{});
    // A failed bind does not throw; it leaves server_ without a state, which ok() reports.
    // state(), code() and admit() need that state, so check ok() first.
    if (bound) server_ = std::move(*bound);
    // With two threads, asks can be answered at the same time, so whatever a script touches must
    // stand concurrent calls.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~JoiningHost() {
    // The threads run io_ and hold this, so they must be stopped and joined before any member
    // goes. Destroying a std::thread that is still joinable would end the process.
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  bool ok() const { return server_.state != nullptr; }
  std::uint16_t port() const { return server_.address.port(); }
  network::Where at() const { return network::Where{"127.0.0.1", port()}; }
  ScriptedDesk& desk() { return *desk_; }
  network::HostingState& state() { return *server_.state; }
  std::string code() { return network::current_code(state()).code; }

  // Confirms every request that waits.
  void confirm_all() {
    for (const auto& request : network::request_views(state())) {
      // Requests in another phase, such as those already confirmed or refused, are left alone.
      if (request.phase == "requested") network::confirm_request(state(), request.request);
    }
  }

  // Pairs `joined` with this host and confirms it: the admission's answer.
  Admitted admit(JoinedState& joined, GatheredLink* gathered = nullptr,
                 std::vector<network::Sense> senses = {network::Sense::Text, network::Sense::Image,
                                                       network::Sense::Files}) {
    // Goes through join_host, the host's confirmation and admitted_yet in that order. A failure is
    // recorded with EXPECT and answered with a default Admitted, so the caller should check the
    // state it gets back.
    auto confirming = join_host(joined, gathered, OwnHost{}, network::Instance{"Ada", "inst-ada"}, at(),
                                std::string(kDecision), senses, code());
    EXPECT_TRUE(confirming.ok()) << (confirming.ok() ? "" : confirming.error());
    if (!confirming.ok()) return {};
    confirm_all();
    auto admitted = admitted_yet(joined, gathered);
    EXPECT_TRUE(admitted.ok()) << (admitted.ok() ? "" : admitted.error());
    return admitted.ok() ? *admitted : Admitted{};
  }

 private:
  std::shared_ptr<ScriptedDesk> desk_;
  // Declared before work_ and server_, which are built on it, so it is destroyed after them.
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  network::HostServer server_;
  std::vector<std::thread> threads_;
};

// A file cut into pieces of `piece` bytes, as a host describes it.
struct PiecedFile {
  std::vector<std::uint8_t> bytes;
  network::Chunked chunked;

  static PiecedFile make(std::size_t size, std::size_t piece, std::uint8_t seed = 1) {
    PiecedFile f;
    f.bytes.resize(size);
    // Seed 1 begins 7, 138, 18; seed 2 begins with 14. The pattern repeats every 251 bytes, which
    // does not divide 1000, so the ten 1000-byte pieces used in the tests all differ and have
    // different hashes.
    for (std::size_t i = 0; i < size; ++i) f.bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 7) % 251);
    f.chunked.whole = sha(f.bytes);
    f.chunked.size = size;
    // 2500 bytes in pieces of 1000 give lengths 1000, 1000 and 500. Size 0 gives no pieces and the
    // hash of empty content. piece must be above zero, or the offset would not advance.
    for (std::size_t at = 0; at < size; at += piece) {
      const std::size_t n = std::min(piece, size - at);
      f.chunked.pieces.push_back(
          network::Piece{sha(std::span(f.bytes).subspan(at, n)), static_cast<std::uint32_t>(n)});
    }
    return f;
  }
  network::Holding holding(std::string called) const {
    return network::Holding{chunked.whole, chunked.size, std::move(called), network::Sense::Files};
  }
  // at and length must lie within the content, as subspan requires. The reply names this file's
  // own whole hash, even when a test serves it in place of another.
  network::Reply piece_at(std::uint64_t at, std::uint32_t length) const {
    return network::Reply{network::Reply::Piece{
        chunked.whole, at, network::encode_base64(std::span(bytes).subspan(static_cast<std::size_t>(at), length))}};
  }
};

}  // namespace kestrabel::core::joining::testing

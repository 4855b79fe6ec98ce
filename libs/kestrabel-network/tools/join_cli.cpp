// kestrabel-join-cli: a joiner driven by JSON lines, for trying pairing
// between two processes by hand and in tests. See the README.

#include <future>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>  // before Asio's awaitable, which uses std::exchange

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/network/join/ask_client.hpp"
#include "kestrabel/network/join/host_client.hpp"
#include "kestrabel/network/join/pairing.hpp"
#include "kestrabel/network/join/peer_channel.hpp"

namespace {

using namespace kestrabel;
using namespace kestrabel::network;
namespace asio = boost::asio;

// Gives the kind a fixed word for scripts to match on. Anything but the first two reads as
// "unexpected", including a kind added later.
std::string_view kind_name(JoinErrorKind kind) {
  switch (kind) {
    case JoinErrorKind::Refused:
      return "refused";
    case JoinErrorKind::Unreachable:
      return "unreachable";
    default:
      return "unexpected";
  }
}

// Carries both the bare text and the sentence made for display, so a test can check either.
std::string err(const JoinError& error) {
  json::Writer w;
  w.begin_object();
  w.key("err");
  w.begin_object();
  w.member("kind", kind_name(error.kind));
  w.member("text", error.text);
  w.member("shown", show_join_error(error));
  w.end_object();
  w.end_object();
  return w.take();
}

// The argument must be finished JSON, as it is joined in without escaping.
std::string ok(const std::string& json) { return "{\"ok\":" + json + "}"; }

template <class T>
json::Read<T> member(const json::Value& line, std::string_view name) {
  // Absence is an error before the codec is asked, so even an optional member has to be present:
  // an offer with no "instance" key fails with missing field.
  const json::Value* v = line.find(name);
  if (v == nullptr) return fail(json::Error::missing_field(name));
  json::ValueSource src(*v);
  return json::Codec<T>::read(src);
}

// Filled in steps: knock creates it, offer sets the decision, await sets joined. A new knock
// replaces the whole of it, so an earlier admission is gone.
struct Session {
  std::string base;
  KnockOutcome knocked;
  std::string decision;                 // of the latest offer
  std::optional<JoinedSession> joined;  // once admitted
};

// {"counter":N,"reply":…} or the error object.
std::string answered(const Result<CountedReply, JoinError>& got) {
  // In a list of answers a failed ask becomes an error object in its own place, so one failure
  // does not hide the others.
  if (!got) return err(got.error());
  json::Writer w;
  w.begin_object();
  w.member("counter", got->counter);
  w.key("reply");
  write_reply(w, got->reply);
  w.end_object();
  return w.take();
}

// HANDLE=ADDRESS:PORT, the address of IPv6 in brackets.
std::optional<std::pair<std::string, DiscoveredHost>> discovered_entry(std::string_view text) {
  // The first equals sign ends the handle and the last colon starts the port, so the colons of an
  // IPv6 address stay in the address. For h=[::1]:8080 the parts are h, [::1] and 8080.
  const auto eq = text.find('=');
  const auto colon = text.rfind(':');
  if (eq == std::string_view::npos || eq == 0 || colon == std::string_view::npos || colon < eq) return std::nullopt;
  std::string address(text.substr(eq + 1, colon - eq - 1));
  // The address parser is given the bare form, so the brackets come off first: [::1] becomes ::1.
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  const std::string_view port = text.substr(colon + 1);
  std::uint32_t n = 0;
  for (char c : port) {
    // The bound is checked before each multiplication, so n stays below 655360 and cannot overflow
    // however many digits follow. 65536 itself passes the loop and is refused below.
    if (c < '0' || c > '9' || n > 65535) return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  boost::system::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  // An empty port leaves n at 0, and port 0 names nothing to connect to, so both are refused along
  // with a bad address.
  if (ec || port.empty() || n == 0 || n > 65535) return std::nullopt;
  return std::pair{std::string(text.substr(0, eq)), DiscoveredHost{ip, static_cast<std::uint16_t>(n)}};
}

// [{"hash":H,"size":N,"from":NAME|null}…]
std::string fetched_list(const std::vector<FetchedContent>& fetched) {
  // Lists the size of each content in place of its bytes, which keeps the output to one short
  // line.
  json::Writer w;
  w.begin_array();
  for (const auto& f : fetched) {
    w.begin_object();
    w.member("hash", f.hash);
    w.member("size", static_cast<std::uint64_t>(f.bytes.size()));
    w.member("from", f.from);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

// Runs one task on the client's thread and waits for its result.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  // The promise lives on this stack frame and the coroutine refers to it, which holds because get
  // blocks until the value is set. Call it only from the main thread: on the context's one thread
  // it would wait for work that thread has to do.
  std::promise<T> done;
  auto result = done.get_future();
  asio::co_spawn(
      io, [&done, t = std::move(task)]() mutable -> asio::awaitable<void> { done.set_value(co_await std::move(t)); },
      asio::detached);
  return result.get();
}

}  // namespace

// Parses the options, starts one network thread, then handles one JSON line at a time. Each op
// blocks until its result is printed, so ops never overlap; only the asks op runs several requests
// at once.
int main(int argc, char** argv) {
  std::optional<asio::ip::address> bind;
  DiscoveredHosts discovered;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Set only when an option was read in full, so an unknown name, a missing value and a
    // malformed value all lead to the same usage text.
    bool used = false;
    if (arg == "--bind" && i + 1 < argc) {
      boost::system::error_code ec;
      bind = asio::ip::make_address(argv[++i], ec);
      used = !ec;
    } else if (arg == "--discovered" && i + 1 < argc) {
      auto entry = discovered_entry(argv[++i]);
      // Naming a handle twice keeps the later address.
      if (entry) discovered.insert_or_assign(entry->first, entry->second);
      used = entry.has_value();
    }
    if (!used) {
      std::cerr << "kestrabel-join-cli: usage: kestrabel-join-cli [--bind ADDRESS] [--discovered HANDLE=ADDRESS:PORT]...\n";
      return 2;
    }
  }
  asio::io_context io;
  // Keeps run from returning while no request is under way, as happens between input lines.
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  HostClient client(io.get_executor(), bind);
  // Lives as long as the process and not in the session, so what offer and await store here
  // carries over to a later knock.
  SeatKeys seats;
  std::optional<Session> session;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = json::parse(line);
    // The error made here for unparsed text is never shown; it only sends the line to the common
    // message below.
    auto op = parsed ? member<std::string>(*parsed, "op") : json::Read<std::string>(fail(json::Error("not JSON")));
    if (!op) {
      std::cout << err(JoinError::unexpected("each line is a JSON object with a text \"op\"")) << std::endl;
      continue;
    }
    const json::Value& in = *parsed;
    const auto bad = [&](const json::Error& e) { std::cout << err(JoinError::unexpected(e.message())) << std::endl; };
    if (*op == "knock") {
      auto host = member<std::string>(in, "host");
      auto code = member<std::string>(in, "code");
      if (!host || !code) {
        // With several members missing, the first in order is reported.
        bad(!host ? host.error() : code.error());
        continue;
      }
      auto knocked = run(io, knock_host(client, *host, *code));
      if (!knocked) {
        std::cout << err(knocked.error()) << std::endl;
        continue;
      }
      json::Writer w;
      w.begin_object();
      w.member("exchange", knocked->exchange);
      w.end_object();
      // Comes after the exchange was written out, because the outcome is moved into the session
      // here. A failed knock never gets this far and leaves the former session as it was.
      session = Session{*host, std::move(*knocked), {}, std::nullopt};
      std::cout << ok(w.take()) << std::endl;
    } else if (*op == "offer") {
      auto decision = member<std::string>(in, "decision");
      auto judge = member<Judge>(in, "judge");
      auto instance = member<std::optional<Instance>>(in, "instance");
      if (!decision || !judge || !instance) {
        bad(!decision ? decision.error() : !judge ? judge.error() : instance.error());
        continue;
      }
      if (!session) {
        std::cout << err(JoinError::unexpected("knock first")) << std::endl;
        continue;
      }
      // Remembered because the admission does not bring it back: await builds the joined session
      // from this value.
      session->decision = *decision;
      auto shown = run(io, send_offer(client, session->base, session->knocked, *decision, std::move(*judge),
                                      std::move(*instance), seats));
      if (!shown) {
        std::cout << err(shown.error()) << std::endl;
        continue;
      }
      json::Writer w;
      w.begin_object();
      w.member("digits", shown->digits);
      w.member("rejoin", shown->rejoin);
      w.end_object();
      std::cout << ok(w.take()) << std::endl;
    } else if (*op == "await") {
      if (!session) {
        std::cout << err(JoinError::unexpected("knock first")) << std::endl;
        continue;
      }
      auto admitted = run(io, await_admission(client, session->base, session->knocked, seats));
      if (!admitted) {
        std::cout << err(admitted.error()) << std::endl;
        continue;
      }
      json::Writer w;
      w.begin_object();
      // There are two layers: the outer result failed or not, and the inner optional is empty
      // while the host has yet to decide. Waiting is thus a good answer, and a script may send
      // await again.
      if (!*admitted) {
        w.member("state", "waiting");
      } else {
        w.member("state", "admitted");
        // Collects what the later ops need in one value: where to ask, the token, the decision,
        // the keys made at the knock and the peer secret if there is one.
        session->joined = JoinedSession{session->base, (*admitted)->joined.token, session->decision,
                                        session->knocked.pending.keys, (*admitted)->peer_secret};
        w.member("senses", (*admitted)->joined.senses);
        w.member("criterion", (*admitted)->joined.criterion);
        w.member("criterion_version", (*admitted)->joined.criterion_version);
        // Tells only whether a secret came, and keeps its bytes out of the output.
        w.member("peer_secret", (*admitted)->peer_secret.has_value());
      }
      w.end_object();
      std::cout << ok(w.take()) << std::endl;
    } else if (*op == "offered") {
      auto host = member<std::string>(in, "host");
      auto code = member<std::string>(in, "code");
      if (!host || !code) {
        bad(!host ? host.error() : code.error());
        continue;
      }
      // Takes host and code from the line and leaves the session alone, so it works before any
      // knock.
      auto offers = run(io, what_is_offered(client, *host, *code));
      if (!offers) {
        std::cout << err(offers.error()) << std::endl;
        continue;
      }
      std::cout << ok(write_offers(*offers)) << std::endl;
    } else if (*op == "step") {
      auto host = member<std::string>(in, "host");
      const json::Value* step_value = in.find("step");
      if (!host || step_value == nullptr) {
        bad(!host ? host.error() : json::Error::missing_field("step"));
        continue;
      }
      // The step reader takes text, so the parsed value is written out again for it.
      json::Writer sw;
      sw.value(*step_value);
      auto step = read_step(sw.text());
      if (!step) {
        bad(step.error().error);
        continue;
      }
      auto stepped = run(io, post_step(client, *host, std::move(*step)));
      if (!stepped) {
        std::cout << err(stepped.error()) << std::endl;
        continue;
      }
      std::cout << ok(write_stepped(*stepped)) << std::endl;
    } else if (*op == "ask" || *op == "asks" || *op == "give_up" || *op == "fetch") {
      // These four ops share one gate, since all of them need the token and keys of an admission.
      if (!session || !session->joined) {
        std::cout << err(JoinError::unexpected("be admitted first")) << std::endl;
        continue;
      }
      // A reference into the session. It stays valid through the branch because nothing below
      // assigns the session before its requests have finished.
      const JoinedSession& joined = *session->joined;
      if (*op == "fetch") {
        auto lease = member<std::string>(in, "lease");
        auto holdings = member<std::vector<Holding>>(in, "holdings");
        auto skip = member<std::vector<std::string>>(in, "skip");
        if (!lease || !holdings || !skip) {
          bad(!lease ? lease.error() : !holdings ? holdings.error() : skip.error());
          continue;
        }
        // The list of names to skip becomes a set, so duplicates in the input do not matter.
        auto fetched = run(io, open_peer_channel(client, joined, *lease, std::move(*holdings),
                                                 std::set<std::string>(skip->begin(), skip->end()), discovered));
        std::cout << (fetched ? ok(fetched_list(*fetched)) : err(fetched.error())) << std::endl;
      } else if (*op == "give_up") {
        auto lease = member<std::string>(in, "lease");
        if (!lease) {
          bad(lease.error());
          continue;
        }
        auto given = run(io, send_ask_and_map(client, joined, *lease));
        std::cout << (given ? ok("null") : err(given.error())) << std::endl;
      } else if (*op == "ask") {
        auto a = member<Ask>(in, "ask");
        if (!a) {
          bad(a.error());
          continue;
        }
        auto got = run(io, send_counted_ask(joined.base, joined.token, client, joined.keys, std::move(*a)));
        std::cout << (got ? ok(answered(got)) : err(got.error())) << std::endl;
      } else {
        auto asks = member<std::vector<Ask>>(in, "asks");
        if (!asks) {
          bad(asks.error());
          continue;
        }
        // All started together, answered in the order given.
        std::vector<std::future<Result<CountedReply, JoinError>>> pending;
        for (auto& a : *asks) {
          // Shared, because this loop round ends before the answer arrives: the coroutine keeps
          // the promise alive while the vector holds only the future.
          auto done = std::make_shared<std::promise<Result<CountedReply, JoinError>>>();
          pending.push_back(done->get_future());
          // Only queues the request. The coroutines take turns on the one network thread, so the
          // requests may be under way together and finish in another order.
          asio::co_spawn(
              io,
              [done, &client, &joined, a = std::move(a)]() mutable -> asio::awaitable<void> {
                done->set_value(co_await send_counted_ask(joined.base, joined.token, client, joined.keys, std::move(a)));
              },
              asio::detached);
        }
        // The length is 1 while only the bracket is there, so the first answer gets no comma; no
        // asks at all gives [].
        std::string list = "[";
        for (auto& p : pending) {
          if (list.size() > 1) list += ",";
          // Waits for each in input order. A slow first ask delays the printing but not the
          // others, and every coroutine is done with the references it borrowed when the loop
          // ends.
          list += answered(p.get());
        }
        std::cout << ok(list + "]") << std::endl;
      }
    } else {
      std::cout << err(JoinError::unexpected("unknown op \"" + *op + "\"")) << std::endl;
    }
  }
  // The guard goes first, then stop makes run return, and the join has to come before main ends
  // because destroying a running thread object terminates the program.
  work.reset();
  io.stop();
  runner.join();
  return 0;
}

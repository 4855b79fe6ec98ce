// kestrabel-ask-floor: sealed asks against the host tool (its stand-in
// hosting part on four server threads). Joiners paired through the real
// steps, each with its own session and connection from its own 127.0.0.x,
// send standing asks back to back, then blob asks of one file. Prints
// key=value lines that bench/ask_floor.sh puts beside its floor:
//
//   sizes standing=BYTES blob=BYTES    (the sealed answer bodies)
//   standing asks=N errors=N seconds=S asks_per_s=R mb_per_s=R p50_ms=R p99_ms=R
//   blob ...
//   host peak_kib=N
//
// Usage: kestrabel-ask-floor [--host-cli PATH] [--joiners N] [--seconds S]
//                            [--blob-bytes N]

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>  // before Asio's awaitable, which uses std::exchange
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/network/host/ask_route.hpp"
#include "kestrabel/network/join/ask_client.hpp"
#include "kestrabel/network/join/pairing.hpp"
#include "kestrabel/network/random.hpp"
#include "kestrabel/network/sealed.hpp"

// g++ 12 mistakes Asio's recycled coroutine frames for a mismatched
// new/delete pair here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

extern char** environ;

namespace {

using namespace kestrabel;
using namespace kestrabel::network;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Writes to stderr, which keeps stdout to the key=value lines. Being noreturn, it lets callers use
// a result right after the check that would have ended here.
[[noreturn]] void die(const std::string& why) {
  std::cerr << "kestrabel-ask-floor: " << why << "\n";
  std::exit(1);
}

// The host tool as a child: JSON lines in and out.
class HostTool {
 public:
  // Starts the tool with one pipe on its stdin and one on its stdout; stderr stays shared with the
  // bench.
  HostTool(const std::string& path, const std::string& blob) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) die("no pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs these actions in order: first the pipe ends become descriptors 0 and 1, then
    // the four originals are closed. Were in[1] left open in the child, it would hold its own
    // stdin open and never see end of file when the bench closes its end.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> args{path, "--offer", "bench=Bench", "--blob", blob};
    std::vector<char*> argv;
    // argv only points into args, so args must stay alive and unchanged until the spawn call has
    // returned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) die("cannot start " + path);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // Only the bench's own two ends remain here. With its copy of out[1] closed, reading ends once
    // the child has closed its stdout, instead of blocking.
    in_ = ::fdopen(in[1], "w");
    out_ = ::fdopen(out[0], "r");
  }
  ~HostTool() {
    // Closing stdin is the signal to quit. The loop then polls for up to 100 times 20 ms, about
    // two seconds, before the child is killed.
    if (in_ != nullptr) std::fclose(in_);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // If the loop has already collected the child, this call returns -1 rather than 0, so no
    // signal goes to a pid that is gone.
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    // The read end stays open until the child has ended, so its last writes do not hit a broken
    // pipe.
    std::fclose(out_);
  }
  // Blocks until the child has written a whole line. At end of file the text is empty, which is
  // not valid JSON and so ends in die.
  json::Value line() {
    char* text = nullptr;
    std::size_t size = 0;
    const auto n = ::getline(&text, &size, out_);
    std::string got = n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
    std::free(text);
    auto v = json::parse(got);
    if (!v) die("the host tool said " + got);
    return *v;
  }
  json::Value ask(const std::string& request) {
    std::fputs((request + "\n").c_str(), in_);
    // Without the flush the request could sit in the stdio buffer while both processes wait for
    // each other. Each request must be matched by one line read, or later answers would be taken
    // for the wrong request.
    std::fflush(in_);
    return line();
  }
  // The peak resident size of the host process, in KiB.
  std::uint64_t peak_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string l; std::getline(status, l);) {
      // stoull skips the blanks before the number and stops at the unit after it. The line is
      // there only while the process lives, so this must be read before the tool is shut down; 0
      // means it was not found.
      if (l.starts_with("VmHWM:")) return std::stoull(l.substr(6));
    }
    return 0;
  }

 private:
  pid_t pid_ = -1;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
};

// Walks down nested objects by name and returns a shared empty value as soon as a name is missing.
// The result refers into v, so it must not be kept beyond the life of v.
const json::Value& at(const json::Value& v, std::initializer_list<std::string_view> path) {
  static const json::Value none;
  const json::Value* cur = &v;
  for (auto name : path) {
    cur = cur->find(name);
    if (cur == nullptr) return none;
  }
  return *cur;
}

// Runs a coroutine on io and blocks the calling thread for its result. Another thread must be
// running io; called from that loop's own thread, it would wait for itself. Waiting here also
// keeps done alive while the coroutine refers to it.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
  std::promise<T> done;
  auto result = done.get_future();
  asio::co_spawn(
      io, [&done, t = std::move(task)]() mutable -> asio::awaitable<void> { done.set_value(co_await std::move(t)); },
      asio::detached);
  return result.get();
}

// The coroutine of a joiner is the only writer of its latencies and errors during a phase, so they
// need no lock. The client is held by pointer and keeps its address when the Joiner is moved.
struct Joiner {
  std::unique_ptr<HostClient> client;
  JoinedSession session;
  std::vector<std::int64_t> latencies;  // nanoseconds
  std::uint64_t errors = 0;
};

// Knock, offer, confirm on the host, await: one admitted session.
Joiner pair_joiner(asio::io_context& io, HostTool& host, const std::string& base, int n) {
  Joiner j;
  j.client = std::make_unique<HostClient>(io.get_executor(),
                                          asio::ip::make_address_v4(0x7F000002u + static_cast<std::uint32_t>(n)));
  const std::string code = at(host.ask(R"({"op":"status"})"), {"ok", "code"}).as_string();
  auto knocked = run(io, knock_host(*j.client, base, code));
  if (!knocked) die("knock: " + show_join_error(knocked.error()));
  // The same seats object goes to send_offer and then to await_admission, so it has to outlive
  // both calls.
  SeatKeys seats;
  const Judge judge{"judge-" + std::to_string(n), "Joiner " + std::to_string(n), JudgeKind::Person, {Sense::Text}, 1};
  auto shown = run(io, send_offer(*j.client, base, *knocked, "bench", judge, std::nullopt, seats));
  if (!shown) die("offer: " + show_join_error(shown.error()));
  // The status needs a name: the loop below walks an array inside it, and a temporary could be
  // gone before the first pass.
  const json::Value status = host.ask(R"({"op":"status"})");
  for (const auto& r : at(status, {"ok", "requests"}).as_array()) {
    // Joiners are paired one after another, so the request just offered is the one expected in
    // this phase; requests in other phases are passed over.
    if (at(r, {"phase"}).as_string() == "requested") {
      host.ask(R"({"op":"confirm","request":")" + at(r, {"request"}).as_string() + R"("})");
    }
  }
  auto admitted = run(io, await_admission(*j.client, base, *knocked, seats));
  // Two things can go wrong: the call itself fails, or it succeeds but brings no admission.
  if (!admitted || !*admitted) die("await: not admitted");
  j.session = JoinedSession{base, (*admitted)->joined.token, "bench", knocked->pending.keys, (*admitted)->peer_secret};
  return j;
}

// The length of the sealed answer body that carries `reply`.
std::size_t sealed_length(std::uint64_t counter, std::string kind, Reply reply) {
  // The keys are made up for this one call, since the sealed text is only measured and then
  // dropped.
  const SessionKeys keys = new_session(random32(), random32(), random32());
  return write_sealed(*seal(keys, write_answering(Answering{counter, std::move(kind), std::move(reply)}))).size();
}

// p50 and p99 are in nanoseconds and body in bytes. asks counts answered asks only, and seconds is
// the time measured, not the time requested.
struct Phase {
  std::uint64_t asks = 0, errors = 0;
  double seconds = 0;
  std::int64_t p50 = 0, p99 = 0;
  std::size_t body = 0;
};

// Every joiner asks `ask` back to back until `seconds` have passed.
Phase run_phase(std::vector<Joiner>& joiners, const Ask& ask, double seconds) {
  const auto start = Clock::now();
  const auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  // Counts the joiners still asking; the one that brings it to 0 fulfils the promise on which this
  // function waits.
  std::atomic<std::size_t> left{joiners.size()};
  std::promise<void> all_done;
  std::atomic<std::size_t> body{0};
  for (Joiner& j : joiners) {
    // The same joiners serve both phases, so the figures of the last one are cleared first.
    j.latencies.clear();
    j.errors = 0;
    // The coroutine refers to locals of this function, which stay valid because the function waits
    // for the last joiner. It also holds a pointer into joiners, so that vector must not grow or
    // shrink during a phase.
    asio::co_spawn(
        j.client->executor(),
        [&, jp = &j]() -> asio::awaitable<void> {
          // The deadline is checked only between asks. One begun just before it is finished and
          // counted, so the phase may last longer than requested.
          while (Clock::now() < until) {
            const auto t0 = Clock::now();
            // Each pass sends its own copy, as the ask is moved into the call while the original
            // is shared by the joiners on all loops.
            Ask a = ask;
            auto got = co_await send_counted_ask(jp->session.base, jp->session.token, *jp->client, jp->session.keys,
                                                 std::move(a));
            // A failed ask adds to the errors but leaves no latency, and the next one follows
            // without a pause.
            if (!got) {
              ++jp->errors;
              continue;
            }
            jp->latencies.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
            // This runs after the latency is taken, so sealing the reply again does not lengthen
            // that sample. Joiners on different threads may both still see 0 and both store a
            // length, hence the atomic.
            if (body.load() == 0) body = sealed_length(got->counter, std::string(ask_tag_text(ask)), got->reply);
          }
          if (--left == 0) all_done.set_value();
        },
        asio::detached);
  }
  // From here on no joiner writes any more, so the plain vectors and counters can be read.
  all_done.get_future().wait();
  Phase p;
  p.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<std::int64_t> all;
  for (const Joiner& j : joiners) {
    all.insert(all.end(), j.latencies.begin(), j.latencies.end());
    p.errors += j.errors;
  }
  std::sort(all.begin(), all.end());
  p.asks = all.size();
  if (!all.empty()) {
    // Both are picked by index from the sorted samples: with 200 of them, p50 is index 100 and p99
    // is index 198. Without samples they stay 0.
    p.p50 = all[all.size() / 2];
    p.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  p.body = body.load();
  return p;
}

void print(const char* name, const Phase& p) {
  // Throughput counts sealed answer bodies only, in units of 1e6 bytes, and takes the one measured
  // body length for each ask. Latencies turn from nanoseconds into milliseconds, so 1500000 prints
  // as 1.500.
  std::printf("%s asks=%llu errors=%llu seconds=%.2f asks_per_s=%.1f mb_per_s=%.2f p50_ms=%.3f p99_ms=%.3f\n", name,
              static_cast<unsigned long long>(p.asks), static_cast<unsigned long long>(p.errors), p.seconds,
              static_cast<double>(p.asks) / p.seconds,
              static_cast<double>(p.asks) * static_cast<double>(p.body) / p.seconds / 1e6,
              static_cast<double>(p.p50) / 1e6, static_cast<double>(p.p99) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  std::string host_cli = KESTRABEL_HOST_CLI;
  int joiners_wanted = 32;
  double seconds = 20;
  std::size_t blob_bytes = 1 << 20;
  // Options are read as pairs of name and value, hence the step of two.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i], value = argv[i + 1];
    if (arg == "--host-cli") {
      host_cli = value;
    } else if (arg == "--joiners") {
      // The upper bound also keeps the addresses given out in pair_joiner within 127.0.0.x.
      joiners_wanted = std::clamp(std::stoi(value), 1, 200);
    } else if (arg == "--seconds") {
      seconds = std::stod(value);
    } else if (arg == "--blob-bytes") {
      blob_bytes = std::stoull(value);
    } else {
      die("unknown option " + arg);
    }
  }

  std::string blob(blob_bytes, '\0');
  fill_random(std::span(reinterpret_cast<std::uint8_t*>(blob.data()), blob.size()));
  const std::string blob_path = "/tmp/kestrabel-ask-floor-" + std::to_string(::getpid());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the host tool is given its path.
  std::ofstream(blob_path, std::ios::binary) << blob;
  const std::string hash = hex_lower(Sha256::of(blob));

  HostTool host(host_cli, blob_path);
  // The tool speaks first, naming its port. This line must be read before the first ask, which
  // would otherwise take it for its own answer.
  const json::Value listening = host.line();
  const std::string base = "http://127.0.0.1:" + std::to_string(at(listening, {"listening", "port"}).as_unsigned());

  // Four event loops of one thread each, the joiners dealt among them, as
  // wrk runs its connections.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    loops.push_back(std::make_unique<asio::io_context>(1));
    // The guard keeps run() from returning while a loop has nothing to do, as is the case until
    // the first joiner arrives.
    work.push_back(asio::make_work_guard(*loops.back()));
  }
  for (auto& loop : loops) threads.emplace_back([io = loop.get()] { io->run(); });

  std::vector<Joiner> joiners;
  for (int i = 0; i < joiners_wanted; ++i) {
    // With 32 joiners each loop gets eight. Pairing is done one by one from this thread, as the
    // steps share the one pipe to the host tool.
    joiners.push_back(pair_joiner(*loops[static_cast<std::size_t>(i) % loops.size()], host, base, i));
  }

  const Phase standing = run_phase(joiners, Ask{Ask::Standing{"bench"}}, seconds);
  const Phase blobs = run_phase(joiners, Ask{Ask::Blob{"lease", hash}}, seconds);
  std::printf("sizes standing=%zu blob=%zu\n", standing.body, blobs.body);
  print("standing", standing);
  print("blob", blobs);
  // This is the high-water mark since the tool started, so it covers the pairing and both phases.
  std::printf("host peak_kib=%llu\n", static_cast<unsigned long long>(host.peak_kib()));

  // The guards go first, then the joiners, whose clients use the executors of the loops and so
  // must not outlive them.
  work.clear();
  joiners.clear();
  for (auto& loop : loops) loop->stop();
  // run() returns after stop(), and each thread must be joined, since destroying a joinable one
  // would end the program.
  for (auto& t : threads) t.join();
  std::remove(blob_path.c_str());
  return 0;
}

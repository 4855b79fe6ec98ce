// kestrabel-host-cli: a host server driven by JSON lines, for trying pairing
// between two processes by hand and in tests. See the README.

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "kestrabel/foundation/clock.hpp"
#include "kestrabel/foundation/json.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/code_alphabet.hpp"
#include "kestrabel/network/host/host_server.hpp"
#include "kestrabel/network/host/hosting_commands.hpp"
#include "kestrabel/network/host/stand_in_desk.hpp"
#include "script_front.hpp"

namespace {

using namespace kestrabel;
using namespace kestrabel::network;

// The argument must already be JSON text, since it is pasted in unescaped: ok("null") gives
// {"ok":null}.
std::string ok(const std::string& json) { return "{\"ok\":" + json + "}"; }

// The tool's hosting part: the stand-in desks, a standing of nothing yet,
// and the loaded files, served as blobs and named in who_has.
class ToolDesk final : public HostingPart {
 public:
  // The members are filled here and only read by the methods below. Keep it so or add a lock,
  // since four threads run the server's context.
  ToolDesk(std::vector<Offer> offers, std::map<std::string, std::string> blobs, std::optional<Instance> instance)
      : desks_(std::move(offers)), blobs_(std::move(blobs)), instance_(std::move(instance)) {}
  std::optional<DeskQuestion> read_desk_question(std::string_view decision) override {
    return desks_.read_desk_question(decision);
  }
  std::vector<Offer> list_offers() override { return desks_.list_offers(); }
  // Tries the kinds of ask in turn; a branch that finds nothing to give falls through to the
  // refusal at the end, so an unknown decision or hash is refused and not answered empty.
  Reply answer_ask(Ask ask, const std::optional<AskIdentity>& who) override {
    // Seating a judge goes through the stand-in.
    if (std::holds_alternative<Ask::Join>(ask.value)) return desks_.answer_ask(std::move(ask), who);
    if (std::holds_alternative<Ask::Standing>(ask.value)) return Reply{Reply::Standing{}};
    // The pointer looks into the ask, which this call owns, so the decision stays readable until
    // the return.
    if (const auto* q = std::get_if<Ask::TheQuestion>(&ask.value)) {
      if (auto desk = read_desk_question(q->decision)) {
        return Reply{Reply::Question{desk->criterion, desk->criterion_version}};
      }
    }
    // Blob and peer asks both name content by hash, so they share one lookup and get the same kind
    // of reply. The pointer stays null for other asks.
    const std::string* hash = nullptr;
    if (const auto* b = std::get_if<Ask::Blob>(&ask.value)) hash = &b->hash;
    if (const auto* p = std::get_if<Ask::Peer>(&ask.value)) hash = &p->hash;
    if (hash != nullptr) {
      if (auto it = blobs_.find(*hash); it != blobs_.end()) {
        // The files are held as strings, while the encoder takes unsigned bytes; the span views
        // the stored data without copying it.
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size());
        return Reply{Reply::Blob{it->first, encode_base64(bytes)}};
      }
    }
    // Answers only for a hash that was loaded. Without --instance the list of machines is empty,
    // though the hash is held.
    if (const auto* w = std::get_if<Ask::WhoHas>(&ask.value); w != nullptr && blobs_.contains(w->hash)) {
      std::vector<Instance> machines;
      if (instance_) machines.push_back(*instance_);
      return Reply{Reply::Held{w->hash, std::move(machines)}};
    }
    return Reply{Reply::Refused{"this test host does not answer that ask"}};
  }

 private:
  StandInDesk desks_;
  std::map<std::string, std::string> blobs_;  // SHA-256 (hex) -> bytes
  std::optional<Instance> instance_;
};
// Goes through the writer and not through pasted text as ok does, because messages may hold
// quotes, such as "confirm" needs a text "request".
std::string err(std::string_view text) {
  json::Writer w;
  w.begin_object();
  w.member("err", text);
  w.end_object();
  return w.take();
}

// Takes decimal digits only, so "-1" and "5s" are refused. Returns false for an unknown field or a
// value that does not fit, and the caller then reports the whole argument; config is unchanged in
// that case.
bool set_field(HostConfig& config, std::string_view field, std::string_view value) {
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Converted up front for the time fields, which are all given in whole seconds; the counts and
  // the port use n itself.
  const auto seconds = std::chrono::seconds(static_cast<std::int64_t>(n));
  if (field == "max_connections")
    config.max_connections = n;
  else if (field == "per_address")
    config.per_address = n;
  else if (field == "per_prefix")
    config.per_prefix = n;
  else if (field == "header_read")
    config.header_read = seconds;
  else if (field == "unadmitted_time")
    config.unadmitted_time = seconds;
  else if (field == "admitted_time")
    config.admitted_time = seconds;
  else if (field == "admitted_idle")
    config.admitted_idle = seconds;
  else if (field == "port" && n <= 65535)
    config.port = static_cast<std::uint16_t>(n);
  else
    return false;
  return true;
}

// Also the answer to confirm, refuse and new_code, so a script sees the state that its op left
// behind without asking again.
std::string status(HostingState& state, const std::optional<std::string>& installation) {
  const CodeView code = current_code(state);
  const auto left = code.expiry - state.now();
  json::Writer w;
  w.begin_object();
  w.member("code", code.code);
  // An expired code shows 0. The clamp comes before the cast to unsigned, which would turn a
  // negative time into a huge number. Part seconds are cut off, so 59.9 seconds left shows as 59.
  w.member("expires_in",
           left.count() > 0 ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(left).count())
                            : std::uint64_t{0});
  // The handle is derived from the installation given with --instance; the key is written as null
  // without one, so the object keeps its shape.
  w.key("handle");
  if (installation) {
    w.string(discovery_handle(*installation));
  } else {
    w.null();
  }
  w.key("requests");
  w.begin_array();
  for (const auto& r : request_views(state)) {
    w.begin_object();
    w.member("request", r.request);
    w.member("decision", r.decision);
    w.member("judge", r.judge.id);
    w.member("identity", r.judge.identity);
    w.member("digits", r.digits);
    w.member("phase", r.phase);
    w.end_object();
  }
  w.end_array();
  w.key("admitted");
  w.begin_array();
  for (const auto& a : admitted_views(state)) {
    w.begin_object();
    w.member("judge", a.judge);
    w.member("decision", a.decision);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return ok(w.take());
}

// JSON member names must be text, so each address key is written in its text form.
void write_counts(json::Writer& w, const std::map<AddressKey, std::uint64_t>& counts) {
  w.begin_object();
  for (const auto& [key, n] : counts) w.member(address_key_text(key), n);
  w.end_object();
}

// Gathers the counters one after another while the server keeps running, so they are not one
// snapshot: a connection that opens midway may show in one count and not in another.
std::string limits(HostServer& server) {
  HostingState& state = *server.state;
  json::Writer w;
  w.begin_object();
  w.member("connections", server.limits.open->load());
  w.key("address_slots");
  write_counts(w, server.limits.address_slots->snapshot());
  w.key("prefix_slots");
  write_counts(w, server.limits.prefix_slots->snapshot());
  std::map<AddressKey, std::uint64_t> knocks;
  std::uint64_t code_knocks = 0;
  {
    // Copies only the number of knocks per address while holding the lock; the writing happens
    // after it is released, so the server's threads wait as briefly as possible.
    std::lock_guard lock(state.sources_lock);
    for (const auto& [key, times] : state.knock_windows.by_address) knocks[key] = times.size();
  }
  {
    // Taken after the sources lock has been released, so this function never holds both and adds
    // no lock order to keep.
    std::lock_guard lock(state.code_lock);
    code_knocks = state.pairing_code.knock_times.size();
  }
  w.key("knocks");
  write_counts(w, knocks);
  w.member("code_knocks", code_knocks);
  w.end_object();
  return ok(w.take());
}

}  // namespace

// Reads the options, starts the server on four threads, prints one listening line, then answers
// one JSON line per op until standard input ends. Exits 2 for unusable arguments or script and 1
// when the server cannot start.
int main(int argc, char** argv) {
  std::vector<Offer> offers;
  std::optional<std::string> installation;
  std::optional<Instance> instance;
  std::map<std::string, std::string> blobs;
  bool manual = false;
  std::optional<std::string> script_path;
  HostConfig config;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    // The one option without a value, so it is handled before the check that a value follows.
    if (arg == "--manual-clock") {
      manual = true;
      continue;
    }
    // This and --script take a plain path, so they come before the split at the equals sign. With
    // no path after them they drop to the "needs a value" message.
    if (arg == "--blob" && has_value) {
      std::ifstream file(argv[++i], std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      if (!file.good() && !file.eof()) {
        std::cerr << "kestrabel-host-cli: cannot read " << argv[i] << "\n";
        return 2;
      }
      // The key is worked out from the bytes before the assignment moves them. Two files with the
      // same content share one entry.
      blobs[hex_lower(Sha256::of(bytes))] = std::move(bytes);
      continue;
    }
    if (arg == "--script" && has_value) {
      script_path = argv[++i];
      continue;
    }
    if (!has_value) {
      std::cerr << "kestrabel-host-cli: " << arg << " needs a value\n";
      return 2;
    }
    const std::string value = argv[++i];
    // Splits at the first equals sign, so the right side may hold more of them: d1=a=b gives d1
    // and a=b.
    const auto eq = value.find('=');
    if (eq == std::string::npos) {
      std::cerr << "kestrabel-host-cli: " << arg << " takes NAME=VALUE\n";
      return 2;
    }
    const std::string left = value.substr(0, eq);
    const std::string right = value.substr(eq + 1);
    bool used = true;
    if (arg == "--offer") {
      offers.push_back(Offer{left, right, 0});
    } else if (arg == "--instance") {
      // The right side is kept twice: in the instance for who_has replies, and alone for the
      // handle in status. A later --instance replaces an earlier one.
      installation = right;
      instance = Instance{left, right};
    } else {
      // Any other option ends up here with used false, so a misspelt name is reported and not
      // ignored.
      used = arg == "--set" && set_field(config, left, right);
    }
    if (!used) {
      std::cerr << "kestrabel-host-cli: cannot use " << arg << " " << value << "\n";
      return 2;
    }
  }

  // Starts from the present time and then moves only through the advance op. Declared before the
  // io context and the server, so it outlives them at the end of main.
  ManualClock manual_clock(now_millis(), SystemClock().monotonic());
  const Clock& clock = manual ? static_cast<const Clock&>(manual_clock) : process_clock();
  std::deque<json::Value> script;
  // Saved before a script sets config.port to 0, because the front has to listen on the port that
  // was asked for.
  std::uint16_t front_port = config.port;
  if (script_path) {
    auto read = script_front::read_script(*script_path);
    if (!read) {
      std::cerr << "kestrabel-host-cli: " << read.error() << "\n";
      return 2;
    }
    script = std::move(*read);
    config.port = 0;  // the front takes the port asked for
  }
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  // The clock goes in by reference, so the advance op below moves the very time the server reads.
  auto started = start_host_server(io.get_executor(), std::make_shared<ToolDesk>(offers, std::move(blobs), instance), config, clock);
  if (!started) {
    std::cout << err(started.error()) << std::endl;
    return 1;
  }
  HostServer server = *started;
  std::vector<std::thread> threads;
  // The pool starts only after the server did, so the early return above leaves no thread to join.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  std::unique_ptr<script_front::Front> front;
  if (script_path) {
    // The front is told the server's real port, which the system picked because the config asked
    // for 0.
    front = std::make_unique<script_front::Front>(server.state, server.address.port(), std::move(script));
    const auto [port, ipv6] = front->listen(front_port);
    // From here on the reported port is the front's, so clients that read the listening line
    // connect through the script.
    server.address.port(port);
    server.ipv6 = ipv6;
  }
  // Printed once everything listens, and flushed, so a parent process may wait for this line and
  // then connect.
  std::cout << "{\"listening\":{\"port\":" << server.address.port() << ",\"ipv6\":" << (server.ipv6 ? "true" : "false")
            << "}}" << std::endl;

  HostingState& state = *server.state;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = json::parse(line);
    const json::Value* op = parsed ? parsed->find("op") : nullptr;
    // One check covers text that does not parse, a missing op and an op that is not text. The loop
    // goes on after a bad line.
    if (op == nullptr || !op->is_string()) {
      std::cout << err("each line is a JSON object with a text \"op\"") << std::endl;
      continue;
    }
    const std::string& name = op->as_string();
    const json::Value* request = parsed->find("request");
    if (name == "status") {
      std::cout << status(state, installation) << std::endl;
    } else if (name == "confirm" || name == "refuse") {
      if (request == nullptr || !request->is_string()) {
        std::cout << err("\"" + name + "\" needs a text \"request\"") << std::endl;
        continue;
      }
      if (name == "confirm") {
        confirm_request(state, request->as_string());
      } else {
        refuse_request(state, request->as_string());
      }
      std::cout << status(state, installation) << std::endl;
    } else if (name == "new_code") {
      new_code(state);
      std::cout << status(state, installation) << std::endl;
    } else if (name == "advance") {
      const json::Value* seconds = parsed->find("seconds");
      if (!manual) {
        std::cout << err("advance needs --manual-clock") << std::endl;
      } else if (seconds == nullptr || !seconds->is_number() || seconds->as_number() < 0) {
        std::cout << err("advance needs a number of \"seconds\"") << std::endl;
      } else {
        // Fractions are allowed: 0.5 becomes 500000000 nanoseconds. Negative values were turned
        // away above, so time never runs backwards.
        manual_clock.advance(std::chrono::nanoseconds(static_cast<std::int64_t>(seconds->as_number() * 1e9)));
        std::cout << ok("null") << std::endl;
      }
    } else if (name == "seen") {
      std::cout << (front ? ok(front->seen()) : err("seen needs --script")) << std::endl;
    } else if (name == "limits") {
      std::cout << limits(server) << std::endl;
    } else {
      std::cout << err("unknown op \"" + name + "\"") << std::endl;
    }
  }
  // The front's threads serve until the process ends.
  static_cast<void>(front.release());
  // Drops the guard that keeps run from returning when idle; stop then makes the four threads
  // return without waiting for open connections. Both must come before the joins.
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
  return 0;
}

// kestrabel-mdns: this machine's mDNS responder from the command line, for
// trying announcements and browsing by hand and against other responders.
//
//   kestrabel-mdns announce --id ID --port N [--seconds S]
//     {"registered":FULL,"handle":H,"host":"H.local.","port":N}, announces
//     until S seconds pass or standard input ends, withdraws,
//     {"withdrawn":FULL}; exit 0. {"error":TEXT} and exit 1 when the
//     responder cannot start or refuses the service.
//   kestrabel-mdns browse [--seconds S]   (default 5)
//     one line per resolved or removed service of "_kestrabel._tcp.local.",
//     then the Found that discover_hosts would answer.
// Bad arguments: a usage line on standard error, exit 2.

#include <poll.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "kestrabel/foundation/json.hpp"
#include "kestrabel/network/code_alphabet.hpp"
#include "kestrabel/network/mdns/discovery.hpp"

namespace {

using namespace kestrabel;
using namespace kestrabel::network;
using namespace kestrabel::network::mdns;
using Clock = std::chrono::steady_clock;

int usage() {
  std::fputs("usage: kestrabel-mdns announce --id ID --port N [--seconds S] | browse [--seconds S]\n", stderr);
  return 2;
}

// The whole text must be one decimal number that fits 64 bits. "12x" stops at the x, so `end`
// falls short of the text's end and gives none; an empty text, a sign or an overflow gives none as
// well.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Flushed line by line, so a program reading through a pipe sees each event when it happens and
// not when the buffer fills.
void line(const std::string& json) {
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string error_line(std::string_view text) {
  json::Writer w;
  w.begin_object();
  w.member("error", text);
  w.end_object();
  return w.take();
}

// Whatever is not ServiceResolved is written as "removed", so callers must pass these two kinds
// only; browse filters for them first.
std::string event_line(const MdnsEvent& e) {
  json::Writer w;
  w.begin_object();
  if (e.kind == MdnsEvent::Kind::ServiceResolved) {
    w.member("event", std::string_view("resolved"));
    w.member("name", e.full_name);
    w.key("addresses");
    w.begin_array();
    for (const auto& a : e.addresses) w.string(a.to_string());
    w.end_array();
    w.key("port");
    w.unsigned_integer(e.port);
    w.key("txt");
    w.begin_array();
    for (const auto& p : e.txt) {
      w.begin_object();
      w.member("key", p.key);
      w.member("value", p.value);
      w.end_object();
    }
    w.end_array();
  } else {
    w.member("event", std::string_view("removed"));
    w.member("name", e.full_name);
  }
  w.end_object();
  return w.take();
}

// Waits until the deadline passes or standard input ends.
void wait_for_end(std::optional<Clock::time_point> deadline) {
  char buffer[256];
  while (true) {
    // A timeout of -1 makes poll wait without limit, which is what no deadline means here.
    int timeout = -1;
    if (deadline) {
      // Casting to milliseconds cuts the fraction off, so less than one millisecond left counts as
      // passed.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return;
      // The cap keeps the value within an int, and the loop works out the rest anew: 150,000 ms
      // left is waited as 60,000, 60,000 and 30,000.
      timeout = static_cast<int>(std::min<long long>(left, 60'000));
    }
    pollfd in{0, POLLIN, 0};
    const int ready = poll(&in, 1, timeout);
    if (ready > 0) {
      // Input bytes are read only to be dropped, since unread ones would make poll return at once.
      // A read of 0 is the end of input; an error ends the wait too.
      if (read(0, buffer, sizeof buffer) <= 0) return;
    } else if (ready < 0) {
      return;
    }
  }
}

// Each JSON line follows the step it reports: "registered" is printed after the responder took the
// service, "withdrawn" after it was unregistered and the responder shut down.
int announce(const std::string& id, std::uint16_t port, std::optional<std::uint64_t> seconds) {
  auto responder = start_socket_responder();
  if (!responder) {
    line(error_line(responder.error()));
    return 1;
  }
  const std::string handle = discovery_handle(id);
  const AdvertisedService service = host_service(handle, port);
  if (auto r = (*responder)->register_service(service); !r) {
    line(error_line(r.error()));
    return 1;
  }
  json::Writer w;
  w.begin_object();
  w.member("registered", service.full_name());
  w.member("handle", handle);
  w.member("host", service.host_name);
  w.key("port");
  w.unsigned_integer(port);
  w.end_object();
  line(w.take());
  std::optional<Clock::time_point> deadline;
  // The seconds count from the registration, not from the program's start.
  if (seconds) deadline = Clock::now() + std::chrono::seconds(*seconds);
  wait_for_end(deadline);
  (void)(*responder)->unregister_service(service.full_name());
  (*responder)->shutdown();
  json::Writer done;
  done.begin_object();
  done.member("withdrawn", service.full_name());
  done.end_object();
  line(done.take());
  return 0;
}

int browse(std::uint64_t seconds) {
  auto responder = start_socket_responder();
  if (!responder) {
    line(error_line(responder.error()));
    return 1;
  }
  auto stream = (*responder)->browse(SERVICE_TYPE);
  if (!stream) {
    line(error_line(stream.error()));
    return 1;
  }
  FoundTable found;
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    auto event = (*stream)->next_for(left);
    if (!event) {
      // No event means either that the time ran out or that the stream ended. Only the end breaks
      // here; otherwise the loop goes round and tests the deadline again.
      if ((*stream)->ended()) break;
      continue;
    }
    if (event->kind == MdnsEvent::Kind::ServiceResolved || event->kind == MdnsEvent::Kind::ServiceRemoved) {
      line(event_line(*event));
    }
    // The table gets each event, also the kinds that are not printed, and is the sole source of
    // the final answer.
    apply_browse_event(found, *event);
  }
  (*responder)->shutdown();
  Found answer{true, {}};
  for (const auto& [name, d] : found) answer.hosts.push_back(d);
  line(write_found(answer));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view verb = argv[1];
  std::optional<std::string> id;
  std::optional<std::uint64_t> port;
  std::optional<std::uint64_t> seconds;
  for (int i = 2; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return usage();
    // Flags come in pairs, so the index moves on twice per round. A flag given twice keeps its
    // last value.
    const std::string_view value = argv[++i];
    if (flag == "--id") {
      id = std::string(value);
    } else if (flag == "--port") {
      port = number(value);
      // The limit makes the later cast to 16 bits exact; 65536 would otherwise become port 0.
      if (!port || *port > 65535) return usage();
    } else if (flag == "--seconds") {
      seconds = number(value);
      if (!seconds) return usage();
    } else {
      return usage();
    }
  }
  if (verb == "announce") {
    if (!id || !port) return usage();
    return announce(*id, static_cast<std::uint16_t>(*port), seconds);
  }
  if (verb == "browse") {
    if (id || port) return usage();
    return browse(seconds.value_or(5));
  }
  return usage();
}

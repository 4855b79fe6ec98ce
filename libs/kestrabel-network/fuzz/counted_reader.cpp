// libFuzzer target: any bytes as the plaintext of a sealed ask, sealed with
// the session's own key so that every input reaches the Counted reader and
// the replay window. Must never crash, and the window must keep its
// invariants.

#include <cstdlib>
#include <string_view>

#include "kestrabel/network/counted.hpp"

using namespace kestrabel::network;

namespace {
struct Ends {
  SessionKeys joiner;
  SessionKeys host;
};

Ends& ends() {
  static Ends e = [] {
    Secret32 a, b, c;
    a.mutable_bytes()[0] = 1;
    b.mutable_bytes()[0] = 2;
    return Ends{new_session(a, b, c), new_session(b, a, c)};
  }();
  return e;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The reader alone.
  auto counted = read_counted<kestrabel::json::Value>(text);

  // The whole opening, window included.
  auto sealed = seal(ends().joiner, text);
  if (!sealed.ok()) std::abort();
  const ReplayWindow before = ends().host.replay->window;
  auto opened = open_counted(ends().host, *sealed);
  const ReplayWindow& after = ends().host.replay->window;

  const bool fresh = counted.ok() && counted->counter > before.floor() && before.seen().count(counted->counter) == 0;
  if (opened.ok() != fresh) std::abort();
  if (!opened.ok() && (after.floor() != before.floor() || after.seen() != before.seen())) std::abort();
  if (after.seen().size() > ReplayWindow::kSeenLimit || after.floor() < before.floor()) std::abort();
  if (!after.seen().empty() && *after.seen().begin() <= after.floor()) std::abort();
  return 0;
}

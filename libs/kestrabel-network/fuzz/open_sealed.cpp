// libFuzzer target: any bytes as the body of a sealed request, read and
// opened. Must never crash, read out of bounds or open something the keys
// did not seal.

#include <cstdlib>
#include <string>
#include <string_view>

#include "kestrabel/network/sealed.hpp"

using namespace kestrabel::network;

namespace {
const SessionKeys& keys() {
  static const SessionKeys k = [] {
    Secret32 a, b, c;
    a.mutable_bytes()[0] = 1;
    b.mutable_bytes()[0] = 2;
    return new_session(std::move(a), std::move(b), std::move(c));
  }();
  return k;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // As a whole body: the JSON form, then the envelope.
  auto sealed = read_sealed(text);
  if (sealed.ok()) {
    auto opened = open_sealed(keys(), *sealed);
    if (opened.ok()) std::abort();  // no tag can verify without the key
  }

  // As the two members directly, split at the first NUL: the base64 and
  // length checks without the JSON around them.
  const std::size_t cut = text.find('\0');
  if (cut != std::string_view::npos) {
    const Sealed direct{std::string(text.substr(0, cut)), std::string(text.substr(cut + 1))};
    auto opened = open_sealed(keys(), direct);
    if (opened.ok()) std::abort();
    // Opened where it lies: refused too, and left reading to the same refusal.
    std::string body = direct.body;
    if (open_sealed_in_place(keys(), direct.nonce, std::span(body))) std::abort();
    auto again = open_sealed(keys(), direct.nonce, body);
    if (again.ok() || again.error().text != opened.error().text) std::abort();
    // Opened as it arrives: refused too, never asking past the text.
    std::string out(direct.body.size() / 4 * 3, '\0');
    const auto arrived = [&](std::size_t n) {
      if (n > direct.body.size()) std::abort();
      return true;
    };
    if (open_sealed_arriving(keys(), direct.nonce, direct.body.data(), direct.body.size(),
                             reinterpret_cast<std::uint8_t*>(out.data()), arrived, {})) {
      std::abort();
    }
  }
  return 0;
}

#include "kestrabel/network/pairing_code.hpp"

#include <array>
#include <span>

#include "kestrabel/network/code_alphabet.hpp"
#include "kestrabel/network/random.hpp"

namespace kestrabel::network {

std::string make_code_text() {
  // The 16 bytes of a version-4 UUID; its version and variant bits sit in
  // bytes 6 and 8, so the first six bytes are wholly random.
  std::array<std::uint8_t, 16> uuid{};
  fill_random(uuid);
  return code_alphabet_char(std::span<const std::uint8_t>(uuid.data(), 6));
}

PairingCode new_pairing_code(const Clock& clock) {
  PairingCode code;
  code.text = make_code_text();
  code.expiry_time = clock.now_millis() + std::chrono::milliseconds(kPairingCodeLife).count();
  code.expiry = clock.monotonic() + kPairingCodeLife;
  return code;
}

bool is_spent(const PairingCode& code, Monotonic now) { return now >= code.expiry; }

bool replace_if_spent(PairingCode& code, const Clock& clock) {
  if (!is_spent(code, clock.monotonic())) return false;
  code = new_pairing_code(clock);
  return true;
}

}  // namespace kestrabel::network

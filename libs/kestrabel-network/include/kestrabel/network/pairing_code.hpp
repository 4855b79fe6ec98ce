#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "kestrabel/foundation/clock.hpp"

namespace kestrabel::network {

// How long a pairing code lives from the moment its record is made.
inline constexpr std::chrono::seconds kPairingCodeLife{14'400};

// The host's current pairing code: the only shared secret of a pairing (the
// SPAKE2 password). The host keeps exactly one, under its lock "the pairing
// code"; replacement is always whole (new text, new life, empty knock queue).
struct PairingCode {
  std::string text;                 // 6 characters of CODE_ALPHABET, as drawn
  std::deque<Monotonic> knock_times;  // knocks made under this code, oldest first
  Monotonic expiry{};               // creation + kPairingCodeLife on the monotonic clock
  std::int64_t expiry_time = 0;     // the same on the wall clock; only for showing
};

// Six characters of the code alphabet: the first six bytes of a fresh
// version-4 UUID (none of them carries a fixed bit), each through
// code_alphabet_char.
std::string make_code_text();

// A new code with an empty knock queue, timed by `clock`.
PairingCode new_pairing_code(const Clock& clock = process_clock());

// Spent from the expiry instant on (equal counts as spent). Only the
// monotonic clock decides; the wall-clock time is never compared.
bool is_spent(const PairingCode& code, Monotonic now);

// Replaces `code` with a new one when it is spent at the clock's monotonic
// reading; answers whether it did. The caller holds "the pairing code", so
// testing and replacing happen in one holding.
bool replace_if_spent(PairingCode& code, const Clock& clock = process_clock());

}  // namespace kestrabel::network

#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "kestrabel/foundation/result.hpp"
#include "kestrabel/network/join_error.hpp"
#include "kestrabel/network/secret.hpp"

namespace kestrabel::network {

// SPAKE2 over the prime-order group of edwards25519 in its asymmetric form:
// the joiner is side A, the host side B. A message is the side byte ("A" or
// "B") followed by the side's 32-byte compressed element.
enum class Spake2Side : std::uint8_t { A = 0x41, B = 0x42 };

inline constexpr std::size_t kSpake2MessageBytes = 33;
using Spake2Message = std::array<std::uint8_t, kSpake2MessageBytes>;

// One side's half-finished exchange. Holds secret scalars: move-only, wiped
// when dropped, never rendered.
class Spake2State {
 public:
  Spake2State(Spake2State&&) noexcept = default;
  Spake2State& operator=(Spake2State&&) noexcept = default;
  Spake2State(const Spake2State&) = delete;
  Spake2State& operator=(const Spake2State&) = delete;
  ~Spake2State() = default;

  Spake2Side side() const { return side_; }

 private:
  friend struct Spake2Access;
  Spake2State() = default;

  Spake2Side side_ = Spake2Side::A;
  Secret32 own_scalar_;       // x (side A) or y (side B)
  Secret32 password_scalar_;  // w
  Secret32 password_digest_;  // SHA-256 of the password, for the transcript
  std::array<std::uint8_t, 32> identity_a_digest_{};
  std::array<std::uint8_t, 32> identity_b_digest_{};
  std::array<std::uint8_t, 32> own_element_{};
};

struct Spake2Start {
  Spake2State state;
  Spake2Message message;
};

// Starts one side. `random` is 64 bytes from the random source, reduced
// modulo the group order into the side's secret scalar.
Spake2Start spake2_start(Spake2Side side, std::string_view password, std::string_view identity_a,
                         std::string_view identity_b, std::span<const std::uint8_t, 64> random);

// Finishes with the other side's message and gives the 32-byte SPAKE2 key.
// Refuses a message that is not 33 bytes, whose side byte is not the other
// side's, or whose element is not a point of the group, with the Unexpected
// sentence "that is not a pairing message" (callers reword it). A wrong
// password is not refused: the two sides just reach different keys.
Result<Secret32, JoinError> spake2_finish(Spake2State state, std::span<const std::uint8_t> other_message);

// The blinding elements of sides A and B (exposed for the test that
// recomputes them from their labels).
const std::array<std::uint8_t, 32>& spake2_blinding_m();
const std::array<std::uint8_t, 32>& spake2_blinding_n();

}  // namespace kestrabel::network

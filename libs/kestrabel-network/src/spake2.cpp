#include "kestrabel/network/spake2.hpp"

#include <sodium.h>

#include "bytes.hpp"
#include "kestrabel/foundation/sha256.hpp"
#include "kestrabel/network/labels.hpp"

namespace kestrabel::network {

// The fixed parts of our SPAKE2, which every program of the system shares:
//
// - Blinding elements: M (side A) and N (side B) are
//   crypto_core_ed25519_from_hash(SHA-512(label)) of SPAKE2_M_LABEL and
//   SPAKE2_N_LABEL: points of the prime-order group whose discrete logs
//   nobody knows. They are written out below so that the protocol does not
//   depend on the hash-to-curve of one libsodium version; a test recomputes
//   them.
// - Password scalar: w = SHA-512(SPAKE2_PASSWORD_LABEL || password) reduced
//   modulo the group order.
// - Messages: side byte || x*G + w*M (side A), or || y*G + w*N (side B).
// - Shared element: A computes x*Y - (x*w)*N, B computes y*X - (y*w)*M. The
//   subtraction comes last so that no identity point is ever handed to a
//   scalar multiplication (libsodium refuses those, which would turn one
//   chosen input into a distinct failure).
// - Key: SHA-256(SHA-256(password) || SHA-256(identity A) ||
//   SHA-256(identity B) || X || Y || K), where X is always A's element and Y
//   B's, on both sides.
//
// A received element must pass crypto_core_ed25519_is_valid_point, which also
// refuses non-canonical encodings, small-order points and points outside the
// prime-order group; honest messages always pass.

namespace {

using Element = std::array<std::uint8_t, 32>;

constexpr Element kBlindingM = {0x7d, 0x3c, 0x84, 0x5b, 0xb8, 0xb8, 0x72, 0x84, 0x80, 0xc5, 0xc7,
                                0xd3, 0xec, 0x19, 0x48, 0xda, 0x50, 0xc8, 0xca, 0xaa, 0xd3, 0x25,
                                0x92, 0x9f, 0x27, 0xb1, 0x8d, 0x8c, 0xe9, 0x28, 0xbf, 0x72};
constexpr Element kBlindingN = {0x0f, 0xaa, 0x56, 0x7a, 0xd0, 0x5a, 0x09, 0x26, 0xd1, 0x0d, 0xc5,
                                0x97, 0x49, 0x68, 0xe4, 0x5d, 0xf7, 0x32, 0xea, 0xe4, 0x91, 0xd9,
                                0x65, 0xf3, 0x13, 0x0d, 0xc0, 0xc2, 0xd8, 0xc8, 0x8e, 0xe8};

// The encoding of the neutral element.
constexpr Element kIdentity = {1};

// n*P for a valid point P. libsodium refuses a product that is the identity
// (n = 0 modulo the group order, which random and hashed scalars reach with
// negligible probability); that product is the identity, so answer it.
Element multiply(const std::uint8_t* n, const Element& p) {
  Element out{};
  if (crypto_scalarmult_ed25519_noclamp(out.data(), n, p.data()) != 0) return kIdentity;
  return out;
}

Element multiply_base(const std::uint8_t* n) {
  Element out{};
  if (crypto_scalarmult_ed25519_base_noclamp(out.data(), n) != 0) return kIdentity;
  return out;
}

Secret32 reduce_wide(std::span<const std::uint8_t, 64> wide) {
  std::array<std::uint8_t, 64> copy{};
  std::copy(wide.begin(), wide.end(), copy.begin());
  Secret32 scalar;
  crypto_core_ed25519_scalar_reduce(scalar.mutable_bytes().data(), copy.data());
  wipe(copy);
  return scalar;
}

Secret32 password_scalar(std::string_view password) {
  std::array<std::uint8_t, crypto_hash_sha512_BYTES> digest{};
  crypto_hash_sha512_state state;
  crypto_hash_sha512_init(&state);
  const auto label = detail::as_bytes(labels::SPAKE2_PASSWORD_LABEL);
  crypto_hash_sha512_update(&state, label.data(), label.size());
  const auto pw = detail::as_bytes(password);
  crypto_hash_sha512_update(&state, pw.data(), pw.size());
  crypto_hash_sha512_final(&state, digest.data());
  sodium_memzero(&state, sizeof state);
  Secret32 w = reduce_wide(digest);
  wipe(digest);
  return w;
}

}  // namespace

struct Spake2Access {
  static Spake2State make() { return Spake2State(); }
  static Spake2Side& side(Spake2State& s) { return s.side_; }
  static Secret32& own_scalar(Spake2State& s) { return s.own_scalar_; }
  static Secret32& password_scalar(Spake2State& s) { return s.password_scalar_; }
  static Secret32& password_digest(Spake2State& s) { return s.password_digest_; }
  static Element& identity_a(Spake2State& s) { return s.identity_a_digest_; }
  static Element& identity_b(Spake2State& s) { return s.identity_b_digest_; }
  static Element& own_element(Spake2State& s) { return s.own_element_; }
};

const std::array<std::uint8_t, 32>& spake2_blinding_m() { return kBlindingM; }
const std::array<std::uint8_t, 32>& spake2_blinding_n() { return kBlindingN; }

Spake2Start spake2_start(Spake2Side side, std::string_view password, std::string_view identity_a,
                         std::string_view identity_b, std::span<const std::uint8_t, 64> random) {
  detail::ensure_sodium();
  using A = Spake2Access;
  Spake2State state = A::make();
  A::side(state) = side;
  A::own_scalar(state) = reduce_wide(random);
  A::password_scalar(state) = password_scalar(password);
  const Sha256::Digest pw_digest = Sha256::of(password);
  A::password_digest(state) = Secret32(pw_digest);
  A::identity_a(state) = Sha256::of(identity_a);
  A::identity_b(state) = Sha256::of(identity_b);

  const Element& blinding = side == Spake2Side::A ? kBlindingM : kBlindingN;
  const Element base = multiply_base(A::own_scalar(state).bytes().data());
  const Element blind = multiply(A::password_scalar(state).bytes().data(), blinding);
  Element element{};
  crypto_core_ed25519_add(element.data(), base.data(), blind.data());
  A::own_element(state) = element;

  Spake2Message message{};
  message[0] = static_cast<std::uint8_t>(side);
  std::copy(element.begin(), element.end(), message.begin() + 1);
  return Spake2Start{std::move(state), message};
}

Result<Secret32, JoinError> spake2_finish(Spake2State state, std::span<const std::uint8_t> other_message) {
  detail::ensure_sodium();
  using A = Spake2Access;
  const Spake2Side side = A::side(state);
  const auto other_side = static_cast<std::uint8_t>(side == Spake2Side::A ? Spake2Side::B : Spake2Side::A);
  if (other_message.size() != kSpake2MessageBytes || other_message[0] != other_side) {
    return fail(JoinError::unexpected("that is not a pairing message"));
  }
  Element other{};
  std::copy(other_message.begin() + 1, other_message.end(), other.begin());
  if (crypto_core_ed25519_is_valid_point(other.data()) != 1) {
    return fail(JoinError::unexpected("that is not a pairing message"));
  }

  const Element& other_blinding = side == Spake2Side::A ? kBlindingN : kBlindingM;
  Secret32 own_times_password;
  crypto_core_ed25519_scalar_mul(own_times_password.mutable_bytes().data(), A::own_scalar(state).bytes().data(),
                                 A::password_scalar(state).bytes().data());
  Element first = multiply(A::own_scalar(state).bytes().data(), other);
  Element second = multiply(own_times_password.bytes().data(), other_blinding);
  Element shared{};
  crypto_core_ed25519_sub(shared.data(), first.data(), second.data());

  const Element& element_a = side == Spake2Side::A ? A::own_element(state) : other;
  const Element& element_b = side == Spake2Side::A ? other : A::own_element(state);
  Sha256 transcript;
  transcript.update(A::password_digest(state).bytes());
  transcript.update(A::identity_a(state));
  transcript.update(A::identity_b(state));
  transcript.update(element_a);
  transcript.update(element_b);
  transcript.update(shared);
  Sha256::Digest key = transcript.finish();
  Secret32 result(key);
  wipe(key);
  wipe(first);
  wipe(second);
  wipe(shared);
  return result;
}

}  // namespace kestrabel::network

#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestrabel/foundation/json_read.hpp"
#include "kestrabel/foundation/result.hpp"
#include "kestrabel/network/join_error.hpp"
#include "kestrabel/network/secret.hpp"
#include "kestrabel/network/session_keys.hpp"

namespace kestrabel::network {

// The envelope of every private message: XChaCha20-Poly1305 under a 32-byte
// key with a fresh random 24-byte nonce and no associated data. Both members
// are base64 text: "nonce" of exactly 24 bytes, "body" of the ciphertext
// followed by the 16-byte tag (the ciphertext is as long as the plaintext).
struct Sealed {
  std::string nonce;
  std::string body;

  friend bool operator==(const Sealed&, const Sealed&) = default;
};

inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;
// Longest plaintext that seal takes.
inline constexpr std::uint64_t kSealCap = 274'877'906'879;

// Seals with the session's sealing key, so a caller never picks a key by
// hand. Refuses only a plaintext over kSealCap: "that message could not be
// sealed".
Result<Sealed, JoinError> seal(const SessionKeys& keys, std::span<const std::uint8_t> plaintext);
Result<Sealed, JoinError> seal(const SessionKeys& keys, std::string_view plaintext);
// The plaintext given as parts that follow one another, sealed without
// being joined first.
Result<Sealed, JoinError> seal(const SessionKeys& keys, std::span<const std::string_view> parts);

// A seal given out a piece at a time, for a message too long to be held
// sealed whole beside its plaintext: the nonce and body text are those seal
// gives for the same parts (seal is this, written whole). The parts must
// outlive it, unless they lie in `owned`, which it keeps.
class SealingPieces {
 public:
  static Result<std::unique_ptr<SealingPieces>, JoinError> start(const SessionKeys& keys,
                                                                 std::span<const std::string_view> parts,
                                                                 std::vector<std::string> owned = {});
  ~SealingPieces();
  SealingPieces(const SealingPieces&) = delete;
  SealingPieces& operator=(const SealingPieces&) = delete;

  const std::string& nonce() const { return nonce_; }
  // The length of the whole body text.
  std::size_t body_size() const { return body_size_; }
  bool done() const;
  // The body text that follows, whole base64 groups written into `out` while
  // they fit in `room` bytes; how many were written (none once done).
  std::size_t write_next(char* out, std::size_t room);
  // The same, about `most` bytes of it at a time (at least one piece),
  // held until the next call.
  std::string_view next(std::size_t most);

 private:
  SealingPieces();
  struct State;
  std::unique_ptr<State> state_;
  std::string nonce_;
  std::size_t body_size_ = 0;
};

// Opens with the session's opening key. Checks, in order: the nonce is
// base64, it is 24 bytes, the body is base64, the body holds a tag that
// verifies (nothing is decrypted before). Refusals are Unexpected join errors:
// "that is not base64", "that is not a sealed message", "that message was not
// sealed by the machine this exchange is with".
Result<std::vector<std::uint8_t>, JoinError> open_sealed(const SessionKeys& keys, const Sealed& sealed);
// The same, of the two members' texts.
Result<std::vector<std::uint8_t>, JoinError> open_sealed(const SessionKeys& keys, std::string_view nonce,
                                                         std::string_view body);
// The same, opened where the text lies: the plaintext is written over the
// text's first bytes and returned as a view of them. Nothing when it does
// not open; the text then reads as before (each byte overwritten is
// an 'A' again, which leaves base64 base64) and holds no plaintext,
// so the caller can read it again the general way for its refusal.
std::optional<std::string_view> open_sealed_in_place(const SessionKeys& keys, std::string_view nonce,
                                                     std::span<char> body);
// The same, telling `opened` after each piece how many bytes of plaintext
// lie in place at the text's front (none of them verified before the call
// returns a view), and calling `settle` before a failure overwrites them:
// whatever reads them meanwhile must have stopped by then.
std::optional<std::string_view> open_sealed_in_place(const SessionKeys& keys, std::string_view nonce,
                                                     std::span<char> body,
                                                     const std::function<void(std::size_t)>& opened,
                                                     const std::function<void()>& settle);

// Opens a text of `size` bytes that arrives in order, into `out` (room for
// size / 4 * 3 bytes), a piece at a time as it arrives: `arrived(n)` returns
// once the text's first n bytes are in place, or false when they never will
// be. `opened` is told after each piece how many bytes of `out` are written
// (none verified before this returns). The plaintext's length when it
// opened; nothing otherwise, with whatever was written left for the caller
// to wipe.
std::optional<std::size_t> open_sealed_arriving(const SessionKeys& keys, std::string_view nonce, const char* text,
                                                std::size_t size, std::uint8_t* out,
                                                const std::function<bool(std::size_t)>& arrived,
                                                const std::function<void(std::size_t)>& opened);

// A whole HTTP body as a Sealed: exactly one JSON value, white space around
// it allowed, nothing after it. An object with "nonce" and "body" in any
// order (other members ignored) or the array [nonce, body]; a missing or
// repeated member or a non-string value is the JSON reader's refusal.
json::Read<Sealed> read_sealed(std::string_view body);

// {"nonce":"…","body":"…"}
std::string write_sealed(const Sealed& sealed);

// The members of a body in exactly the form write_sealed gives (white space
// after it allowed), as views into it; none for any other form. Texts it
// gives that are base64 are what read_sealed reads from the same body, so a
// reader that opens them whole can skip the copy, and goes to read_sealed
// for anything else (including its refusals).
struct SealedText {
  std::string_view nonce;
  std::string_view body;
};
std::optional<SealedText> sealed_as_written(std::string_view body);

// A 32-byte value from base64: "that is not base64", "that is not
// thirty-two bytes".
Result<Secret32, JoinError> read_key32(std::string_view base64);

}  // namespace kestrabel::network

namespace kestrabel::json {
// The form of a Sealed wherever it stands inside another message.
template <>
struct Codec<network::Sealed> {
  static Read<network::Sealed> read(Source& src);
  static void write(Writer& w, const network::Sealed& sealed);
};
}  // namespace kestrabel::json

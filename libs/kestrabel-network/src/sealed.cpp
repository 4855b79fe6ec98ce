#include "kestrabel/network/sealed.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <functional>

#include "aead.hpp"
#include "base64_codec.hpp"
#include "bytes.hpp"
#include "kestrabel/network/base64.hpp"
#include "kestrabel/network/random.hpp"

namespace kestrabel::network {

namespace {

constexpr std::string_view kNotBase64 = "that is not base64";
constexpr std::string_view kNotSealed = "that is not a sealed message";
constexpr std::string_view kNotOurs = "that message was not sealed by the machine this exchange is with";

static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kNonceBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kTagBytes);

}  // namespace

namespace {

// Large messages go through the cipher and the codec this much at a time (a
// multiple of 3, so that each piece's base64 joins the next's), which keeps
// each piece in the caches between the two.
constexpr std::size_t kPiece = 3 * 16'384;
constexpr std::size_t kPieceText = kPiece / 3 * 4;

}  // namespace

struct SealingPieces::State {
  State(const SessionKeys& keys, std::span<const std::uint8_t, kNonceBytes> nonce_bytes)
      : cipher(detail::AeadStream::Direction::seal, keys.sealing_key, nonce_bytes, {}) {}

  // The next `n` bytes of the parts through the cipher into the piece.
  void encrypt(std::size_t n) {
    for (std::size_t put = 0; put < n;) {
      const std::string_view from = parts[part];
      const std::size_t take = std::min(n - put, from.size() - within);
      cipher.update(detail::as_bytes(from.substr(within, take)), piece.data() + put);
      put += take;
      within += take;
      if (within == from.size()) {
        ++part;
        within = 0;
      }
    }
  }

  detail::AeadStream cipher;
  std::vector<std::string> owned;
  std::vector<std::string_view> parts;
  std::vector<std::uint8_t> piece;
  std::string text;  // the last piece given out by next
  std::size_t size = 0;
  std::size_t at = 0;  // of the plaintext, through the cipher so far
  std::size_t part = 0;
  std::size_t within = 0;
  bool finished = false;
};

// The cap is ours, not libsodium's: its own limit is larger, and the network
// promises this exact one. The nonce and the ciphertext are public: the fast
// codec serves both.
Result<std::unique_ptr<SealingPieces>, JoinError> SealingPieces::start(const SessionKeys& keys,
                                                                       std::span<const std::string_view> parts,
                                                                       std::vector<std::string> owned) {
  std::size_t size = 0;
  for (const auto part : parts) {
    if (part.size() > kSealCap - size) return fail(JoinError::unexpected("that message could not be sealed"));
    size += part.size();
  }
  std::array<std::uint8_t, kNonceBytes> nonce{};
  fill_random(nonce);
  auto pieces = std::unique_ptr<SealingPieces>(new SealingPieces());
  pieces->state_ = std::make_unique<State>(keys, nonce);
  State& state = *pieces->state_;
  state.owned = std::move(owned);
  state.parts.assign(parts.begin(), parts.end());
  state.size = size;
  state.piece.resize(std::min(kPiece, size) + detail::kTagSize);
  pieces->nonce_ = detail::encode_base64_fast(nonce);
  pieces->body_size_ = (size + detail::kTagSize + 2) / 3 * 4;
  return pieces;
}

SealingPieces::SealingPieces() = default;
SealingPieces::~SealingPieces() = default;

bool SealingPieces::done() const { return state_->finished; }

std::size_t SealingPieces::write_next(char* out, std::size_t room) {
  State& s = *state_;
  std::size_t written = 0;
  // Whole pieces, then what is left with the tag after it.
  for (; !s.finished && s.size - s.at > kPiece && room - written >= kPieceText; s.at += kPiece) {
    s.encrypt(kPiece);
    detail::encode_base64_into(std::span(s.piece.data(), kPiece), out + written);
    written += kPieceText;
  }
  const std::size_t rest = s.size - s.at;
  if (!s.finished && rest <= kPiece && room - written >= (rest + detail::kTagSize + 2) / 3 * 4) {
    s.encrypt(rest);
    const auto tag = s.cipher.seal_tag();
    std::copy(tag.begin(), tag.end(), s.piece.begin() + static_cast<std::ptrdiff_t>(rest));
    detail::encode_base64_into(std::span(s.piece.data(), rest + detail::kTagSize), out + written);
    written += (rest + detail::kTagSize + 2) / 3 * 4;
    s.at = s.size;
    s.finished = true;
  }
  return written;
}

std::string_view SealingPieces::next(std::size_t most) {
  State& s = *state_;
  const std::size_t room = std::max(most / kPieceText, std::size_t{1}) * kPieceText;
  s.text.resize(room + kPieceText);
  const std::size_t written = write_next(s.text.data(), s.text.size());
  return std::string_view(s.text.data(), written);
}

Result<Sealed, JoinError> seal(const SessionKeys& keys, std::span<const std::string_view> parts) {
  KESTRABEL_TRY(auto pieces, SealingPieces::start(keys, parts));
  std::string body(pieces->body_size(), '\0');
  pieces->write_next(body.data(), body.size());
  return Sealed{pieces->nonce(), std::move(body)};
}

Result<Sealed, JoinError> seal(const SessionKeys& keys, std::span<const std::uint8_t> plaintext) {
  const std::array<std::string_view, 1> whole{
      std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size())};
  return seal(keys, whole);
}

Result<Sealed, JoinError> seal(const SessionKeys& keys, std::string_view plaintext) {
  const std::array<std::string_view, 1> whole{plaintext};
  return seal(keys, whole);
}

// The body is decoded and opened a piece at a time. Only the last piece of
// the text may hold padding; the last 16 decoded bytes are the tag.
Result<std::vector<std::uint8_t>, JoinError> open_sealed(const SessionKeys& keys, const Sealed& sealed) {
  return open_sealed(keys, sealed.nonce, sealed.body);
}

namespace {

// The length of what a sealed text opens to, once its nonce and its length
// are known to be sound; the nonce is left in `nonce`.
Result<std::size_t, JoinError> opened_length(std::string_view nonce_text, std::string_view text,
                                             std::vector<std::uint8_t>& nonce) {
  if (!detail::decode_base64_fast(nonce_text, nonce)) return fail(JoinError::unexpected(std::string(kNotBase64)));
  if (nonce.size() != kNonceBytes) return fail(JoinError::unexpected(std::string(kNotSealed)));
  if (text.size() % 4 != 0) return fail(JoinError::unexpected(std::string(kNotBase64)));
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  const std::size_t total = text.size() / 4 * 3 - padding;
  if (total < detail::kTagSize) {
    // Too short to hold a tag: refused as the cipher refuses it, once the
    // text is known to be base64.
    std::vector<std::uint8_t> ignored;
    if (!detail::decode_base64_fast(text, ignored)) return fail(JoinError::unexpected(std::string(kNotBase64)));
    return fail(JoinError::unexpected(std::string(kNotOurs)));
  }
  return total - detail::kTagSize;
}

// Decodes and opens `text` into `out` (room for `length` bytes), a piece at
// a time. `out` may be the text's own first bytes: each piece is decoded
// aside before its plaintext is written, and the plaintext never reaches
// text not yet read. How much of `out` was written, even on a failure.
Result<void, JoinError> open_into(const SessionKeys& keys, std::span<const std::uint8_t> nonce, const char* text,
                                  std::size_t text_size, std::size_t length, std::uint8_t* out,
                                  std::size_t& written, const std::function<void(std::size_t)>* opened = nullptr) {
  detail::AeadStream cipher(detail::AeadStream::Direction::open, keys.opening_key,
                            std::span<const std::uint8_t, kNonceBytes>(nonce.data(), kNonceBytes), {});
  std::array<std::uint8_t, detail::kTagSize> tag{};
  std::vector<std::uint8_t> piece;
  std::size_t decoded = 0;
  written = 0;
  for (std::size_t at = 0; at < text_size; at += kPieceText) {
    const std::string_view part(text + at, std::min(kPieceText, text_size - at));
    const bool last = at + part.size() == text_size;
    if ((!last && part.back() == '=') || !detail::decode_base64_fast(part, piece)) {
      return fail(JoinError::unexpected(std::string(kNotBase64)));
    }
    // The part of the piece before the tag goes through the cipher; the
    // rest is the tag.
    const std::size_t ciphered = decoded < length ? std::min(piece.size(), length - decoded) : 0;
    cipher.update(std::span(piece.data(), ciphered), out + decoded);
    written = decoded + ciphered;
    for (std::size_t i = ciphered; i < piece.size(); ++i) tag[decoded + i - length] = piece[i];
    decoded += piece.size();
    if (opened != nullptr && ciphered > 0) (*opened)(written);
  }
  if (!cipher.open_tag(tag)) return fail(JoinError::unexpected(std::string(kNotOurs)));
  return {};
}

}  // namespace

Result<std::vector<std::uint8_t>, JoinError> open_sealed(const SessionKeys& keys, std::string_view nonce_text,
                                                         std::string_view text) {
  std::vector<std::uint8_t> nonce;
  KESTRABEL_TRY(const std::size_t length, opened_length(nonce_text, text, nonce));
  std::vector<std::uint8_t> plaintext(length);
  std::size_t written = 0;
  if (auto opened = open_into(keys, nonce, text.data(), text.size(), length, plaintext.data(), written); !opened) {
    wipe(plaintext);
    return fail(opened.error());
  }
  return plaintext;
}

std::optional<std::string_view> open_sealed_in_place(const SessionKeys& keys, std::string_view nonce_text,
                                                     std::span<char> text) {
  return open_sealed_in_place(keys, nonce_text, text, {}, {});
}

std::optional<std::string_view> open_sealed_in_place(const SessionKeys& keys, std::string_view nonce_text,
                                                     std::span<char> text,
                                                     const std::function<void(std::size_t)>& opened,
                                                     const std::function<void()>& settle) {
  std::vector<std::uint8_t> nonce;
  const std::string_view whole(text.data(), text.size());
  auto length = opened_length(nonce_text, whole, nonce);
  if (!length) return std::nullopt;
  auto* out = reinterpret_cast<std::uint8_t*>(text.data());
  std::size_t written = 0;
  if (!open_into(keys, nonce, text.data(), text.size(), *length, out, written, opened ? &opened : nullptr)) {
    if (settle) settle();
    // What was written covers text that decoded as base64 without padding;
    // alphabet symbols in its place leave the text reading as it did, with
    // no plaintext in it.
    std::fill(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(written), 'A');
    return std::nullopt;
  }
  return std::string_view(text.data(), *length);
}

std::optional<std::size_t> open_sealed_arriving(const SessionKeys& keys, std::string_view nonce_text, const char* text,
                                                std::size_t size, std::uint8_t* out,
                                                const std::function<bool(std::size_t)>& arrived,
                                                const std::function<void(std::size_t)>& opened) {
  std::vector<std::uint8_t> nonce;
  if (!detail::decode_base64_fast(nonce_text, nonce) || nonce.size() != kNonceBytes || size % 4 != 0 ||
      size < 2 * kPieceText) {
    return std::nullopt;
  }
  detail::AeadStream cipher(detail::AeadStream::Direction::open, keys.opening_key,
                            std::span<const std::uint8_t, kNonceBytes>(nonce.data(), kNonceBytes), {});
  std::array<std::uint8_t, detail::kTagSize> tag{};
  std::vector<std::uint8_t> piece;
  // Where the tag begins is known from the padding at the text's end: the
  // last two pieces wait for the whole text.
  std::optional<std::size_t> length;
  std::size_t decoded = 0;
  for (std::size_t at = 0; at < size; at += kPieceText) {
    const std::string_view part(text + at, std::min(kPieceText, size - at));
    const bool last = at + part.size() == size;
    if (!length && at + part.size() + kPieceText >= size) {
      if (!arrived(size)) return std::nullopt;
      const std::string_view whole(text, size);
      const std::size_t padding = whole.ends_with("==") ? 2 : whole.ends_with("=") ? 1 : 0;
      length = size / 4 * 3 - padding - detail::kTagSize;
    } else if (!length && !arrived(at + part.size())) {
      return std::nullopt;
    }
    if ((!last && part.back() == '=') || !detail::decode_base64_fast(part, piece)) return std::nullopt;
    const std::size_t ceiling = length ? *length : size / 4 * 3 - 2 - detail::kTagSize;
    const std::size_t ciphered = decoded < ceiling ? std::min(piece.size(), ceiling - decoded) : 0;
    cipher.update(std::span(piece.data(), ciphered), out + decoded);
    for (std::size_t i = ciphered; i < piece.size(); ++i) tag[decoded + i - *length] = piece[i];
    decoded += piece.size();
    if (opened && ciphered > 0) opened(decoded - (piece.size() - ciphered));
  }
  if (!cipher.open_tag(tag)) return std::nullopt;
  return length;
}

Result<Secret32, JoinError> read_key32(std::string_view base64) {
  auto bytes = decode_base64(base64);
  if (!bytes) return fail(JoinError::unexpected(std::string(kNotBase64)));
  if (bytes->size() != Secret32::kSize) {
    wipe(*bytes);
    return fail(JoinError::unexpected("that is not thirty-two bytes"));
  }
  Secret32 value(std::span<const std::uint8_t, Secret32::kSize>(bytes->data(), Secret32::kSize));
  wipe(*bytes);
  return value;
}

json::Read<Sealed> read_sealed(std::string_view body) { return json::read_body<Sealed>(body); }

std::optional<SealedText> sealed_as_written(std::string_view body) {
  constexpr std::string_view kOpen = "{\"nonce\":\"";
  constexpr std::string_view kBetween = "\",\"body\":\"";
  if (!body.starts_with(kOpen)) return std::nullopt;
  std::string_view rest = body.substr(kOpen.size());
  const std::size_t nonce_end = rest.find('"');
  if (nonce_end == std::string_view::npos) return std::nullopt;
  SealedText out;
  out.nonce = rest.substr(0, nonce_end);
  rest.remove_prefix(nonce_end);
  if (!rest.starts_with(kBetween)) return std::nullopt;
  rest.remove_prefix(kBetween.size());
  const std::size_t body_end = rest.find('"');
  if (body_end == std::string_view::npos) return std::nullopt;
  out.body = rest.substr(0, body_end);
  rest.remove_prefix(body_end + 1);
  if (!rest.starts_with('}')) return std::nullopt;
  rest.remove_prefix(1);
  if (rest.find_first_not_of(" \t\n\r") != std::string_view::npos) return std::nullopt;
  return out;
}

std::string write_sealed(const Sealed& sealed) {
  json::Writer w;
  w.reserve(sealed.nonce.size() + sealed.body.size() + 32);
  w.write(sealed);
  return w.take();
}

}  // namespace kestrabel::network

namespace kestrabel::json {

namespace {
const RecordForm<network::Sealed>& sealed_form() {
  static const auto form = RecordForm<network::Sealed>::record(
      "Sealed", {field<&network::Sealed::nonce>("nonce"), field<&network::Sealed::body>("body")});
  return form;
}
}  // namespace

Read<network::Sealed> Codec<network::Sealed>::read(Source& src) { return read_record(src, sealed_form()); }

void Codec<network::Sealed>::write(Writer& w, const network::Sealed& sealed) {
  write_record(w, sealed_form(), sealed);
}

}  // namespace kestrabel::json

/*
 * Exercises sealing and opening between the two ends of a connection, and the JSON envelope that
 * carries the result. A plaintext is encrypted under one end's sealing key with a nonce, and both
 * nonce and body become base64 text that the other end opens. The same body can be made whole,
 * from parts or piece by piece, and opened whole, in place or as it arrives, so the tests hold
 * these routes against each other and against libsodium. The later tests check which JSON
 * spellings of the envelope read, and which one is found without a general parse.
 */
#include "kestrabel/network/sealed.hpp"

#include <sodium.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include "aead.hpp"
#include "kestrabel/network/base64.hpp"
#include "test_bytes.hpp"

namespace kestrabel::network {
namespace {

using testing::hex;
using testing::secret_filled;
using testing::unhex;

// The two ends of one connection: what the joiner seals with the host key,
// the host opens with it, and the reverse with the judge key.
struct Ends {
  // The first key is the one an end seals with and the second the one it opens with, so the two
  // ends hold keys 1 and 2 in opposite order. The third value must be the same for both.
  SessionKeys joiner = new_session(secret_filled(1), secret_filled(2), secret_filled(3));
  SessionKeys host = new_session(secret_filled(2), secret_filled(1), secret_filled(3));
};

// Copies byte for byte, so zero bytes inside an opened message survive the comparison.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// draft-irtf-cfrg-xchacha, appendix A.3.1.
TEST(Sealed, CipherMatchesThePublishedXChaChaVector) {
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, "
      "sunscreen would be it.";
  const Secret32 key = testing::secret_of_hex("80843d7cfac1582c4b10a3d91a15ca33626c820eb794b6c91c3c1e49eaad21a3");
  const std::vector<std::uint8_t> nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
  const std::vector<std::uint8_t> aad = unhex("50515253c0c1c2c3c4c5c6c7");
  // The first three rows are the 114 bytes of ciphertext and the last row is the 16-byte tag: the
  // cipher returns both as one run, tag last, and the body of a sealed message relies on that
  // layout.
  const std::string expected =
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39"
      "ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
      "21f9664c97637da9768812f615c68b13b52e"
      "c0875924c1c7987947deafd8780acf49";
  // A span of fixed extent must be given exactly that many elements; the 48 hex digits above make
  // the 24 bytes.
  const std::span<const std::uint8_t, 24> n(nonce.data(), 24);
  const std::vector<std::uint8_t> body = detail::aead_encrypt(key, n, aad, testing::bytes_of(plaintext));
  EXPECT_EQ(hex(body), expected);
  auto back = detail::aead_decrypt(key, n, aad, body);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(text_of(*back), plaintext);
}

// Large messages are sealed and opened a piece at a time: every length
// around the pieces' edges is the one-shot cipher's message, both ways, and
// a fault anywhere is found.
TEST(Sealed, PiecewiseSealingIsLibsodiumsCipherAtEveryPieceEdge) {
  Ends ends;
  const Secret32 key = secret_filled(1);  // the joiner's sealing key, the host's opening key
  constexpr std::size_t piece = 3 * 16'384;
  // The body is the ciphertext plus a 16-byte tag, so a piece of 49152 bytes fills up before the
  // plaintext does. At piece - 16 the body is exactly one piece, or 65536 symbols; at piece - 17
  // it is one byte short and ends in padding; at piece - 1 the tag runs over the edge, with 1 byte
  // in the first piece and 15 in the second.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{47}, piece - 17, piece - 16, piece - 1, piece,
                              piece + 1, 3 * piece + 5}) {
    SCOPED_TRACE(n);
    std::vector<std::uint8_t> plaintext(n);
    // The pattern depends on n as well as on i, so a byte out of place or left from another length
    // shows up.
    for (std::size_t i = 0; i < n; ++i) plaintext[i] = static_cast<std::uint8_t>(i * 31 + n);
    auto sealed = seal(ends.joiner, plaintext);
    ASSERT_TRUE(sealed.ok());
    const auto nonce = decode_base64(sealed->nonce);
    const auto body = decode_base64(sealed->body);
    ASSERT_TRUE(nonce && body);
    std::vector<std::uint8_t> opened(n);
    unsigned long long written = 0;
    // The null pointer and zero length before the nonce say that there is no additional data: a
    // sealed message authenticates its ciphertext and nonce alone. Passing any here would make the
    // tag fail.
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(opened.data(), &written, nullptr, body->data(), body->size(),
                                                         nullptr, 0, nonce->data(), key.bytes().data()),
              0);
    EXPECT_EQ(opened, plaintext);

    std::vector<std::uint8_t> theirs(n + 16);
    crypto_aead_xchacha20poly1305_ietf_encrypt(theirs.data(), &written, plaintext.data(), n, nullptr, 0, nullptr,
                                               nonce->data(), key.bytes().data());
    // Reuses the nonce that seal chose, so the message differs from the sealed one only in who
    // encrypted it. This proves the opening side apart from our own sealing side.
    Sealed from_libsodium{sealed->nonce, encode_base64(theirs)};
    auto back = open_sealed(ends.host, from_libsodium);
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_EQ(*back, plaintext);

    // The last place is five symbols from the end, just before the final group of four. That group
    // may hold padding and a symbol with unused bits, where a change could be refused as bad
    // base64 instead of by the tag. With n = 0 the text has 24 symbols and the places are 0, 12
    // and 19.
    for (const std::size_t at : {std::size_t{0}, from_libsodium.body.size() / 2, from_libsodium.body.size() - 5}) {
      Sealed damaged = from_libsodium;
      // Picks another symbol of the alphabet in either case, so the text really changes and still
      // decodes.
      damaged.body[at] = damaged.body[at] == 'A' ? 'B' : 'A';
      auto refused = open_sealed(ends.host, damaged);
      ASSERT_FALSE(refused.ok()) << at;
      EXPECT_EQ(refused.error().text, "that message was not sealed by the machine this exchange is with");
    }
    // With a single piece, position 65535 would be the end of the text, where padding can be
    // legal. Past that length more symbols follow, so a '=' there must be refused even though it
    // closes a piece that is decoded on its own.
    if (from_libsodium.body.size() > 65'536) {
      Sealed padded_inside = from_libsodium;
      padded_inside.body[65'535] = '=';  // the last symbol of the first piece
      EXPECT_EQ(open_sealed(ends.host, padded_inside).error().text, "that is not base64");
    }
  }
}

// A plaintext given in parts is sealed as the text they make together,
// wherever the parts' edges fall against the pieces' and when some are
// empty.
TEST(Sealed, PartsSealAsTheTextTheyMake) {
  Ends ends;
  const Secret32 key = secret_filled(1);
  constexpr std::size_t piece = 3 * 16'384;
  std::string text(3 * piece + 100, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + 3);
  const std::string_view all(text);
  // Each list gives the lengths of the leading parts. {1, piece - 2, 1} builds one piece out of
  // three parts, while in {piece - 1, 2, piece - 1, piece} the two-byte part straddles the first
  // edge and the later parts end exactly on the second and third, leaving 100 bytes for the rest.
  const std::vector<std::vector<std::size_t>> layouts{
      {0},  {piece, 0}, {1, piece - 2, 1}, {0, 10, 0, piece + 5, 0}, {piece - 1, 2, piece - 1, piece}, {3}};
  for (const auto& lengths : layouts) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    for (const std::size_t n : lengths) {
      parts.push_back(all.substr(at, n));
      at += n;
    }
    parts.push_back(all.substr(at));  // the rest
    SCOPED_TRACE(::testing::PrintToString(lengths));
    auto sealed = seal(ends.joiner, std::span<const std::string_view>(parts));
    ASSERT_TRUE(sealed.ok());
    const auto nonce = decode_base64(sealed->nonce);
    const auto body = decode_base64(sealed->body);
    ASSERT_TRUE(nonce && body);
    // Empty parts and part edges must add nothing to the body: it is the joined text and one tag.
    ASSERT_EQ(body->size(), text.size() + 16);
    std::string opened(text.size(), '\0');
    unsigned long long written = 0;
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(opened.data()), &written,
                                                         nullptr, body->data(), body->size(), nullptr, 0,
                                                         nonce->data(), key.bytes().data()),
              0);
    EXPECT_TRUE(opened == text);
  }
}

// A seal given out a piece at a time, however much is asked for at once,
// makes the body text seal writes whole: as long as announced, and opening
// to the plaintext.
TEST(Sealed, PiecesGivenOutOneAtATimeMakeTheWholeBody) {
  Ends ends;
  constexpr std::size_t piece = 3 * 16'384;
  constexpr std::size_t piece_text = piece / 3 * 4;
  for (const std::size_t n : {std::size_t{0}, std::size_t{5}, piece - 17, piece, 3 * piece + 5, 20 * piece + 1}) {
    // The request is in symbols of base64 text. It is tried far below a piece, at exactly one, one
    // symbol above, and at 1048576, which is sixteen pieces.
    for (const std::size_t most : {std::size_t{1}, piece_text, piece_text + 1, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::to_string(n) + " in pieces of " + std::to_string(most));
      std::string text(n, '\0');
      for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>(i * 13 + 1);
      // The middle part is empty, so the sealer has to step over it partway through. The parts are
      // views into text, which outlives the sealing.
      const std::array<std::string_view, 3> parts{std::string_view(text).substr(0, n / 3),
                                                  std::string_view(text).substr(n / 3, 0),
                                                  std::string_view(text).substr(n / 3)};
      auto pieces = SealingPieces::start(ends.joiner, parts);
      ASSERT_TRUE(pieces.ok());
      std::string body;
      std::size_t turns = 0;
      // Even for n = 0 there is a tag to give out, so the loop must run at least once. Each turn
      // has to make progress, or it would not end, and has to return whole groups of four so that
      // the joined turns are valid base64.
      while (!(*pieces)->done()) {
        const std::string_view next = (*pieces)->next(most);
        ASSERT_FALSE(next.empty());
        ASSERT_EQ(next.size() % 4, 0u);
        body.append(next);
        ++turns;
      }
      EXPECT_EQ(body.size(), (*pieces)->body_size());
      // Guards against the whole body coming out at once when little was asked for. For n = 20 *
      // piece + 1 the body is 1310744 symbols; with most = 1 a turn may average up to two pieces,
      // 131072 symbols, so at least 10 turns are required.
      EXPECT_GE(turns, most >= body.size() ? 1u : body.size() / (std::max(most, piece_text) + piece_text));
      // Asking again after the end is allowed and yields nothing.
      EXPECT_TRUE((*pieces)->next(most).empty());
      auto opened = open_sealed(ends.host, Sealed{(*pieces)->nonce(), body});
      ASSERT_TRUE(opened.ok()) << opened.error().text;
      EXPECT_TRUE(text_of(*opened) == text);
    }
  }
}

// Opening where the text lies gives what opening into a fresh buffer gives;
// a text that does not open, damaged anywhere (after pieces already opened
// over it included), is left holding no plaintext and reading again to the
// same refusal.
TEST(Sealed, OpeningInPlaceMatchesOpeningAside) {
  Ends ends;
  constexpr std::size_t piece = 3 * 16'384;
  constexpr std::size_t piece_text = piece / 3 * 4;
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, piece - 17, piece, 3 * piece + 5}) {
    SCOPED_TRACE(n);
    // '#' is outside the base64 alphabet, so finding one in the buffer later can only mean that
    // plaintext was written there.
    const std::string plaintext(n, '#');
    auto sealed = seal(ends.joiner, plaintext);
    ASSERT_TRUE(sealed.ok());
    std::string text = sealed->body;
    auto opened = open_sealed_in_place(ends.host, sealed->nonce, std::span(text));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, plaintext);
    // The result is a view of the caller's own buffer, starting at its first byte. It is usable
    // only as long as text is alive and unchanged.
    EXPECT_EQ(static_cast<const void*>(opened->data()), static_cast<const void*>(text.data()));
  }
  const std::string plaintext(3 * piece + 5, '#');
  auto sealed = seal(ends.joiner, plaintext);
  ASSERT_TRUE(sealed.ok());
  // Writes 'B' where the symbol already is c, so the copy always differs from the good body.
  const auto damaged = [&](std::size_t at, char c) {
    std::string text = sealed->body;
    text[at] = text[at] == c ? 'B' : c;
    return text;
  };
  // The body is three full pieces and a last one of 28 symbols. The four faults are a changed tag
  // that still decodes, a foreign symbol in the third piece, padding at the end of the first, and
  // a foreign symbol in the last piece. Several are met after earlier pieces could have been
  // opened over the text.
  for (const std::string& bad : {damaged(sealed->body.size() - 8, 'Q'), damaged(2 * piece_text + 7, '!'),
                                 damaged(piece_text - 1, '='), damaged(3 * piece_text + 1, '*')}) {
    const auto refusal = open_sealed(ends.host, sealed->nonce, bad);
    ASSERT_FALSE(refusal.ok());
    std::string text = bad;
    EXPECT_FALSE(open_sealed_in_place(ends.host, sealed->nonce, std::span(text)).has_value());
    EXPECT_EQ(text.find('#'), std::string::npos);
    // The buffer was partly overwritten, yet a second reading must give the same sentence. A
    // caller can therefore try in place first and fall back to the general route without changing
    // the answer.
    const auto again = open_sealed(ends.host, sealed->nonce, text);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text, refusal.error().text);
  }
  std::string foreign = sealed->body;
  // The joiner opens with key 2, but this body was sealed with key 1. The text is sound base64
  // throughout, so the tag alone decides, after decryption may already have written over the
  // buffer.
  EXPECT_FALSE(open_sealed_in_place(ends.joiner, sealed->nonce, std::span(foreign)).has_value());
  EXPECT_EQ(foreign.find('#'), std::string::npos);
}

// Opening as the text arrives gives what opening it whole gives, at every
// length around the pieces (the tag split across the last two included),
// reads no byte before it has arrived, and opens nothing from a text that
// is damaged, reordered, cut short or given up part way.
TEST(Sealed, OpeningAsItArrivesMatchesOpeningWhole) {
  Ends ends;
  constexpr std::size_t piece = 3 * 16'384;
  constexpr std::size_t piece_text = piece / 3 * 4;
  struct Outcome {
    std::optional<std::size_t> length;
    std::string out;
    std::size_t most_asked = 0;
  };
  // Takes just the nonce from `sealed` and the body from `text`, so that a damaged body or a nonce
  // from elsewhere can be paired freely. By default everything counts as arrived.
  const auto open_arriving = [&](const Sealed& sealed, const std::string& text, std::size_t arrives = SIZE_MAX) {
    Outcome o;
    // Three bytes for each four symbols is the most the text can decode to; the tag's share and
    // any padding are cut off once the length is known.
    o.out.assign(text.size() / 4 * 3, '\0');
    std::size_t told = 0;
    o.length = open_sealed_arriving(
        ends.host, sealed.nonce, text.data(), text.size(), reinterpret_cast<std::uint8_t*>(o.out.data()),
        [&](std::size_t n) {
          // The opener asks whether the first n symbols are there before it reads them. Answering
          // false means they will not come, and the opening has to give up.
          o.most_asked = std::max(o.most_asked, n);
          return n <= arrives;
        },
        [&](std::size_t n) {
          // Progress is a running total of plaintext bytes: it may not go back, and on success it
          // ends at the full length.
          EXPECT_GE(n, told);
          told = n;
        });
    if (o.length) {
      EXPECT_EQ(told, *o.length);
      o.out.resize(*o.length);
    }
    return o;
  };
  // The interesting lengths lie around 3 * piece - 16, where the body fills exactly three pieces.
  // One byte more, at 3 * piece - 15, puts 15 bytes of the tag in the third piece and the last in
  // a fourth; at 3 * piece the whole tag stands in the fourth.
  for (const std::size_t n : {2 * piece, 2 * piece + 1, 3 * piece - 17, 3 * piece - 16, 3 * piece - 15, 3 * piece,
                              3 * piece + 2, 7 * piece + 5}) {
    SCOPED_TRACE(n);
    std::string plaintext(n, '#');
    // Letters at every 97th byte break up the uniform text, so a piece written to the wrong place
    // would not compare equal.
    for (std::size_t i = 0; i < n; i += 97) plaintext[i] = static_cast<char>('a' + i % 26);
    auto sealed = seal(ends.joiner, plaintext);
    ASSERT_TRUE(sealed.ok());
    const auto opened = open_arriving(*sealed, sealed->body);
    ASSERT_TRUE(opened.length.has_value());
    EXPECT_EQ(opened.out, plaintext);
    // It has asked for the whole text and for nothing beyond its end.
    EXPECT_EQ(opened.most_asked, sealed->body.size());
  }
  const std::string plaintext(7 * piece + 5, '#');
  auto sealed = seal(ends.joiner, plaintext);
  ASSERT_TRUE(sealed.ok());
  const std::string& body = sealed->body;
  const auto damaged = [&](std::size_t at, char c) {
    std::string text = body;
    text[at] = text[at] == c ? 'B' : c;
    return text;
  };
  std::string swapped = body;
  // Exchanges the second and fourth pieces. Each is still good base64 of the right length, so the
  // order is protected by the tag alone.
  std::swap_ranges(swapped.begin() + piece_text, swapped.begin() + 2 * piece_text, swapped.begin() + 3 * piece_text);
  // The shortened text loses one whole group, three bytes of the tag. What remains is still
  // well-formed base64, so its length modulo four does not give it away.
  for (const std::string& bad : {damaged(body.size() - 8, 'Q'), damaged(2 * piece_text + 7, '!'),
                                 damaged(piece_text - 1, '='), swapped, body.substr(0, body.size() - 4)}) {
    ASSERT_FALSE(open_sealed(ends.host, sealed->nonce, bad).ok());
    EXPECT_FALSE(open_arriving(*sealed, bad).length.has_value());
  }
  // Only three of the seven full pieces ever arrive, so the tag is out of reach and no length may
  // be returned, whatever was decrypted by then.
  EXPECT_FALSE(open_arriving(Sealed{sealed->nonce, body}, body, 3 * piece_text).length.has_value());
  EXPECT_FALSE(open_arriving(*seal(ends.host, plaintext), body).length.has_value());  // another nonce
  std::string foreign = body;
  // The temporary output buffer lives until the end of the full expression, which is long enough
  // for the call. No progress function is passed.
  EXPECT_FALSE(open_sealed_arriving(ends.joiner, sealed->nonce, foreign.data(), foreign.size(),
                                    reinterpret_cast<std::uint8_t*>(std::string(foreign.size(), '\0').data()),
                                    [](std::size_t) { return true; }, {})
                   .has_value());
}

TEST(Sealed, EmptyPlaintextSealsToATagAlone) {
  Ends ends;
  auto sealed = seal(ends.joiner, std::string_view());
  ASSERT_TRUE(sealed.ok());
  // 24 bytes of nonce make 32 symbols without padding, and the 16 bytes of tag make 24 symbols
  // with two of them padding.
  EXPECT_EQ(sealed->nonce.size(), 32u);
  EXPECT_EQ(sealed->body.size(), 24u);
  auto opened = open_sealed(ends.host, *sealed);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->empty());
}

TEST(Sealed, OpensOnlyTowardsTheOtherEnd) {
  Ends ends;
  auto first = seal(ends.joiner, std::string_view("ask"));
  auto second = seal(ends.joiner, std::string_view("ask"));
  ASSERT_TRUE(first.ok() && second.ok());
  // Each sealing must take a new nonce, since repeating one under the same key would expose how
  // two plaintexts differ. Equal texts therefore give different bodies.
  EXPECT_NE(first->nonce, second->nonce);
  EXPECT_NE(first->body, second->body);

  auto on_host = open_sealed(ends.host, *first);
  ASSERT_TRUE(on_host.ok());
  EXPECT_EQ(text_of(*on_host), "ask");
  auto on_joiner = open_sealed(ends.joiner, *first);
  ASSERT_FALSE(on_joiner.ok());
  EXPECT_EQ(on_joiner.error().text, "that message was not sealed by the machine this exchange is with");
}

TEST(Sealed, RefusesDamagedEnvelopesWithTheirSentences) {
  Ends ends;
  auto good = seal(ends.joiner, std::string_view("payload"));
  ASSERT_TRUE(good.ok());
  std::string flipped = good->body;
  // The first symbol carries six full bits of the first byte, so the changed body still decodes
  // and is refused by its tag.
  flipped[0] = flipped[0] == 'A' ? 'B' : 'A';

  const std::string not_base64 = "that is not base64";
  const std::string not_sealed = "that is not a sealed message";
  const std::string not_ours = "that message was not sealed by the machine this exchange is with";
  // Three sentences separate the faults: text that does not decode, a nonce that decodes to
  // something other than 24 bytes, and a body that fails to authenticate. A body of 15 bytes is
  // too short to hold a tag and falls under the last. Cutting the 23-byte nonce to 31 symbols
  // removes its single '='.
  const struct {
    const char* name;
    Sealed sealed;
    std::string sentence;
  } cases[] = {
      {"nonce of 23 bytes", {encode_base64(std::vector<std::uint8_t>(23)), good->body}, not_sealed},
      {"nonce of 25 bytes", {encode_base64(std::vector<std::uint8_t>(25)), good->body}, not_sealed},
      {"body of 15 bytes", {good->nonce, encode_base64(std::vector<std::uint8_t>(15))}, not_ours},
      {"body changed", {good->nonce, flipped}, not_ours},
      {"nonce without padding", {encode_base64(std::vector<std::uint8_t>(23)).substr(0, 31), good->body},
       not_base64},
      {"nonce with a line break", {good->nonce + "\n", good->body}, not_base64},
      {"body in the url-safe alphabet", {good->nonce, "-_-_" + good->body.substr(4)}, not_base64},
      // The nonce is checked first, so a bad nonce wins over a bad body.
      {"both wrong", {"!", "!"}, not_base64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_sealed(ends.host, c.sealed);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), JoinError::unexpected(c.sentence));
  }
}

TEST(Sealed, RefusesPlaintextOverTheCap) {
  // A reserved, never-touched mapping one byte over the cap: seal must refuse
  // it from its length alone.
  const std::size_t size = static_cast<std::size_t>(kSealCap) + 1;
  // PROT_NONE makes any read of the region fault, so a seal that touched the plaintext before
  // checking its length would crash the test.
  void* region = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) GTEST_SKIP() << "cannot reserve address space";
  Ends ends;
  auto sealed = seal(ends.joiner, std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(region), size));
  // Unmapped before the assertions, because a failing ASSERT returns from the test at once and
  // would leave the mapping behind.
  munmap(region, size);
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error(), JoinError::unexpected("that message could not be sealed"));
}

TEST(Sealed, ReadsThirtyTwoByteValues) {
  // 31, 32 and 33 bytes all encode to 44 symbols, so the length of the text cannot tell them
  // apart; the decoded length has to be checked.
  const std::vector<std::uint8_t> k31(31, 5), k32(32, 5), k33(33, 5);
  const struct {
    std::string text;
    const char* refusal;
  } cases[] = {
      {encode_base64(k32), nullptr},
      {encode_base64(k31), "that is not thirty-two bytes"},
      {encode_base64(k33), "that is not thirty-two bytes"},
      {encode_base64(k32) + "=", "that is not base64"},
  };
  for (const auto& c : cases) {
    auto value = read_key32(c.text);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(value.ok());
      EXPECT_EQ(hex(value->bytes()), hex(k32));
    } else {
      ASSERT_FALSE(value.ok()) << c.text;
      EXPECT_EQ(value.error(), JoinError::unexpected(c.refusal));
    }
  }
}

}  // namespace
}  // namespace kestrabel::network

namespace kestrabel::network {
namespace {

// The order and the lack of spaces matter beyond looks: sealed_as_written recognises just this
// layout.
TEST(SealedJson, WritesNonceThenBody) {
  EXPECT_EQ(write_sealed(Sealed{"bm9uY2U=", "Ym9keQ=="}), R"({"nonce":"bm9uY2U=","body":"Ym9keQ=="})");
}

TEST(SealedJson, ReadsBothFormsAndRefusesFaults) {
  const Sealed expected{"n", "b"};
  // Columns count from 1 and point at where the fault was noticed: 13 is the closing brace at
  // which `body` is still missing, 20 the closing quote of the repeated name.
  const struct {
    const char* body;
    const char* refusal;  // nullptr: reads as `expected`
  } cases[] = {
      {R"({"nonce":"n","body":"b"})", nullptr},
      {" {\"body\":\"b\",\"other\":{\"x\":[1]},\"nonce\":\"n\"}\r\n", nullptr},
      {R"(["n","b"])", nullptr},
      {R"({"nonce":"n"})", "missing field `body` at line 1 column 13"},
      {R"({"nonce":"n","nonce":"m","body":"b"})", "duplicate field `nonce` at line 1 column 20"},
      {R"({"nonce":1,"body":"b"})", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"(["n"])", "invalid length 1, expected struct Sealed with 2 elements at line 1 column 5"},
      {R"({"nonce":"n","body":"b"}{})", "trailing characters at line 1 column 25"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto sealed = read_sealed(c.body);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(sealed.ok()) << sealed.error().message();
      EXPECT_EQ(*sealed, expected);
    } else {
      ASSERT_FALSE(sealed.ok());
      EXPECT_EQ(sealed.error().message(), c.refusal);
    }
  }
}

TEST(SealedJson, RoundTripsThroughTheWire) {
  Ends ends;
  auto sealed = seal(ends.host, std::string_view("{\"reply\":\"wait\"}"));
  ASSERT_TRUE(sealed.ok());
  auto read = read_sealed(write_sealed(*sealed));
  ASSERT_TRUE(read.ok());
  auto opened = open_sealed(ends.joiner, *read);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(text_of(*opened), "{\"reply\":\"wait\"}");
}

// The host's own form is found in place; every other form is left to
// read_sealed, and what is found is what read_sealed reads.
TEST(SealedJson, FindsTheWrittenFormInPlaceAndNothingElse) {
  // Whitespace after the object is accepted, but a space inside it, swapped fields, an extra
  // field, the array form or a cut-off text all give nothing. That is no refusal of the message,
  // as read_sealed may still accept it.
  const struct {
    const char* body;
    bool found;
  } cases[] = {
      {R"({"nonce":"bm9uY2U=","body":"Ym9keQ=="})", true},
      {"{\"nonce\":\"bm9uY2U=\",\"body\":\"Ym9keQ==\"}\r\n ", true},
      {R"({"nonce":"","body":""})", true},
      {R"({"body":"Ym9keQ==","nonce":"bm9uY2U="})", false},
      {R"({ "nonce":"bm9uY2U=","body":"Ym9keQ=="})", false},
      {R"(["bm9uY2U=","Ym9keQ=="])", false},
      {R"({"nonce":"bm9uY2U=","body":"Ym9keQ=="}{})", false},
      {R"({"nonce":"bm9uY2U=","body":"Ym9keQ==","x":1})", false},
      {R"({"nonce":"bm9uY2U=","body":"Ym9keQ==)", false},
      {R"({"nonce":"bm9uY2U=")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto text = sealed_as_written(c.body);
    ASSERT_EQ(text.has_value(), c.found);
    if (!text) continue;
    auto read = read_sealed(c.body);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(text->nonce, read->nonce);
    EXPECT_EQ(text->body, read->body);
  }

  // An escape that the general reader resolves is not base64 in place, so
  // opening the in-place texts fails and the general reading decides.
  Ends ends;
  auto sealed = seal(ends.host, std::string_view("{\"reply\":\"wait\"}"));
  ASSERT_TRUE(sealed.ok());
  std::string escaped = write_sealed(*sealed);
  escaped.replace(escaped.find("\"body\":\"") + 8, 1, "\\u00" + hex(testing::bytes_of(sealed->body.substr(0, 1))));
  const auto in_place = sealed_as_written(escaped);
  ASSERT_TRUE(in_place.has_value());
  EXPECT_FALSE(open_sealed(ends.joiner, in_place->nonce, in_place->body).ok());
  auto read = read_sealed(escaped);
  ASSERT_TRUE(read.ok());
  auto opened = open_sealed(ends.joiner, *read);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(text_of(*opened), "{\"reply\":\"wait\"}");
}

}  // namespace
}  // namespace kestrabel::network

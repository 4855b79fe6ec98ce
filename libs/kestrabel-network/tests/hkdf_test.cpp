/*
 * Checks the two HKDF steps against published answers, then checks the fixed 32-byte expansion
 * against the variable-length one. Each vector's extracted key is compared and then fed to the
 * expansion, so a wrong extract shows in both comparisons.
 */
#include "kestrabel/network/hkdf.hpp"

#include <gtest/gtest.h>

#include "test_bytes.hpp"

namespace kestrabel::network {
namespace {

using testing::hex;
using testing::unhex;

// The byte fields are lower-case hex text, while length counts output bytes: 42 bytes of okm are
// 84 characters.
struct HkdfCase {
  const char* name;
  const char* ikm;
  const char* salt;
  const char* info;
  std::size_t length;
  const char* prk;
  const char* okm;
};

// RFC 5869 appendix A, test cases 1 and 3 (3: empty salt and info).
const HkdfCase kCases[] = {
    {"rfc5869 case 1", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c",
     "f0f1f2f3f4f5f6f7f8f9", 42, "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
    {"rfc5869 case 3", "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
     "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
};

TEST(Hkdf, MatchesPublishedVectors) {
  for (const HkdfCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Secret32 prk = hkdf_extract(unhex(c.salt), unhex(c.ikm));
    EXPECT_EQ(hex(prk.bytes()), c.prk);
    EXPECT_EQ(hex(hkdf_expand(prk, unhex(c.info), c.length)), c.okm);
  }
}

TEST(Hkdf, Expand32IsThePrefixOfTheLongerOutput) {
  const Secret32 prk = hkdf_extract(unhex("000102030405060708090a0b0c"), unhex("0b0b0b0b"));
  const std::vector<std::uint8_t> long_okm = hkdf_expand(prk, testing::bytes_of("label"), 64);
  const Secret32 short_okm = hkdf_expand32(prk, "label");
  // HKDF builds its output block by block without mixing in the requested length, so 32 bytes must
  // equal the start of 64.
  EXPECT_EQ(hex(short_okm.bytes()), hex(std::span(long_okm).first(32)));
}

}  // namespace
}  // namespace kestrabel::network

/*
 * Checks the text form of random ids: the fixed version and variant bits, the bytes drawn for each
 * id, and what is_uuid_text accepts.
 */
#include "kestrabel/foundation/ids.hpp"

#include <gtest/gtest.h>

#include <set>

namespace kestrabel {
namespace {

TEST(Ids, UuidTextSetsVersionAndVariantBits) {
  std::array<std::uint8_t, 16> ones{};
  // All ones show which bits get cleared, all zeros which get set: the version digit is 4 both
  // times, and the variant digit goes from f to b or from 0 to 8.
  ones.fill(0xFF);
  EXPECT_EQ(uuid_text_from_bytes(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<std::uint8_t, 16> zeros{};
  EXPECT_EQ(uuid_text_from_bytes(zeros), "00000000-0000-4000-8000-000000000000");
}

TEST(Ids, SixteenBytesFromTheSourcePerId) {
  FakeRandom fake({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89,
                   0xab, 0xcd, 0xef});
  // Byte cd turns into 4d for the version, and the second 01 into 81 for the variant.
  EXPECT_EQ(new_id("dec-", fake), "dec-01234567-89ab-4def-8123-456789abcdef");
  EXPECT_EQ(fake.requests(), std::vector<std::size_t>{16});
  {
    // The sixteen scripted bytes are used up, so this id is built from zeros.
    ScopedRandom scoped(fake);
    EXPECT_EQ(new_id("L-"), "L-00000000-0000-4000-8000-000000000000");
  }
  EXPECT_EQ(fake.requests().size(), 2u);
}

TEST(Ids, SystemSourceGivesDistinctWellFormedIds) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid_text();
    EXPECT_TRUE(is_uuid_text(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  const std::string ev = new_id("ev-");
  EXPECT_EQ(ev.substr(0, 3), "ev-");
  EXPECT_TRUE(is_uuid_text(ev.substr(3)));
  // Refused in turn for uppercase digits, for version 3 and for a variant digit outside 8 to b.
  EXPECT_FALSE(is_uuid_text("01234567-89AB-4def-8123-456789abcdef"));
  EXPECT_FALSE(is_uuid_text("01234567-89ab-3def-8123-456789abcdef"));
  EXPECT_FALSE(is_uuid_text("01234567-89ab-4def-c123-456789abcdef"));
}

}  // namespace
}  // namespace kestrabel

/*
 * Checks little-endian and big-endian reads at fixed and chosen widths, over bytes whose order
 * shows in the result.
 */
#include "kestrabel/foundation/byte_order.hpp"

#include <gtest/gtest.h>

#include <array>

namespace kestrabel {
namespace {

TEST(ByteOrder, ReadsBothOrders) {
  constexpr std::array<std::uint8_t, 8> bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xF8};
  static_assert(le16(bytes.data()) == 0x0201);
  EXPECT_EQ(le32(bytes.data()), 0x04030201u);
  EXPECT_EQ(le64(bytes.data()), 0xF807060504030201u);
  EXPECT_EQ(be16(bytes.data()), 0x0102u);
  EXPECT_EQ(be32(bytes.data()), 0x01020304u);
  // Three bytes from offset 5 are 06 07 F8, so the last one is the most significant here.
  EXPECT_EQ(read_le(bytes.data() + 5, 3), 0xF80706u);
  EXPECT_EQ(read_be(bytes.data() + 5, 3), 0x0607F8u);
  EXPECT_EQ(read_le(bytes.data(), 0), 0u);
  // The span forms take an offset; 6 is the last that leaves two bytes.
  EXPECT_EQ(le16(std::span(bytes), 6), 0xF807u);
  EXPECT_EQ(le32(std::span(bytes), 4), 0xF8070605u);
  EXPECT_EQ(be16(std::span(bytes), 6), 0x07F8u);
}

}  // namespace
}  // namespace kestrabel

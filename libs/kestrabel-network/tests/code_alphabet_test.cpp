#include "kestrabel/network/code_alphabet.hpp"

#include <gtest/gtest.h>

namespace kestrabel::network {
namespace {

TEST(CodeAlphabet, MapsEachByteModulo36) {
  const std::uint8_t bytes[] = {0, 25, 26, 35, 36, 255, 252, 251};
  // 255 mod 36 = 3 ("D"), 252 mod 36 = 0 ("A"), 251 mod 36 = 35 ("9").
  EXPECT_EQ(code_alphabet_char(bytes), "AZ09ADA9");
}

TEST(CodeAlphabet, DiscoveryHandleIsStableAndCaseSensitive) {
  const std::string handle = discovery_handle("abc");
  EXPECT_EQ(handle.size(), 8u);
  EXPECT_EQ(handle.find_first_not_of(CODE_ALPHABET), std::string::npos);
  EXPECT_EQ(discovery_handle("abc"), handle);
  EXPECT_NE(discovery_handle("ABC"), handle);
  EXPECT_EQ(discovery_handle("").size(), 8u);
  // Pinned: every machine must compute the same handle for an id.
  EXPECT_EQ(handle, "IPSNLIE3");
  EXPECT_EQ(discovery_handle("ABC"), "CFUKECWX");
}

}  // namespace
}  // namespace kestrabel::network

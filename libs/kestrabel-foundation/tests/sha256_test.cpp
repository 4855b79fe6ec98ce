#include "kestrabel/foundation/sha256.hpp"

#include <gtest/gtest.h>

namespace kestrabel {
namespace {

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    std::string hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_lower(Sha256::of(c.input)), c.hex) << c.input;
  }
}

TEST(Sha256, IncrementalEqualsWhole) {
  Sha256 h;
  h.update(std::string_view("a"));
  h.update(std::string_view("bc"));
  EXPECT_EQ(h.finish(), Sha256::of(std::string_view("abc")));
}

}  // namespace
}  // namespace kestrabel

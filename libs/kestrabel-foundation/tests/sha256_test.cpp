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
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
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

  // Every split of a message spanning several 64-byte blocks, empty
  // updates included, gives the digest of the whole.
  std::string message;
  for (int i = 0; i < 200; ++i) message.push_back(static_cast<char>(i * 7));
  const auto whole = Sha256::of(message);
  for (std::size_t cut = 0; cut <= message.size(); ++cut) {
    Sha256 parts;
    parts.update(std::string_view(message).substr(0, cut));
    parts.update(std::string_view());
    parts.update(std::string_view(message).substr(cut));
    ASSERT_EQ(parts.finish(), whole) << cut;
  }
}

TEST(Sha256, MovedHashCarriesItsState) {
  Sha256 first;
  first.update(std::string_view("ab"));
  Sha256 moved(std::move(first));
  moved.update(std::string_view("c"));
  EXPECT_EQ(moved.finish(), Sha256::of(std::string_view("abc")));
}

}  // namespace
}  // namespace kestrabel

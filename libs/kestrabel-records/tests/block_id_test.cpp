#include <gtest/gtest.h>

#include "kestrabel/records/block_id.hpp"

namespace kestrabel::records {
namespace {

// Expected digests are SHA-256 of the stated bytes, computed outside.
TEST(RecordsBlockIds, PlainForm) {
  EXPECT_EQ(plain_block_id("dec-1", "doc.txt", "Hello", 0),
            "import:1bdf35405b42e0d8652b86b591bc5dc9d457fbab0c2cf33a479220bfed1a69a7:0");
  // The NUL separators keep the parts apart: an empty document is its own.
  EXPECT_EQ(plain_block_id("dec-1", "", "Hello", 7),
            "import:0ab849ed36baad1d7bfaa63fa2e8e0125d97a6b45cf6e22e852a845d0128df6e:7");
}

TEST(RecordsBlockIds, MatchedForm) {
  EXPECT_EQ(matched_block_id("dec-1", "doc.txt", "Hello", 0), "eb2ed0c6e00e000f:185f8db32271fe25:0");
  EXPECT_EQ(matched_block_id("dec-1", "d\u00e9.txt", "caf\u00e9", 2), "5571ceb5d926c0bc:850f7dc43910ff89:2");
}

TEST(RecordsBlockIds, RepeatsCountWithinOneReading) {
  for (BlockIds::Form form : {BlockIds::Form::Plain, BlockIds::Form::Matched}) {
    BlockIds first(form, "dec-1", "doc.txt");
    const std::string a0 = first.next("Hello");
    const std::string b0 = first.next("World");
    const std::string a1 = first.next("Hello");
    EXPECT_EQ(a0.substr(0, a0.size() - 2), a1.substr(0, a1.size() - 2));
    EXPECT_EQ(a0.substr(a0.size() - 2), ":0");
    EXPECT_EQ(a1.substr(a1.size() - 2), ":1");
    EXPECT_EQ(b0.substr(b0.size() - 2), ":0");

    // The same document read again gives the same ids; another decision not.
    BlockIds again(form, "dec-1", "doc.txt");
    EXPECT_EQ(again.next("Hello"), a0);
    EXPECT_EQ(again.next("World"), b0);
    EXPECT_EQ(again.next("Hello"), a1);
    EXPECT_NE(BlockIds(form, "dec-2", "doc.txt").next("Hello"), a0);
  }
}

}  // namespace
}  // namespace kestrabel::records
